// The preference store behind ostra::prefs::Get: an INI-like UTF-8 file.
//
// File format, one entry per line:
//   # comment            (also "; comment"; blank lines are allowed)
//   [Section name]
//   key=value
// Keys, values and section names escape "\\" "\n" "\r" "\t"; keys also escape
// "=", and a leading "[", "#" or ";" ("\=", "\[", ...); section names escape
// "]". Any other line, an unknown escape, a key outside a section, a zero byte
// or text that is not UTF-8 makes the whole file corrupt.
#include "tessary/prefs/Preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <optional>
#include <string_view>
#include <system_error>

#include "support/UString.h"
#include "tessary/text/Translate.h"

namespace ostra::prefs {
namespace {

// A value and the line of the file it was read from (0: set in this session).
struct Entry {
  std::string value;
  std::size_t line = 0;
};
using Section = std::map<std::string, Entry, std::less<>>;
using Sections = std::map<std::string, Section, std::less<>>;

// A variable that is unset and one that is set but empty both give an empty string, so callers
// treat an empty variable as unset.
std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The first source that applies wins. TESSARY_CONFIG_HOME=/t gives /t/preferences.ini with no
// tessary subfolder. A relative XDG_CONFIG_HOME such as "cfg" is passed over for
// $HOME/.config/tessary/preferences.ini. When HOME is empty, the home folder comes from the
// password database.
std::string ResolveStorePath() {
  std::string dir = EnvOrEmpty("TESSARY_CONFIG_HOME");
  if (!dir.empty()) return dir + "/preferences.ini";
  dir = EnvOrEmpty("XDG_CONFIG_HOME");
  if (dir.empty() || dir[0] != '/') {  // relative XDG paths are to be ignored
    std::string home = EnvOrEmpty("HOME");
    if (home.empty()) {
      if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    dir = home + "/.config";
  }
  return dir + "/tessary/preferences.ini";
}

// Backslash, newline, CR and tab are escaped in all three kinds of text. Keys also escape every
// '=' so Parse splits at the right one, and a first '[', '#' or ';' so the line is not read as a
// header or comment. For example, key "#a=b" becomes "\#a\=b". Section names escape ']' so the
// closing scan does not stop early.
void AppendEscaped(std::string_view text, bool isKey, bool isSection, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if ((isKey && (c == '=' || (i == 0 && (c == '[' || c == '#' || c == ';')))) ||
        (isSection && c == ']'))
      out += '\\';
    out += c;
  }
}

// Undoes AppendEscaped; nullopt on an unknown or unfinished escape.
std::optional<std::string> Unescape(std::string_view text) {
  // Unescape accepts every escape AppendEscaped can write in any field. A lone backslash at the
  // end returns nullopt through the check below. For example, "a\=b" becomes "a=b".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '=': case '[': case ']': case '#': case ';': out += text[i]; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// Parses the file's text into `sections`; on failure returns the reason.
std::optional<std::string> Parse(std::string_view text, Sections& sections) {
  // A failure can return with sections partly filled. ReadFromDisk then calls Protect, which
  // clears them.
  sections.clear();
  if (text.find('\0') != std::string_view::npos) return std::string(_("it holds a zero byte"));
  // Empty text is exempt because it converts to an empty result too. For any other text, an empty
  // conversion is taken to mean the text is not UTF-8.
  if (!text.empty() && utils::Utf8ToUtf16(text).empty())
    return std::string(_("it is not UTF-8 text"));
  Section* current = nullptr;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    // The text is split on '\n' and a trailing '\r' is removed, so CRLF files read the same. A
    // final line without a newline is still parsed, and a trailing newline adds no extra line.
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    const auto fail = [&](const char* what) {
      return Tr("line %s: %s", lineNo, what);
    };
    // Blank lines and comments may be indented with spaces or tabs. A section header, however, is
    // recognised only when '[' is in column 0.
    if (first == std::string_view::npos || line[first] == '#' || line[first] == ';') continue;
    if (line[0] == '[') {
      std::size_t closing = 1;
      while (closing < line.size() && line[closing] != ']') closing += line[closing] == '\\' ? 2 : 1;
      if (closing + 1 != line.size()) return fail(_("a section name must end in ']'"));
      auto name = Unescape(line.substr(1, closing - 1));
      if (!name) return fail(_("unknown escape in a section name"));
      // Taking the section by operator[] creates it even if no keys follow. A repeated header
      // reopens the same section.
      current = &sections[*name];
      continue;
    }
    // The key ends at the first "=" that is not escaped.
    std::size_t eq = std::string_view::npos;
    // The ++i skips the escaped character, so "\=" never ends the key.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '=') {
        eq = i;
        break;
      }
    }
    if (eq == std::string_view::npos) return fail(_("expected 'key=value', '[section]' or a comment"));
    if (!current) return fail(_("a value stands before the first [section]"));
    // Keys and values are kept exactly as written, spaces included: " a = b" gives the key " a "
    // and the value " b". A repeated key takes the later value and its line number.
    auto key = Unescape(line.substr(0, eq));
    auto value = Unescape(line.substr(eq + 1));
    if (!key || !value) return fail(_("unknown escape"));
    (*current)[std::move(*key)] = Entry{std::move(*value), lineNo};
  }
  return std::nullopt;
}

