// Lines of --help that fit a terminal of 80 columns.
#pragma once

#include <string>
#include <string_view>

// "  LEFT  TEXT" with TEXT starting at `column` and wrapped at spaces so that
// no line is wider than `width` (in characters of UTF-8 text); a LEFT too wide for its column puts TEXT on
// the next line. Each line ends in "\n".
std::string HelpEntry(std::string_view left, std::string_view text, std::size_t column = 30,
                      std::size_t width = 79);

// TEXT wrapped at spaces to `width` columns, each line ending in "\n".
std::string Wrapped(std::string_view text, std::size_t width = 79);
