// Parsing a large model file in parts must give exactly the document a whole
// parse gives, or leave the decision to the whole parse.
#include "SplitParse.h"
#include "TestModel.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using namespace hostapi_test;
namespace dom = simdjson::dom;

namespace {

constexpr std::size_t kDepth = 64;

// A strip of `n` vertices, its triangles and its edges (sides, then
// diagonals), with flags that vary from edge to edge. `after` goes after the
// entity list, `itemAt` replaces the edge item of that number.
std::string Strip(int n, const std::string& after = "", int itemAt = -1, const std::string& item = "") {
  std::string text = "{\"units\": \"meters\", \"entities\": {\"vertices\": [";
  for (int v = 0; v < n; ++v) text += (v ? ",[" : "[") + std::to_string(v) + "," + std::to_string(v % 2) + ",0]";
  text += "],\n\"faces\": [";
  for (int f = 0; f + 2 < n; ++f)
    text += (f ? ",{" : "{") + std::string("\"outer\": [") + std::to_string(f) + "," + std::to_string(f + 1) + "," +
            std::to_string(f + 2) + "]}";
  text += "],\n\"edges\": [";
  int e = 0;
  for (int step = 1; step <= 2; ++step) {
    for (int a = 0; a + step < n; ++a, ++e) {
      text += e ? ",\n" : "";
      if (e == itemAt) {
        text += item;
        continue;
      }
      text += "{\"v\": [" + std::to_string(a) + ", " + std::to_string(a + step) + "]";
      if (e % 3 != 0) text += ", \"soft\": true";
      if (e % 5 != 0) text += ", \"smooth\": true";
      if (e % 7 == 0) text += ", \"hidden\": true";
      text += "}";
    }
  }
  return text + "]}" + after + "}\n";
}

// The text of each item of an array.
std::vector<std::string> Texts(const tessary::ItemList& items) {
  std::vector<std::string> out;
  for (dom::element item : items) out.push_back(simdjson::minify(item));
  return out;
}

// The last field of that name in an object.
bool LastField(dom::element e, std::string_view key, dom::element& out) {
  dom::object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) return false;
  bool found = false;
  for (dom::key_value_pair field : obj)
    if (field.key == key) out = field.value, found = true;
  return found;
}

// Splits `text` and, when the split takes, checks it against a whole parse:
// the same items in the split array, the same fields elsewhere. The text is
// as it was either way. Returns whether the split took.
bool SplitLikeWhole(const std::string& text, std::size_t maxDepth = kDepth) {
  simdjson::padded_string padded(text);
  tessary::SplitDocument split;
  const bool took = split.Parse(padded.data(), padded.size(), maxDepth, 0);
  EXPECT_EQ(std::string_view(padded.data(), padded.size()), text) << "the text was not restored";
  if (!took) return false;

  dom::parser parser;
  dom::element whole, wholeList, splitList, wholeArray;
  dom::array items;
  if (parser.allocate(text.size(), maxDepth) != simdjson::SUCCESS || parser.parse(padded).get(whole) != simdjson::SUCCESS) {
    ADD_FAILURE() << "split a text the whole parse refuses";
    return true;
  }
  if (!LastField(whole, "entities", wholeList) || !LastField(split.Root(), "entities", splitList) ||
      !LastField(wholeList, split.Key(), wholeArray) || wholeArray.get_array().get(items) != simdjson::SUCCESS) {
    ADD_FAILURE() << "the split array is not where the whole parse has it";
    return true;
  }
  EXPECT_EQ(Texts(split.Items()), Texts(tessary::ItemList(items)));
  EXPECT_EQ(split.Items().size(), items.size());
  // Everything but the split array, which the head ends with the marker.
  dom::object wholeFields, splitFields;
  EXPECT_EQ(whole.get_object().get(wholeFields), simdjson::SUCCESS);
  EXPECT_EQ(split.Root().get_object().get(splitFields), simdjson::SUCCESS);
  EXPECT_EQ(wholeFields.size(), splitFields.size());
  for (dom::key_value_pair field : wholeFields) {
    if (field.key == "entities") continue;
    dom::element other;
    EXPECT_TRUE(LastField(split.Root(), field.key, other));
    EXPECT_EQ(simdjson::minify(other), simdjson::minify(field.value)) << field.key;
  }
  dom::object wholeEntities;
  EXPECT_EQ(wholeList.get_object().get(wholeEntities), simdjson::SUCCESS);
  for (dom::key_value_pair field : wholeEntities) {
    if (field.key == split.Key()) continue;
    dom::element other;
    EXPECT_TRUE(LastField(splitList, field.key, other));
    EXPECT_EQ(simdjson::minify(other), simdjson::minify(field.value)) << field.key;
  }
  return true;
}