// Sections and keys come out in std::map byte order under one fixed header comment. Comments and
// the layout of a hand-edited file are therefore not kept. An empty section is still written as a
// header.
std::string Format(const Sections& sections) {
  std::string out = "# Tessary preferences, written by the application.\n";
  for (const auto& [name, section] : sections) {
    out += "\n[";
    AppendEscaped(name, false, true, out);
    out += "]\n";
    for (const auto& [key, entry] : section) {
      AppendEscaped(key, true, false, out);
      out += '=';
      AppendEscaped(entry.value, false, false, out);
      out += '\n';
    }
  }
  return out;
}

// kMissing is separate from kFailed so an absent file reads as empty without protecting the store.
enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  // Not blocking in the open: a FIFO without a writer would wait for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR (a file standing where a folder of the path should be) counts as missing too.
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::kMissing;
    error = std::strerror(errno);
    return ReadResult::kFailed;
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  // Only regular files are read. The message is chosen by the file's type, checked in this order.
  if (!known || !S_ISREG(info.st_mode)) {
    error = !known                    ? std::strerror(errno)
            : S_ISDIR(info.st_mode)   ? _("it is a folder, not a regular file")
            : S_ISFIFO(info.st_mode)  ? _("it is a FIFO (named pipe), not a regular file")
            : S_ISSOCK(info.st_mode)  ? _("it is a socket, not a regular file")
            : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? _("it is a device, not a regular file")
                                                             : _("it is not a regular file");
    ::close(fd);
    return ReadResult::kFailed;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      return ReadResult::kFailed;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadResult::kRead;
}

// Creates every missing folder of `dir` (mode 0700, as for a config folder).
bool MakeFolders(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// write may write fewer bytes than asked, so the loop continues from where it stopped. It retries
// on EINTR.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `text` to `path` through a temporary file renamed over it.
bool WriteAtomically(const std::string& path, std::string_view text, std::string& error) {
  // For a bare file name, dir is empty: MakeFolders accepts it and the temporary file is made in
  // the current folder.
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!MakeFolders(dir)) {
    error = Tr("cannot write %s: cannot create its folder %s: %s", path, dir, std::strerror(errno));
    return false;
  }
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the X's with a unique suffix and creates the file, so the rename stays within
  // one folder.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = Tr("cannot write %s: cannot create a temporary file beside it: %s", path, std::strerror(errno));
    return false;
  }
  // fsync runs before the rename so the new contents are on disk before the name points to them.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // errno is saved here because close could overwrite the errno of a failed write or fsync.
  const int savedErrno = errno;
  ok = (::close(fd) == 0) && ok;
  // After any failure the temporary file is removed and the original file stays untouched.
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  error = Tr("cannot write %s: %s", path, std::strerror(ok ? errno : savedErrno));
  ::unlink(temp.c_str());
  return false;
}

// The spellings of a bool a person may write in the file, in any case.
std::optional<bool> ParseBool(std::string_view text) {
  // Each byte is lowercased and compared to lowercase words: "YES" reads as true, while "y" or "
  // true" gives nullopt.
  const auto is = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
  };
  if (is("true") || is("1") || is("yes") || is("on")) return true;
  if (is("false") || is("0") || is("no") || is("off")) return false;
  return std::nullopt;
}

