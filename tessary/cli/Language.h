// The language of the host's own texts (tessary/text/Translate.h).
#pragma once

// Picks the language as the plug-in does (i18n/Platform.h) and points the
// catalogs at the folder found relative to this program: <exe>/../share/locale
// in the build tree, <prefix>/share/locale when installed. A language whose
// locale is not generated on the system is shown all the same.
void SetUpTranslations();
