// POSIX side of localisation: environment, /proc, dlopen and dlsym.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "i18n/Locale.h"
#include "i18n/Platform.h"
#include "support/UString.h"

namespace tsy::i18n::platform {
namespace {

using ostra::utils::Utf16ToUtf8;
using ostra::utils::Utf8ToUtf16;

// An unset variable and one set to an empty string both give an empty result, so callers treat
// them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string RealPath(const char* path) {
  char buf[PATH_MAX];
  // Any failure of realpath, such as a missing file, gives an empty string.
  return ::realpath(path, buf) ? std::string(buf) : std::string();
}

}  // namespace

std::uint16_t GetUserLanguageId() {
  std::string locale = "C";
  // The first non-empty variable of the three wins; when all are unset or empty, the locale stays
  // "C".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = Env(name);
    if (!value.empty()) {
      locale = value;
      break;
    }
  }
  // LANGUAGE lists the languages a person reads, in order of preference; as
  // for the message catalogs, it counts unless the locale is plain C.
  if (locale != "C" && locale != "POSIX") {
    const std::string list = Env("LANGUAGE");
    for (std::size_t start = 0; start < list.size();) {
      // The last entry has no ':', so find returns npos and min clamps it to the end. For
      // "xx:de_DE", "xx" gives 0 and is passed over, and the German id for "de_DE" is returned.
      const std::size_t end = std::min(list.find(':', start), list.size());
      // Empty entries, as in "::" or a leading colon, are skipped.
      if (end > start) {
        if (const std::uint16_t id = LanguageIdFromPosixLocale(list.substr(start, end - start)); id != 0) return id;
      }
      start = end + 1;
    }
  }
  // With no known LANGUAGE entry, the locale decides, and an unknown one gives 0.
  return LanguageIdFromPosixLocale(locale);
}

ostra_ustring GetHostExecutableFolder() {
  std::string exe = RealPath("/proc/self/exe");
  const std::size_t slash = exe.find_last_of('/');
  // A failed realpath leaves an empty path with no slash, so the folder is empty.
  if (slash == std::string::npos) return {};
  // The slash is kept so the folder ends in "/": "/usr/bin/host" gives "/usr/bin/".
  return Utf8ToUtf16(exe.substr(0, slash + 1));
}

ostra_ustring GetUserDataFolder() {
  std::string dir = Env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is treated as if unset.
  if (dir.empty() || dir[0] != '/') {
    const std::string home = Env("HOME");
    if (home.empty()) return {};
    dir = home + "/.local/share";
  }
  return Utf8ToUtf16(dir);
}

ostra_ustring GetCommonDataFolder() {
  // The first absolute entry of XDG_DATA_DIRS, else its default's first entry.
  const std::string dirs = Env("XDG_DATA_DIRS");
  std::size_t start = 0;
  while (start < dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    // Relative and empty entries are skipped: "a::/usr/share:/x" gives "/usr/share".
    if (end > start && dirs[start] == '/') return Utf8ToUtf16(dirs.substr(start, end - start));
    start = end + 1;
  }
  return u"/usr/local/share";
}

bool FileExists(const ostra_ustring& path) {
  struct stat st {};
  // An empty path is false without calling stat, and folders and other non-regular files count as
  // missing.
  return !path.empty() && ::stat(Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void MakeFolders(const ostra_ustring& path) {
  const std::string p = Utf16ToUtf8(path);
  for (std::size_t pos = 1; pos <= p.size(); ++pos) {
    // Each prefix ending before a '/' is created, then the whole path; starting at 1 skips the
    // lone root "/". For "/a/b" this is mkdir "/a", then "/a/b", and errors such as an existing
    // folder are ignored.
    if (pos == p.size() || p[pos] == '/') ::mkdir(p.substr(0, pos).c_str(), 0755);
  }
}

void* LoadModule(const ostra_ustring& path) {
  // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here instead of at a
  // later call; RTLD_LOCAL keeps the library's symbols out of global lookup.
  return ::dlopen(Utf16ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FreeModule(void* module) {
  if (module) ::dlclose(module);
}

HostLookupFunction FindHostLookup() {
  // Only a library loaded into another program has a host to ask.
  Dl_info info{};
  // dladdr on one of this code's own functions finds the file that this code was loaded from.
  if (::dladdr(reinterpret_cast<void*>(&FindHostLookup), &info) == 0 || !info.dli_fname)
    return nullptr;
  // When that file is the executable itself, there is no host around this code.
  if (RealPath(info.dli_fname) == RealPath("/proc/self/exe")) return nullptr;
  // RTLD_DEFAULT searches the global scope, so the host's symbol is found only when it is
  // exported; otherwise the result is null.
  void* symbol = ::dlsym(RTLD_DEFAULT, "TSMainStringTableLookUp");
  return reinterpret_cast<HostLookupFunction>(symbol);
}

}  // namespace tsy::i18n::platform