// This counter is bumped by every failed Flush, including protected ones and those inside Set*,
// RemoveKey and RemoveSection.
unsigned failedSaves = 0;

class CPreferenceStore final : public IPreferences {
public:
  CPreferenceStore() { Reload(); }

  std::string GetStorePath() const override { return path; }

  // Every flag is reset before the reread, so a file that was protected becomes writable again if
  // it now parses, and warnings may repeat.
  bool Reload() override {
    path = ResolveStorePath();
    protectedFile = false;
    unsaved = false;
    reported = false;
    lastError.clear();
    warned.clear();
    return ReadFromDisk();
  }

  // A protected store returns without touching the file. Report is not called on this path because
  // Protect already printed the reason.
  bool Flush() override {
    if (protectedFile) {
      ++failedSaves;
      lastError = protectReason;
      return false;
    }
    std::string error;
    if (!WriteAtomically(path, Format(sections), error)) {
      ++failedSaves;
      lastError = error;
      // unsaved stops Refresh from rereading the file, so values that failed to save stay in
      // memory and are all written by the next Flush.
      unsaved = true;
      Report();
      return false;
    }
    unsaved = false;
    lastError.clear();
    return true;
  }

  std::string GetLastError() const override { return lastError; }

  // The getters do not call Refresh. They read memory as of the last read or change, so they miss
  // what another process has written since.
  bool HasKey(const ostra_ustring& section, const ostra_ustring& key) const override {
    return Find(section, key) != nullptr;
  }

  bool RemoveKey(const ostra_ustring& section, const ostra_ustring& key) override {
    // Refresh comes first so the removal applies to the file's current contents. The Flush result
    // is ignored, and true still means the key existed.
    Refresh();
    const auto s = sections.find(utils::Utf16ToUtf8(section));
    if (s == sections.end() || s->second.erase(utils::Utf16ToUtf8(key)) == 0) return false;
    Flush();
    return true;
  }

  bool RemoveSection(const ostra_ustring& section) override {
    Refresh();
    if (sections.erase(utils::Utf16ToUtf8(section)) == 0) return false;
    Flush();
    return true;
  }

  ostra_ustring GetString(const ostra_ustring& section, const ostra_ustring& key,
                          const ostra_ustring& fallback) const override {
    const Entry* v = Find(section, key);
    return v ? utils::Utf8ToUtf16(v->value) : fallback;
  }
  void SetString(const ostra_ustring& section, const ostra_ustring& key,
                 const ostra_ustring& value) override {
    Store(section, key, utils::Utf16ToUtf8(value));
  }

  std::int32_t GetInt(const ostra_ustring& section, const ostra_ustring& key,
                      std::int32_t fallback) const override {
    return ParseNumber(section, key, N_("a whole number"), fallback);
  }
  void SetInt(const ostra_ustring& section, const ostra_ustring& key, std::int32_t value) override {
    Store(section, key, std::to_string(value));
  }

  double GetDouble(const ostra_ustring& section, const ostra_ustring& key,
                   double fallback) const override {
    return ParseNumber(section, key, N_("a number"), fallback);
  }
  void SetDouble(const ostra_ustring& section, const ostra_ustring& key, double value) override {
    char buf[64];
    // to_chars gives the shortest text that reads back to the same double. 64 bytes is more than
    // that can need.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    Store(section, key, std::string(buf, r.ptr));
  }

  bool GetBool(const ostra_ustring& section, const ostra_ustring& key,
               bool fallback) const override {
    const Entry* v = Find(section, key);
    if (!v) return fallback;
    if (const std::optional<bool> value = ParseBool(v->value)) return *value;
    Warn(section, key, *v, N_("true or false (or yes/no, on/off, 1/0)"), fallback ? "true" : "false");
    return fallback;
  }
  void SetBool(const ostra_ustring& section, const ostra_ustring& key, bool value) override {
    Store(section, key, value ? "true" : "false");
  }

private:
  // The whole value must parse: "12px", " 12" and "+12" give the fallback, and so does an int out
  // of range. For an int, "4.5" stops at "." and falls back too. The fallback is printed as text
  // for the warning.
  template <class T>
  T ParseNumber(const ostra_ustring& section, const ostra_ustring& key, const char* expected,
                T fallback) const {
    const Entry* v = Find(section, key);
    if (!v) return fallback;
    T out{};
    const std::string& text = v->value;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return out;
    char shown[32];
    auto end = std::to_chars(shown, shown + sizeof shown, fallback).ptr;
    Warn(section, key, *v, expected, std::string(shown, end));
    return fallback;
  }

