// Locates the first syntax error of a JSON text, for the loader's messages.
// The fast parser only says that a document is bad; this scanner says where
// and why. It is only run on documents the parser has refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary {

struct JsonProblem {
  std::string what;  // empty when the text is valid JSON
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
};

// Checks text against the JSON grammar (RFC 8259), including UTF-8 validity,
// escapes, finite numbers and a nesting limit of maxDepth arrays and
// objects. Runs in one pass without recursion.
JsonProblem DiagnoseJson(std::string_view text, std::size_t maxDepth);

}  // namespace tessary
