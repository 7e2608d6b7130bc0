/*
 * Converts between numeric language ids (primary language in the low 10 bits, sublanguage above
 * them), language tags and POSIX locale names. It also keeps one process-wide LocaleSettings,
 * built lazily from the user's language, and finds localized resource and support files by probing
 * candidate paths. Every path is built with JoinPath, so results use forward slashes.
 * FindSupportFile is also the finder handed to the settings when they are built.
 */
#include "i18n/Locale.h"

#include <array>
#include <cctype>
#include <memory>
#include <string>

#include "i18n/Platform.h"

namespace tsy::i18n {
namespace {

// One table row: a primary language number and its language code.
struct LanguageCode {
  std::uint16_t primary;
  const char* code;
};

// Searched in this order; the first match wins. Serbian shares 0x1A with
// Croatian and so gets "hr".
constexpr std::array<LanguageCode, 36> kLanguageCodes{{
    {0x01, "ar"}, {0x02, "bg"}, {0x03, "ca"}, {0x04, "zh"}, {0x1A, "hr"}, {0x05, "cs"},
    {0x06, "da"}, {0x13, "nl"}, {0x09, "en"}, {0x0B, "fi"}, {0x0C, "fr"}, {0x07, "de"},
    {0x0D, "iw"}, {0x39, "hi"}, {0x0E, "hu"}, {0x21, "id"}, {0x10, "it"}, {0x11, "ja"},
    {0x12, "ko"}, {0x26, "lv"}, {0x27, "lt"}, {0x14, "no"}, {0x15, "pl"}, {0x08, "el"},
    {0x16, "pt"}, {0x18, "ro"}, {0x19, "ru"}, {0x1B, "sk"}, {0x24, "sl"}, {0x0A, "es"},
    {0x1D, "sv"}, {0x1E, "th"}, {0x1F, "tr"}, {0x22, "uk"}, {0x2A, "vi"}, {0x64, "tl"},
}};

// POSIX language codes that differ from the table's.
constexpr std::array<LanguageCode, 6> kPosixAliases{{
    {0x0D, "he"}, {0x14, "nb"}, {0x14, "nn"}, {0x1A, "sr"}, {0x1A, "bs"}, {0x64, "fil"},
}};

// A row mapping a language code and an uppercase territory to the sublanguage put into the id.
struct Territory {
  const char* code;
  const char* territory;
  std::uint16_t sublanguage;
};

// Territories whose sublanguage decides the tag's region.
constexpr std::array<Territory, 9> kTerritories{{
    {"en", "US", 1}, {"en", "GB", 2}, {"zh", "TW", 1}, {"zh", "CN", 2}, {"zh", "HK", 3},
    {"zh", "SG", 4}, {"zh", "MO", 5}, {"pt", "BR", 1}, {"pt", "PT", 2},
}};

// Holds the shared settings; empty until GetLocaleSettings first runs, and again after
// DeleteLocaleSettings.
std::unique_ptr<LocaleSettings>& SettingsSlot() {
  static std::unique_ptr<LocaleSettings> settings;
  return settings;
}

}  // namespace

// Uses the first row whose primary matches, and only en, zh and pt get a region. For 0x0809 the
// primary is 0x09 and the sublanguage 2, giving en-GB; 0x0804 gives zh-CN, while zh sublanguages 3
// and 5 give zh-TW.
ostra_ustring LanguageTagFromId(std::uint16_t languageId) {
  const std::uint16_t primary = languageId & 0x3FF;
  const unsigned sublanguage = languageId >> 10;
  for (const auto& [id, code] : kLanguageCodes) {
    if (id != primary) continue;
    const std::string c = code;
    const char* region = nullptr;
    if (c == "en") region = sublanguage == 1 ? "US" : "GB";
    else if (c == "zh") region = (sublanguage == 2 || sublanguage == 4) ? "CN" : "TW";
    else if (c == "pt") region = sublanguage == 2 ? "PT" : "BR";
    const std::string tag = region ? c + "-" + region : c;
    return ostra_ustring(tag.begin(), tag.end());
  }
  // Unknown primaries, 0 included, fall back to en-US.
  return u"en-US";
}

// Returns the id for a name such as en_AU.UTF-8, or 0 when the language is in neither table.
std::uint16_t LanguageIdFromPosixLocale(std::string_view locale) {
  // Drops the codeset and modifier, so de_DE.UTF-8@euro becomes de_DE.
  locale = locale.substr(0, locale.find_first_of(".@"));
  // Empty, C and POSIX mean US English: 0x09 | 1 << 10 = 0x0409.
  if (locale.empty() || locale == "C" || locale == "POSIX") return 0x09 | (1 << 10);
  const std::size_t sep = locale.find_first_of("_-");
  std::string language(locale.substr(0, sep));
  std::string territory(sep == std::string_view::npos ? std::string_view() : locale.substr(sep + 1));
  for (char& ch : language) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : territory) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // No row has primary 0, so 0 doubles as not found and the guard keeps the first match; aliases
  // count only when the main table has none.
  std::uint16_t primary = 0;
  for (const auto& entry : kLanguageCodes)
    if (primary == 0 && language == entry.code) primary = entry.primary;
  for (const auto& entry : kPosixAliases)
    if (primary == 0 && language == entry.code) primary = entry.primary;
  if (primary == 0) return 0;

