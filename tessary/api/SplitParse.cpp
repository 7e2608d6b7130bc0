#include "SplitParse.h"

#include "support/RunBoth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

namespace tessary {

namespace dom = simdjson::dom;

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// How far past the array's closing bracket the text may go when the list
// ends the document (spaces, the two closing braces).
constexpr std::size_t kMaxTail = 256;
// How long the camera and scenes after the list may be, how far back the
// array's last item may start, and how far on from where an item boundary
// is looked for it must lie.
constexpr std::size_t kSearch = std::size_t{1} << 16;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How an item starts, up to its first number and at most 8 bytes: enough to
// tell an edge from a face or a vertex.
std::string_view Shape(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (end < text.size() && end - start < 8 && text[end] != '-' && (text[end] < '0' || text[end] > '9'))
    ++end;
  return text.substr(start, end - start);
}

// Where the item after the comma at `comma` starts, if the comma stands
// between a closing bracket or brace and an opening one; else kNone.
std::size_t ItemAfter(std::string_view text, std::size_t comma) {
  std::size_t before = comma;
  while (before > 0 && IsSpace(text[before - 1])) --before;
  if (before == 0 || (text[before - 1] != '}' && text[before - 1] != ']')) return kNone;
  std::size_t after = comma + 1;
  while (after < text.size() && IsSpace(text[after])) ++after;
  if (after == text.size() || (text[after] != '{' && text[after] != '[')) return kNone;
  return after;
}

// The first comma in [from, limit) between two items whose second starts
// with `shape`, or kNone.
std::size_t FindBoundary(std::string_view text, std::size_t from, std::size_t limit, std::string_view shape) {
  while (from < limit) {
    const void* hit = std::memchr(text.data() + from, ',', limit - from);
    if (hit == nullptr) return kNone;
    const std::size_t comma = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t item = ItemAfter(text, comma);
    if (item != kNone && Shape(text, item) == shape) return comma;
    from = comma + 1;
  }
  return kNone;
}

// The number of items of an array; its size() saturates.
std::size_t CountOf(dom::array a) {
  constexpr std::size_t kSaturated = 0xFFFFFF;
  if (a.size() < kSaturated) return a.size();
  std::size_t n = 0;
  for (auto it = a.begin(); it != a.end(); ++it) ++n;
  return n;
}

// A comma and a string no file holds: a fresh random one for every parse.
std::string MakeMarker() {
  try {
    std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string marker = ",\"tsy-split-";
    for (int word = 0; word < 4; ++word) {
      std::uint32_t bits = random();
      for (int k = 0; k < 8; ++k, bits >>= 4) marker.push_back(kDigits[bits & 15]);
    }
    return marker + "\"";
  } catch (...) {
    return {};
  }
}

}  // namespace

// Items.

ItemList::ItemList(dom::array whole) { Append(whole.begin(), whole.end(), CountOf(whole)); }

void ItemList::Append(dom::array::iterator begin, dom::array::iterator end, std::size_t count) {
  if (partCount_ == kMaxParts) return;
  parts_[partCount_++] = Part{begin, end};
  size_ += count;
}

ItemList::Iterator ItemList::begin() const {
  Iterator it;
  it.list_ = this;
  if (partCount_ > 0) it.at_ = parts_[0].begin;
  it.SkipEmpty();
  return it;
}

ItemList::Iterator ItemList::end() const {
  Iterator it;
  it.list_ = this;
  it.part_ = partCount_;
  return it;
}

ItemList::Iterator& ItemList::Iterator::operator++() {
  ++at_;
  SkipEmpty();
  return *this;
}

void ItemList::Iterator::SkipEmpty() {
  while (part_ < list_->partCount_ && at_ == list_->parts_[part_].end) {
    if (++part_ < list_->partCount_) at_ = list_->parts_[part_].begin;
  }
}

// Planning.

