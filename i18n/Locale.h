// The user's language, the language in use, and the search for resource and
// support files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/UString.h"

namespace tsy::i18n {

// Turns a Windows-style language identifier into a tag such as "de", "fr",
// "pt-BR", "zh-TW" or "en-GB"; "en-US" for a language not in the code table.
ostra_ustring LanguageTagFromId(std::uint16_t languageId);

// Turns a POSIX locale name ("pt_BR.UTF-8", "de_DE@euro", "fr", "C") into the
// Windows-style identifier: known languages get their primary id and, for
// English, Chinese and Portuguese, the sublanguage of their territory (1,
// the default sublanguage, for any other territory or none; Chinese without a
// territory counts as simplified). "C", "POSIX" and empty give English (US).
// An unknown language gives 0.
std::uint16_t LanguageIdFromPosixLocale(std::string_view locale);

// Joins two path parts with one "/" and turns every backslash into "/".
ostra_ustring JoinPath(const ostra_ustring& first, const ostra_ustring& second);

// The process-wide language settings.
struct LocaleSettings {
  ostra_ustring defaultLanguage = u"en-US";
  ostra_ustring systemLanguage;  // the user's language tag
  ostra_ustring language;        // systemLanguage when installed, else default
};

// Created on first use (resolving the user's language), deleted by
// DeleteLocaleSettings at library shutdown.
const LocaleSettings& GetLocaleSettings();
void DeleteLocaleSettings();

// Resolves the settings for `systemLanguage`: the language counts as
// installed when "i18n.dat" is found by `findSupportFile` in the folder
// "Resources/<systemLanguage>".
template <class FindSupport>
LocaleSettings ResolveLocaleSettings(const ostra_ustring& systemLanguage, FindSupport findSupportFile) {
  LocaleSettings s;
  s.systemLanguage = systemLanguage;
  s.language = findSupportFile(u"i18n.dat", u"Resources/" + systemLanguage).empty()
                   ? s.defaultLanguage
                   : systemLanguage;
  return s;
}

// <base>Resources/<language>/<name>, else <base>Resources/<defaultLanguage>/<name>,
// whichever exists first; empty when neither does.
ostra_ustring FindResourceFileIn(const ostra_ustring& base, const LocaleSettings& settings,
                                 const ostra_ustring& name);
// The same with the host executable's folder and the process-wide settings.
ostra_ustring FindResourceFile(const ostra_ustring& name);

// Tries each base as base/name and then, when `folder` is not empty, as
// base/folder/name; the first existing file wins, empty when none does.
ostra_ustring FindSupportFileIn(const std::vector<ostra_ustring>& bases, const ostra_ustring& name,
                                const ostra_ustring& folder);
// The same over the host's bases: the executable's folder, the per-user and
// the all-users application-data folders of the host (created when missing),
// and the executable folder's parent.
ostra_ustring FindSupportFile(const ostra_ustring& name, const ostra_ustring& folder);

}  // namespace tsy::i18n
