// The host's own texts in the user's language, from the message catalogs of
// the "tessary" domain (po/ in the source tree). A text a person reads is
// written _("...") where it is used whole, Tr("... %s ...", values...) where
// values go into it, and N_("...") in a table, translated where it is shown.
// po/CMakeLists.txt collects the texts by these three names.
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
std::string Substitute(std::string_view format, std::initializer_list<std::string_view> values);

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

// Picks the language as the plug-in does (i18n/Platform.h) and points the
// catalogs at the folder found relative to this program: <exe>/../share/locale
// in the build tree, <prefix>/share/locale when installed. A language whose
// locale is not generated on the system is shown all the same.
void SetUpTranslations();