namespace {

// Where the array closes that ends the entity list, guessed from the end of
// the text: "]" followed by the braces closing the list and the document, or
// by the list's brace and the document's "camera" or "scenes", which model
// files often put last. kNone when the text ends otherwise.
std::size_t FindClose(std::string_view text) {
  std::size_t close = text.size();
  int braces = 0;
  while (close > 0 && text.size() - close < kMaxTail) {
    const char c = text[close - 1];
    if (c == '}') {
      ++braces;
    } else if (!IsSpace(c)) {
      break;
    }
    --close;
  }
  if (close > 0 && text[close - 1] == ']' && braces == 2) return close - 1;

  const std::size_t from = text.size() > kSearch ? text.size() - kSearch : 0;
  for (std::size_t comma = text.size(); comma > from;) {
    if (text[--comma] != ',') continue;
    std::size_t key = comma + 1;
    while (key < text.size() && IsSpace(text[key])) ++key;
    const std::string_view rest = text.substr(key);
    if (!rest.starts_with("\"camera\"") && !rest.starts_with("\"scenes\"")) continue;
    std::size_t at = comma;
    while (at > 0 && IsSpace(text[at - 1])) --at;
    if (at == 0 || text[--at] != '}') continue;
    while (at > 0 && IsSpace(text[at - 1])) --at;
    if (at > 0 && text[at - 1] == ']') return at - 1;
  }
  return kNone;
}

}  // namespace

std::optional<SplitPlan> PlanSplit(std::string_view text, std::size_t markerSize) {
  const std::size_t close = FindClose(text);
  if (close == kNone) return std::nullopt;

  // The array's last item shows what its items look like.
  std::size_t last = kNone;
  for (std::size_t k = close; k > 0 && close - k < kSearch && last == kNone;) {
    if (text[--k] == ',') last = ItemAfter(text, k);
  }
  if (last == kNone) return std::nullopt;
  const std::string_view shape = Shape(text, last);

  const std::size_t middle = text.size() / 2;
  const std::size_t cut = FindBoundary(text, middle, std::min(close, middle + kSearch), shape);
  if (cut == kNone) return std::nullopt;
  // Only a text with one entity list, the top-level one: with groups or
  // definitions, the cut might fall among the items of their lists, which
  // the parse would refuse only after the work of parsing most of the text.
  std::size_t lists = 0;
  for (const char* at = text.data(); lists < 2;) {
    static constexpr std::string_view kKey = "\"entities\"";
    const void* hit = ::memmem(at, static_cast<std::size_t>(text.data() + text.size() - at), kKey.data(), kKey.size());
    if (hit == nullptr) break;
    ++lists;
    at = static_cast<const char*>(hit) + kKey.size();
  }
  if (lists != 1) return std::nullopt;
  // The head's marker and closing brackets are written from the cut on: the
  // tail starts past them.
  const std::size_t room = cut + markerSize + (text.size() - close);
  const std::size_t resume = FindBoundary(text, room, std::min(close, room + kSearch), shape);
  if (resume == kNone) return std::nullopt;
  return SplitPlan{cut, resume, close};
}

// Parsing.