  // Says once per key, on stderr, that a stored value cannot be read as
  // what is asked of it (`expected`, in English) and that the default is
  // used instead.
  void Warn(const ostra_ustring& section, const ostra_ustring& key, const Entry& entry,
            const char* expected, const std::string& fallback) const {
    std::string where = utils::Utf16ToUtf8(section) + "\n" + utils::Utf16ToUtf8(key);
    // The warned set is keyed by section and key, so each key warns at most once until Reload
    // clears the set.
    if (!warned.insert(std::move(where)).second) return;
    const std::string assignment = utils::Utf16ToUtf8(key) + "=" + entry.value;
    const std::string text =
        entry.line > 0
            ? Tr("warning: the preferences file %s, line %s: %s is not %s; the default (%s) is used", path,
                 entry.line, assignment, _(expected), fallback)
            : Tr("warning: the preferences file %s: %s is not %s; the default (%s) is used", path, assignment,
                 _(expected), fallback);
    std::fprintf(stderr, "tessary: %s\n", text.c_str());
  }

  const Entry* Find(const ostra_ustring& section, const ostra_ustring& key) const {
    const auto s = sections.find(utils::Utf16ToUtf8(section));
    if (s == sections.end()) return nullptr;
    const auto k = s->second.find(utils::Utf16ToUtf8(key));
    return k == s->second.end() ? nullptr : &k->second;
  }

  // Picks up what another process wrote since we last read, unless the file
  // is already known to be bad or holds less than this session set (a failed
  // write): then the values of this session are kept.
  void Refresh() {
    // Only mutations call Refresh, and in turn every mutating call flushes afterwards.
    if (!protectedFile && !unsaved) ReadFromDisk();
  }

  void Store(const ostra_ustring& section, const ostra_ustring& key, std::string value) {
    Refresh();
    sections[utils::Utf16ToUtf8(section)][utils::Utf16ToUtf8(key)] = Entry{std::move(value), 0};
    Flush();
  }

  bool ReadFromDisk() {
    std::string text;
    std::string error;
    switch (ReadWholeFile(path, text, error)) {
      case ReadResult::kMissing:
        // A missing file is a normal first run: the store reads as empty, stays writable and
        // returns true.
        sections.clear();
        return true;
      case ReadResult::kFailed:
        Protect(Tr("the preferences file %s cannot be read (%s); it is left unchanged and settings are kept "
                   "for this session only",
                   path, error));
        return false;
      case ReadResult::kRead:
        break;
    }
    if (auto reason = Parse(text, sections)) {
      Protect(Tr("the preferences file %s is not a valid preferences file (%s); it is left unchanged and "
                 "settings are kept for this session only",
                 path, *reason));
      return false;
    }
    return true;
  }

  // Keeps the file as it is, for the reason `message` gives (whole).
  void Protect(const std::string& message) {
    // The store starts empty and refuses every write until Reload, which leaves the unreadable
    // file as it was.
    sections.clear();
    protectedFile = true;
    protectReason = message;
    lastError = protectReason;
    Report();
  }

  void Report() {
    // reported limits stderr to one message per Reload, whether the message comes from Protect or
    // from a failed write.
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "tessary: %s\n", lastError.c_str());
  }

  std::string path;
  Sections sections;
  bool protectedFile = false;
  bool unsaved = false;  // the last write failed: memory is ahead of the file
  bool reported = false;
  std::string protectReason;
  std::string lastError;
  mutable std::set<std::string> warned;  // section and key of each value warned about
};

}  // namespace

unsigned FailedSaves() { return failedSaves; }

IPreferences& Get() {
  // Constructed, and its file read, on the first call. C++ guarantees this static is initialised
  // once.
  static CPreferenceStore store;
  return store;
}

}  // namespace ostra::prefs