  // Chinese without a listed territory means CN (2) and other languages start at 1; territory rows
  // then override, so zh_TW gives 0x0404.
  std::uint16_t sublanguage = (language == "zh") ? 2 : 1;
  for (const auto& t : kTerritories)
    if (language == t.code && territory == t.territory) sublanguage = t.sublanguage;
  // Any English territory other than US, listed or not, gets sublanguage 2: en_AU gives 0x0809.
  if (language == "en" && !territory.empty() && territory != "US") sublanguage = 2;
  return static_cast<std::uint16_t>(primary | (sublanguage << 10));
}

// Strips one leading separator from `second` and adds one after `first` if needed, then turns
// every backslash into a slash: C:\A and \b give C:/A/b.
ostra_ustring JoinPath(const ostra_ustring& first, const ostra_ustring& second) {
  ostra_ustring out = first;
  std::u16string_view rest = second;
  if (!rest.empty() && (rest.front() == u'/' || rest.front() == u'\\')) rest.remove_prefix(1);
  if (!out.empty() && out.back() != u'/' && out.back() != u'\\') out += u'/';
  out += rest;
  for (char16_t& ch : out)
    if (ch == u'\\') ch = u'/';
  return out;
}

// Built once from the user's language id; the reference stays valid until DeleteLocaleSettings.
const LocaleSettings& GetLocaleSettings() {
  auto& slot = SettingsSlot();
  if (!slot) {
    slot = std::make_unique<LocaleSettings>(ResolveLocaleSettings(
        LanguageTagFromId(platform::GetUserLanguageId()),
        [](const ostra_ustring& name, const ostra_ustring& folder) {
          return FindSupportFile(name, folder);
        }));
  }
  return *slot;
}

// The next GetLocaleSettings rebuilds the settings; references from earlier calls must not be used
// after this.
void DeleteLocaleSettings() { SettingsSlot().reset(); }

// Probes base/Resources/<language>/name, then the default language's folder; empty when neither
// exists. With base /opt/app and language de the first probe is /opt/app/Resources/de/name.
ostra_ustring FindResourceFileIn(const ostra_ustring& base, const LocaleSettings& settings,
                                 const ostra_ustring& name) {
  for (const ostra_ustring* language : {&settings.language, &settings.defaultLanguage}) {
    ostra_ustring path = JoinPath(JoinPath(JoinPath(base, u"Resources/"), *language + u"/"), name);
    if (platform::FileExists(path)) return path;
  }
  return {};
}

ostra_ustring FindResourceFile(const ostra_ustring& name) {
  return FindResourceFileIn(platform::GetHostExecutableFolder(), GetLocaleSettings(), name);
}

// For each non-empty base in order, tries base/name and then base/folder/name; the first existing
// file wins, so earlier bases shadow later ones.
ostra_ustring FindSupportFileIn(const std::vector<ostra_ustring>& bases, const ostra_ustring& name,
                                const ostra_ustring& folder) {
  for (const ostra_ustring& base : bases) {
    if (base.empty()) continue;
    ostra_ustring path = JoinPath(base, name);
    if (platform::FileExists(path)) return path;
    if (!folder.empty()) {
      path = JoinPath(JoinPath(base, folder), name);
      if (platform::FileExists(path)) return path;
    }
  }
  return {};
}

ostra_ustring FindSupportFile(const ostra_ustring& name, const ostra_ustring& folder) {
  const ostra_ustring exeFolder = platform::GetHostExecutableFolder();
  const ostra_ustring appFolder = u"Tessary/Tessary 2022/Tessary";
  // Search order: the executable's folder, the per-user and all-users application folders when the
  // platform reports them, then the parent of the executable's folder.
  std::vector<ostra_ustring> bases{exeFolder};
  // The per-user folder is created when missing, as the host would; the
  // all-users one belongs to the system's installer and is only looked in.
  const ostra_ustring userData = platform::GetUserDataFolder();
  if (!userData.empty()) {
    bases.push_back(JoinPath(userData, appFolder));
    platform::MakeFolders(bases.back());
  }
  const ostra_ustring commonData = platform::GetCommonDataFolder();
  if (!commonData.empty()) bases.push_back(JoinPath(commonData, appFolder));
  // The parent of the executable's folder.
  ostra_ustring parent = exeFolder;
  while (!parent.empty() && parent.back() == u'/') parent.pop_back();
  // Keeps the trailing slash, so /opt/app/bin/ becomes /opt/app/; with no slash the base is empty
  // and FindSupportFileIn skips it.
  const std::size_t slash = parent.find_last_of(u'/');
  parent = slash == ostra_ustring::npos ? ostra_ustring() : parent.substr(0, slash + 1);
  bases.push_back(parent);
  return FindSupportFileIn(bases, name, folder);
}

}  // namespace tsy::i18n