TEST(SplitParse, TakesAModelsEdgesApartAndFindsEveryItem) {
  const std::string text = Strip(300);
  EXPECT_TRUE(SplitLikeWhole(text));
  simdjson::padded_string padded(text);
  tessary::SplitDocument split;
  ASSERT_TRUE(split.Parse(padded.data(), padded.size(), kDepth, 0));
  EXPECT_EQ(split.Key(), "edges");
  EXPECT_EQ(split.Items().size(), 299u + 298u);
  // Each part holds some of them.
  const std::optional<tessary::SplitPlan> plan = tessary::PlanSplit(text, 48);
  ASSERT_TRUE(plan);
  EXPECT_LT(text.find("\"edges\""), plan->cut);
  EXPECT_LT(plan->cut, plan->resume);
  EXPECT_EQ(text[plan->close], ']');
  EXPECT_EQ(text.substr(plan->close), "]}}\n");
}

TEST(SplitParse, SplitsWhenTheCameraAndScenesFollowTheList) {
  // A scene name that looks like the end of the list, too.
  EXPECT_TRUE(SplitLikeWhole(Strip(300, ", \"camera\": {\"eye\": [0, 1, 2], \"fov\": 35},\n\"scenes\": "
                                        "[{\"name\": \"x]} , \\\"camera\\\"\", \"camera\": {\"up\": [0, 0, 1]}}]")));
  EXPECT_TRUE(SplitLikeWhole(Strip(300, ", \"scenes\": []")));
}

TEST(SplitParse, SplitsVerticesWhenTheyCloseTheList) {
  std::string text = "{\"entities\": {\"faces\": [], \"vertices\": [";
  for (int v = 0; v < 500; ++v) text += (v ? ", [" : "[") + std::to_string(v) + ", -" + std::to_string(v) + ", 0.5]";
  text += "]}}";
  EXPECT_TRUE(SplitLikeWhole(text));
}

struct Declined {
  const char* name;
  std::string text;
  std::size_t maxDepth;
};

// Texts whose split must not take: they do not end in the entity list's
// geometry, or some part is not JSON, or the whole is too deep. The first
// ones do not parse whole either.
const Declined kDeclined[] = {
    {"broken item in the tail part", Strip(300, "", 500, "{\"v\": [1, 2] \"soft\": true}"), kDepth},
    {"two commas in the tail part", Strip(300, "", 500, ""), kDepth},
    {"comma before the bracket", Strip(300, "", 596, "") , kDepth},
    {"item too deep for the whole", Strip(300, "", 500, "[[[[[[1]]]]]]"), 8},
    {"another field after the list", Strip(300, ", \"layers\": []"), kDepth},
    {"groups end the list", Strip(300, "").substr(0, Strip(300, "").size() - 3) +
                                ", \"groups\": [{\"entities\": {\"faces\": [{\"outer\": [0, 1, 2]}]}}]}, \"camera\": {}}",
     kDepth},
    {"array of another field", "{\"entities\": {\"groups\": [" + std::string("{\"a\": [1]},{\"a\": [2]},{\"a\": [3]}") +
                                   ",{\"a\": [4]},{\"a\": [5]},{\"a\": [6]}]}}",
     kDepth},
    {"empty document", "", kDepth},
    {"only brackets", "]}}", kDepth},
};

void PrintTo(const Declined& declined, std::ostream* out) { *out << declined.name; }

class SplitDeclines : public testing::TestWithParam<Declined> {};

TEST_P(SplitDeclines, LeavesTheWholeParseToDecide) { EXPECT_FALSE(SplitLikeWhole(GetParam().text, GetParam().maxDepth)); }

