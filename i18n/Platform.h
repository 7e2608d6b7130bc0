// What localisation needs from the operating system: the user's language,
// the host's folders, files, module loading and the host's string lookup.
// PlatformPosix.cpp is the one implementation on this platform.
#pragma once

#include <cstdint>
#include <string>

#include "support/UString.h"

namespace tsy::i18n::platform {

// The user's language as a Windows-style language identifier (primary
// language in the low 10 bits, sublanguage above). On POSIX systems it comes
// from the first known language in LANGUAGE (a list separated by ':'), unless
// the locale is plain C, else from the first non-empty of LC_ALL, LC_MESSAGES
// and LANG. 0 when unknown.
std::uint16_t GetUserLanguageId();

// Folder of the host executable (the process's main module), ending in "/".
ostra_ustring GetHostExecutableFolder();

// Per-user and all-users application-data folders (the XDG data folders);
// empty when they cannot be found.
ostra_ustring GetUserDataFolder();
ostra_ustring GetCommonDataFolder();

bool FileExists(const ostra_ustring& path);

// Creates the folder and its missing parents; failures are ignored.
void MakeFolders(const ostra_ustring& path);

// Loads a shared library; null on failure. FreeModule accepts null.
void* LoadModule(const ostra_ustring& path);
void FreeModule(void* module);

// The host executable's exported string lookup, or null when it has none or
// when this code runs in the main module itself (no host around it).
using HostLookupFunction = bool (*)(const ostra_ustring& key, ostra_ustring& result);
HostLookupFunction FindHostLookup();

}  // namespace tsy::i18n::platform
