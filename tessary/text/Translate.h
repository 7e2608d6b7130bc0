// The host's own texts in the user's language, from the message catalogs of
// the "tessary" domain (tessary/po/). A text a person reads is written
// _("...") where it is used whole, Tr("... %s ...", values...) where values
// go into it, TrN(...) where a count decides its plural form, and N_("...")
// in a table, translated where it is shown. tessary/po/collect-texts.sh
// collects the texts by these names from the folders it lists. Until the
// program picks the language (tessary/cli/Language.h), every text is English.
#pragma once

#include <libintl.h>

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

inline constexpr const char* kTextDomain = "tessary";

#define _(text) ::dgettext(kTextDomain, text)
#define N_(text) text

// `format` with each "%s" replaced by the next value and each "%N$s" by the
// Nth (translations may reorder them); "%%" is a percent sign.
inline std::string Substitute(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t end = i + 1, number = 0;
    while (end < format.size() && format[end] >= '0' && format[end] <= '9')
      number = number * 10 + static_cast<std::size_t>(format[end++] - '0');
    std::size_t index = 0;
    if (end == i + 1 && format[end] == 's') {
      index = next++;
    } else if (end > i + 1 && number > 0 && end + 1 < format.size() && format[end] == '$' &&
               format[end + 1] == 's') {
      index = number - 1;
      ++end;
    } else {
      out += '%';
      continue;
    }
    if (index < values.size()) out += values.begin()[index];
    i = end;
  }
  return out;
}

namespace text_detail {
inline std::string_view Value(std::string_view text) { return text; }
inline std::string Value(std::integral auto number) { return std::to_string(number); }
}  // namespace text_detail

// The translation of `text` with `values` put into it.
template <class... Values>
std::string Tr(const char* text, const Values&... values) {
  return Substitute(_(text), {std::string_view(text_detail::Value(values))...});
}

// The same, in the plural form for `count` (the translated language's rule).
template <class... Values>
std::string TrN(const char* singular, const char* plural, unsigned long count, const Values&... values) {
  return Substitute(::dngettext(kTextDomain, singular, plural, count),
                    {std::string_view(text_detail::Value(values))...});
}

