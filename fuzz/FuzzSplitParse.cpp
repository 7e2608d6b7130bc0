// Any text parsed in parts either gives the document a whole parse gives,
// with the split array's items in order, or is declined; either way the text
// is left as it was. The split array ends the last "entities" of the document.
#include <simdjson.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "SplitParse.h"

namespace dom = simdjson::dom;

namespace {

constexpr std::size_t kDepth = 24;

struct Field {
  std::string_view key;
  dom::element value;
};

std::vector<Field> Fields(dom::element e) {
  std::vector<Field> out;
  dom::object obj;
  if (e.get_object().get(obj) != simdjson::SUCCESS) __builtin_trap();  // the split checked both objects
  for (dom::key_value_pair field : obj) out.push_back({field.key, field.value});
  return out;
}

bool Same(dom::element a, dom::element b) { return simdjson::minify(a) == simdjson::minify(b); }

// Every field alike but the last of that name (or the last of all, when
// `name` is empty), which `special` compares.
template <class Special>
bool SameFields(dom::element a, dom::element b, std::string_view name, Special special) {
  const std::vector<Field> x = Fields(a), y = Fields(b);
  if (x.empty() || x.size() != y.size()) return false;
  std::size_t which = x.size() - 1;
  if (!name.empty()) {
    while (which > 0 && x[which].key != name) --which;
    if (x[which].key != name) return false;
  }
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (x[k].key != y[k].key) return false;
    if (k != which ? !Same(x[k].value, y[k].value) : !special(x[k].value, y[k].value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  simdjson::padded_string text(input);
  tessary::SplitDocument split;
  const bool took = split.Parse(text.data(), text.size(), kDepth, 0);
  if (std::string_view(text.data(), text.size()) != input) __builtin_trap();
  if (!took) return 0;

  dom::parser parser;
  dom::element whole;
  if (parser.allocate(size, kDepth) != simdjson::SUCCESS || parser.parse(text).get(whole) != simdjson::SUCCESS)
    __builtin_trap();  // split a text the whole parse refuses
  const bool same = SameFields(whole, split.Root(), "entities", [&](dom::element list, dom::element head) {
    return SameFields(list, head, {}, [&](dom::element array, dom::element) {
      dom::array items;
      if (array.get_array().get(items) != simdjson::SUCCESS) return false;
      auto it = split.Items().begin();
      std::size_t n = 0;
      for (dom::element item : items) {
        if (it == split.Items().end() || !Same(item, *it)) return false;
        ++it, ++n;
      }
      return it == split.Items().end() && n == split.Items().size();
    });
  });
  if (!same) __builtin_trap();
  return 0;
}
