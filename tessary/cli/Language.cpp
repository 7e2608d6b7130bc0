#include "Language.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "i18n/Locale.h"
#include "i18n/Platform.h"
#include "support/UString.h"
#include "tessary/text/Translate.h"

void SetUpTranslations() {
  namespace i18n = tsy::i18n;
  std::string language = ostra::utils::Utf16ToUtf8(i18n::LanguageTagFromId(i18n::platform::GetUserLanguageId()));
  for (char& c : language)
    if (c == '-') c = '_';
  // The catalogs speak only under a messages locale other than plain "C".
  // A language whose locale is not generated here gets the built-in
  // C.UTF-8 instead, and LANGUAGE names the language to the catalogs; it is
  // set in every case, so that the host and the plug-in it loads read the
  // same language from it.
  const char* locale = std::setlocale(LC_MESSAGES, "");
  const bool english = language.rfind("en", 0) == 0;
  if (!english && (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0))
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  ::setenv("LANGUAGE", language.c_str(), 1);

  const std::string exe = ostra::utils::Utf16ToUtf8(i18n::platform::GetHostExecutableFolder());
  const std::string primary = language.substr(0, language.find('_'));
  for (const char* relative : {"../share/locale", TSY_INSTALLED_LOCALE_DIR}) {
    const std::string folder = exe + relative;
    struct stat st {};
    if (::stat((folder + "/" + primary + "/LC_MESSAGES/" + kTextDomain + ".mo").c_str(), &st) == 0) {
      ::bindtextdomain(kTextDomain, folder.c_str());
      break;
    }
  }
  // Texts in UTF-8, as the plug-in writes its own, whatever the terminal's
  // locale says; the C library's messages (strerror) too.
  ::bind_textdomain_codeset(kTextDomain, "UTF-8");
  ::bind_textdomain_codeset("libc", "UTF-8");
}