bool SplitDocument::Parse(char* text, std::size_t size, std::size_t maxDepth, std::size_t splitFrom) {
  Drop();
  // The split array lies three levels down: in the parts parsed on their
  // own, its items stand two levels higher than in the whole document.
  if (size < splitFrom || maxDepth < 3) return false;
  const std::string marker = MakeMarker();
  if (marker.empty()) return false;
  const std::optional<SplitPlan> plan = PlanSplit(std::string_view(text, size), marker.size());
  if (!plan) return false;
  const std::size_t cut = plan->cut, resume = plan->resume, close = plan->close;
  const std::size_t headSize = cut + marker.size() + (size - close);

  // Copied before the head's end is written over them.
  simdjson::padded_string middle(resume - cut + 1);
  middle.data()[0] = '[';
  std::memcpy(middle.data() + 1, text + cut + 1, resume - cut - 1);
  middle.data()[resume - cut] = ']';
  const std::string saved(text + cut, headSize - cut);
  const char savedResume = text[resume];

  // Everything the parts are parsed into comes from this thread, so that
  // it takes its memory from the heap the rest of the run uses.
  const std::size_t tailSize = close + 1 - resume;
  dom::parser headParser, tailParser, middleParser;
  if (headParser.allocate(headSize, maxDepth) != simdjson::SUCCESS || head_.allocate(headSize) != simdjson::SUCCESS ||
      tailParser.allocate(tailSize, maxDepth - 2) != simdjson::SUCCESS ||
      tail_.allocate(tailSize) != simdjson::SUCCESS) {
    Drop();
    return false;
  }
  const auto parse = [](dom::parser& parser, dom::document& document, const char* at, std::size_t length) {
    dom::element root;
    return parser.parse_into_document(document, at, length, false).get(root);
  };

  std::memcpy(text + cut, marker.data(), marker.size());
  std::memmove(text + cut + marker.size(), text + close, size - close);
  text[resume] = '[';
  simdjson::error_code headCode = simdjson::SUCCESS, tailCode = simdjson::SUCCESS;
  tsy::RunBoth(
      true, [&] { headCode = parse(headParser, head_, text, headSize); },
      [&] { tailCode = parse(tailParser, tail_, text + resume, tailSize); });
  std::memcpy(text + cut, saved.data(), saved.size());
  text[resume] = savedResume;

  simdjson::error_code middleCode = middleParser.allocate(middle.size(), maxDepth - 2);
  if (middleCode == simdjson::SUCCESS) middleCode = parse(middleParser, middle_, middle.data(), middle.size());
  if (headCode != simdjson::SUCCESS || tailCode != simdjson::SUCCESS || middleCode != simdjson::SUCCESS ||
      !Assemble(std::string_view(marker).substr(2, marker.size() - 3))) {
    Drop();
    return false;
  }
  return true;
}

bool SplitDocument::Assemble(std::string_view nonce) {
  // The marker closes the array that ends the entity list: the value of the
  // last field of the document's last "entities". Those are the fields the
  // loader reads, as it takes the last of each name.
  struct Field {
    std::string_view key;
    dom::element value;
  };
  // The last field of an object, or the last of that name.
  const auto lastField = [](dom::element e, std::string_view name, Field& out) {
    dom::object obj;
    if (e.get_object().get(obj) != simdjson::SUCCESS) return false;
    bool any = false;
    for (dom::key_value_pair field : obj) {
      if (name.empty() || field.key == name) out = Field{field.key, field.value}, any = true;
    }
    return any;
  };
  Field entities, list;
  if (!lastField(head_.root(), "entities", entities) || !lastField(entities.value, {}, list) ||
      (list.key != "vertices" && list.key != "faces" && list.key != "edges"))
    return false;
  dom::array head;
  if (list.value.get_array().get(head) != simdjson::SUCCESS) return false;
  std::size_t count = 0;
  dom::array::iterator marker = head.begin();
  for (auto it = head.begin(); it != head.end(); ++it, ++count) marker = it;
  std::string_view text;
  if (count == 0 || (*marker).get_string().get(text) != simdjson::SUCCESS || text != nonce) return false;
  // The items between the cuts and after them: at least one each, or the
  // text had two commas in a row or one before the bracket.
  dom::array middle, tail;
  if (middle_.root().get_array().get(middle) != simdjson::SUCCESS || middle.begin() == middle.end() ||
      tail_.root().get_array().get(tail) != simdjson::SUCCESS || tail.begin() == tail.end())
    return false;
  key_ = list.key;
  items_ = ItemList();
  items_.Append(head.begin(), marker, count - 1);
  items_.Append(middle.begin(), middle.end(), CountOf(middle));
  items_.Append(tail.begin(), tail.end(), CountOf(tail));
  return true;
}

void SplitDocument::Drop() {
  head_ = dom::document();
  middle_ = dom::document();
  tail_ = dom::document();
  key_.clear();
  items_ = ItemList();
}

}  // namespace tessary