INSTANTIATE_TEST_SUITE_P(Texts, SplitDeclines, testing::ValuesIn(kDeclined),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(SplitParse, NoCutAmongTheItemsOfAnotherList) {
  // A definition's edges fill the middle of the text and look like the
  // top-level list's: cutting there would only fail once parsed.
  const std::string strip = Strip(300);
  const std::size_t from = strip.find("{\"vertices\"");
  const std::string list = strip.substr(from, strip.rfind("]}") + 2 - from);
  const std::string text = "{\"definitions\": [{\"name\": \"D\", \"entities\": " + list + "}]," + Strip(3).substr(1);
  EXPECT_FALSE(tessary::PlanSplit(text, 48));
  EXPECT_FALSE(SplitLikeWhole(text));
  EXPECT_TRUE(tessary::PlanSplit(strip, 48));
}

TEST(SplitParse, DeepItemsAtTheLimitStillSplit) {
  // Items three levels below the document, five levels deep themselves.
  const std::string text = Strip(300, "", 500, "[[[[1]]]]");
  simdjson::padded_string padded(text);
  dom::parser parser;
  ASSERT_EQ(parser.allocate(text.size(), 8), simdjson::SUCCESS);
  dom::element root;
  const bool wholeParses = parser.parse(padded).get(root) == simdjson::SUCCESS;
  EXPECT_TRUE(wholeParses);
  EXPECT_EQ(SplitLikeWhole(text, 8), wholeParses);
  EXPECT_FALSE(SplitLikeWhole(text, 7));
}

TEST(SplitParse, BoundariesInsideStringsNeverChangeTheDocument) {
  // Items that are arrays of strings which themselves look like item
  // boundaries: any cut the planner takes there must fail to parse or be
  // caught, never give another document.
  std::string text = "{\"entities\": {\"vertices\": [";
  for (int v = 0; v < 400; ++v) {
    text += v ? ",[" : "[";
    text += v % 2 ? "\"],[\", \"],[1\"]" : "1, \"x\\\"],[2\", 3]";
  }
  text += "]}}";
  SplitLikeWhole(text);
  // And a string that spans the middle of the text.
  std::string wide = "{\"entities\": {\"vertices\": [[1],[\"" ;
  for (int k = 0; k < 300; ++k) wide += "],[1],[";
  wide += "\"],[2],[3]]}}";
  SplitLikeWhole(wide);
}

// A model file of more than a megabyte loads alike whether it is parsed in
// parts (entities last, or the camera after them) or whole (another field
// after them).
TEST(SplitParse, LargeModelLoadsAsWhenParsedWhole) {
  const std::string split = Strip(14000);
  ASSERT_GT(split.size(), std::size_t{1} << 20);
  ASSERT_TRUE(tessary::PlanSplit(split, 48));
  const std::string camera = Strip(14000, ", \"camera\": {\"eye\": [1, 2, 3], \"fov\": 40}");
  ASSERT_TRUE(tessary::PlanSplit(camera, 48));
  OpenModel a(WriteFile("split", split));
  OpenModel b(WriteFile("whole", Strip(14000, ", \"layers\": []")));
  OpenModel c(WriteFile("camera", camera));
  const auto describe = [](const OpenModel& model) {
    std::string out;
    const auto position = [](TSVertexRef v) {
      TSPoint3D p{};
      EXPECT_EQ(TSVertexGetPosition(v, &p), TS_OK);
      return std::to_string(p.x) + " " + std::to_string(p.y) + " ";
    };
    for (TSEdgeRef edge : Edges(model.Entities(), false)) {
      TSVertexRef start = nullptr, end = nullptr;
      bool soft = false, smooth = false;
      TSEdgeGetStartVertex(edge, &start);
      TSEdgeGetEndVertex(edge, &end);
      TSEdgeGetSoft(edge, &soft);
      TSEdgeGetSmooth(edge, &smooth);
      TSDrawingElementRef element = nullptr;
      TSEdgeToDrawingElement(edge, &element);
      bool hidden = false;
      TSDrawingElementGetHidden(element, &hidden);
      out += position(start) + position(end) + (soft ? "s" : "-") + (smooth ? "m" : "-") + (hidden ? "h" : "-") + "\n";
    }
    for (TSFaceRef face : List(model.Entities(), TSEntitiesGetNumFaces, TSEntitiesGetFaces)) {
      for (TSVertexRef v : List(face, TSFaceGetNumVertices, TSFaceGetVertices)) out += position(v);
      out += "\n";
    }
    return out;
  };
  const std::string loaded = describe(a);
  EXPECT_EQ(loaded, describe(b));
  EXPECT_EQ(loaded, describe(c));
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), '\n'), 13999 + 13998 + 13998);
}

// Errors in the split array name the item's place in the whole array.
TEST(SplitParse, ErrorsNameTheItemInTheWholeArray) {
  const std::string text = Strip(14000, "", 27000, "{\"v\": [1, 1]}");
  ASSERT_TRUE(tessary::PlanSplit(text, 48));
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  TSModelRef model = nullptr;
  const std::string path = WriteFile("error", text);
  EXPECT_EQ(TSModelCreateFromFileWithStatus(&model, path.c_str(), nullptr), TS_ERROR_LOAD_FAILED);
  EXPECT_THAT(TessaryStandInLastError(), testing::HasSubstr("entities.edges[27000].v: an edge needs two different vertices"));
}

}  // namespace
