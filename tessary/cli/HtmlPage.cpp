/*
 * Builds a self-contained HTML page that embeds a written document, its textures and the viewer
 * script. WriteHtmlPage reads and checks the script whole and prepares each texture: PNG, JPEG and
 * GIF go in as they are, other formats are converted to PNG. It then reads the document once to
 * count its escaped size, refusing before writing anything if the page would exceed the limit. A
 * second pass streams the document, the textures as base64 data URLs, and the script through
 * PageOutput into a replacing file. That file is committed only if nothing failed and the bytes
 * written equal the counted size. AppendScriptString serves both passes, counting only when given
 * no output.
 */
#include "HtmlPage.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/ReplacingFile.h"
#include "TextureImage.h"
#include "tessary/text/Translate.h"

namespace {

// Written out whenever this much is waiting.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// The page is kHead, title, kBody, the document as a script string, kTextures, the texture
// entries, kScript, the script and kEnd. The size counted in WriteHtmlPage adds up these same
// pieces.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>";
constexpr std::string_view kBody =
    "</title></head>\n"
    "<body>\n"
    "<noscript>This page shows a 3-D model and needs JavaScript.</noscript>\n"
    "<script>\n"
    "window.tsyDocument = \"";
constexpr std::string_view kTextures = "\";\nwindow.tsyTextures = {";
constexpr std::string_view kScript = "};\n</script>\n<script>\n";
constexpr std::string_view kEnd = "</script>\n</body></html>\n";

// What a byte takes in a script string: 0 for itself, else the kind of
// escape (see AppendScriptString).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  // With '<' escaped, a "</script" inside the document cannot close the script element.
  table['<'] = 'u';
  table[0x7F] = 'u';
  table[0xE2] = 'E';  // the lead byte of U+2028 and U+2029
  return table;
}();

// Used for the title, which goes into the head as HTML text.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The bytes at the end of `piece` that may begin a U+2028 or U+2029 cut by
// its end: they are escaped with the piece that follows.
std::size_t HeldBack(std::string_view piece) {
  // For example, a piece ending in E2 80 holds back 2 bytes, and one ending in E2 holds back 1.
  const std::size_t n = piece.size();
  if (n >= 1 && static_cast<unsigned char>(piece[n - 1]) == 0xE2) return 1;
  if (n >= 2 && static_cast<unsigned char>(piece[n - 2]) == 0xE2 && static_cast<unsigned char>(piece[n - 1]) == 0x80)
    return 2;
  return 0;
}

// Reads into the buffer after the `keep` bytes carried over, so got == 0 means the end of the
// file.
bool ReadPiece(int fd, std::string& buffer, std::size_t keep, std::size_t& got, int& error) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data() + keep, buffer.size() - keep);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    got = static_cast<std::size_t>(n);
    return true;
  }
}

// The page's bytes on their way to the file, written out in large pieces.
class PageOutput {
public:
  PageOutput(int fd, std::size_t piece) : fd(fd) { buffer.reserve(kFlushAt + piece * 6 + 64); }
  std::string& Buffer() { return buffer; }
  // Callers that append straight to Buffer() call Put({}) afterwards only to trigger this check.
  void Put(std::string_view text) {
    buffer += text;
    if (buffer.size() >= kFlushAt) Flush();
  }
  // False, with the reason in `error`, once a write has failed.
  bool Flush() {
    std::size_t at = 0;
    // After a failed write the rest is dropped, but `written` counts only what reached the file,
    // so the final size comparison also catches the failure.
    while (error == 0 && at < buffer.size()) {
      const ssize_t n = ::write(fd, buffer.data() + at, buffer.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      else at += static_cast<std::size_t>(n);
    }
    buffer.clear();
    written += at;
    return error == 0;
  }
  int error = 0;
  std::uint64_t written = 0;

private:
  int fd;
  std::string buffer;
};

// A texture as it goes into the page.
struct Embedded {
  std::string url;
  std::string path;
  const char* mime = "image/png";
  std::uint64_t bytes = 0;  // of the file, or of `converted`
  bool asIs = true;         // the file's bytes; else `converted`
  std::string converted;    // the image as PNG
};

void AppendToString(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Whether `url` names a file at or below the document's folder: a relative
// path with no "." or ".." step. Only such files go into the page.
bool InFolder(std::string_view url) {
  // For example, "tex/wood.png" passes, while "/a.png", "../a.png", "./a.png", "a//b.png" and "a/"
  // are refused, the last two for an empty step.
  if (url.empty() || url.front() == '/') return false;
  // `<=` lets the step after the last slash, or the only step, be checked too.
  for (std::size_t at = 0; at <= url.size();) {
    const std::size_t end = std::min(url.find('/', at), url.size());
    const std::string_view step = url.substr(at, end - at);
    if (step.empty() || step == "." || step == "..") return false;
    at = end + 1;
  }
  return true;
}

// How `path` goes into the page; false, with the reason, when it cannot.
bool Prepare(Embedded& texture, bool keepConverted, std::string& reason) {
  // O_NOFOLLOW refuses a symbolic link as the last component of the path.
  const int fd = ::open(texture.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat info {};
  std::array<std::uint8_t, 16> head{};
  ssize_t got = 0;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = _("not a regular file");
  } else {
    got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 0) reason = std::strerror(errno);
  }
  ::close(fd);
  if (!reason.empty()) return false;
  using tessary::image::ImageFormat;
  // `got` may be under 16 for a small file, and only the bytes read are passed on.
  const ImageFormat format = tessary::image::FormatFromBytes({head.data(), static_cast<std::size_t>(got)});
  if (format == ImageFormat::Png || format == ImageFormat::Jpeg || format == ImageFormat::Gif) {
    texture.mime = format == ImageFormat::Png ? "image/png" : format == ImageFormat::Jpeg ? "image/jpeg" : "image/gif";
    // The base64 size is counted from the file's size now. PutBase64 reads the file again later,
    // and a change in between shows up as a size mismatch at the end.
    texture.bytes = static_cast<std::uint64_t>(info.st_size);
    return true;
  }
  // A browser shows few other formats: they go in as PNG.
  tessary::image::Pixels pixels;
  if (!tessary::image::ReadImage(texture.path, pixels, reason)) return false;
  texture.asIs = false;
  if (stbi_write_png_to_func(&AppendToString, &texture.converted, pixels.width, pixels.height, 4,
                             pixels.rgba.data(), pixels.width * 4) == 0) {
    reason = _("cannot convert it to PNG");
    return false;
  }
  texture.bytes = texture.converted.size();
  // When the page is already over the limit, only the PNG's size is needed for the refusal that
  // must follow, so its bytes are dropped.
  if (!keepConverted) std::string().swap(texture.converted);
  return true;
}

// Reads the file at `path` in pieces and appends each to `out` as base64.
bool PutBase64(const std::string& path, PageOutput& out, std::string& buffer, const std::function<bool()>& cancelled,
               int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = errno;
    return false;
  }
  // Each piece but the last is a whole number of base64 groups.
  const std::size_t whole = buffer.size() / 3 * 3;
  bool ok = true;
  for (bool end = false; ok && !end;) {
    // A cancel ends the loop with ok still true; WriteHtmlPage notices the cancel afterwards.
    if (cancelled && cancelled()) break;
    std::size_t filled = 0;
    while (filled < whole) {
      const ssize_t n = ::read(fd, buffer.data() + filled, whole - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        ok = false;
      }
      // A read error or the end of the file stops filling, and the bytes already read are still
      // encoded.
      if (n <= 0) {
        end = true;
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    if (!ok) break;
    AppendBase64(std::string_view(buffer.data(), filled), out.Buffer());
    out.Put({});
  }
  ::close(fd);
  return ok;
}

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  // For example, 2500000 bytes show as "2.5" and 3000000 as "3".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  std::string shown = text;
  if (shown.ends_with(".0")) shown.resize(shown.size() - 2);
  return shown;
}

}  // namespace

std::string ViewerScriptPath() {
  char exe[PATH_MAX];
  // If realpath fails, the path starts empty and the result becomes "../share/tessary/tsyview.js".
  std::string path = ::realpath("/proc/self/exe", exe) != nullptr ? std::string(exe) : std::string();
  // From PREFIX/bin/tessary to PREFIX/share/tessary/tsyview.js.
  path = path.substr(0, path.find_last_of('/') + 1);
  // For example, /usr/bin/ finds its parent's slash at index 4, giving /usr/ and then
  // /usr/share/tessary/tsyview.js.
  const std::size_t parent = path.size() > 1 ? path.find_last_of('/', path.size() - 2) : std::string::npos;
  path = parent == std::string::npos ? path + "../" : path.substr(0, parent + 1);
  return path + "share/tessary/tsyview.js";
}

std::string PagePathFor(const std::string& output) {
  // With no slash, npos + 1 wraps to 0, so the whole output is the name.
  const std::size_t start = output.find_last_of('/') + 1;
  std::string name = output.substr(start);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::size_t end = name.size();
  // For example, "out/House.WRL.gz" gives "out/House.html" and "a.wrl" gives "a.html". A name that
  // is just ".wrl.gz" is not longer than 7, so only its last extension is dropped. A leading dot,
  // as in ".hidden", is not an extension.
  if (lower.size() > 7 && lower.ends_with(".wrl.gz")) {
    end -= 7;
  } else if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    end = dot;
  }
  return output.substr(0, start) + name.substr(0, end) + ".html";
}

std::string CheckPagePath(const std::string& model, const std::string& page) {
  struct stat modelInfo {}, pageInfo {};
  // The same device and inode catch a page that would overwrite the model under another spelling
  // or through a hard link.
  if (::stat(model.c_str(), &modelInfo) == 0 && ::stat(page.c_str(), &pageInfo) == 0 &&
      modelInfo.st_dev == pageInfo.st_dev && modelInfo.st_ino == pageInfo.st_ino)
    return Tr("the page path is the model file itself: %s", page);
  // lstat lets a symbolic link or a path that does not exist yet through; only other kinds of file
  // are refused.
  if (::lstat(page.c_str(), &pageInfo) == 0 && !S_ISREG(pageInfo.st_mode) && !S_ISLNK(pageInfo.st_mode))
    return S_ISDIR(pageInfo.st_mode) ? Tr("the page path is a folder: %s", page)
                                     : Tr("the page path is not a regular file: %s", page);
  return {};
}

std::size_t AppendScriptString(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t size = 0;
  std::size_t plain = 0;  // where the bytes not yet appended begin
  // Appends the run of unescaped bytes from `plain` up to `upTo`, or only counts it.
  const auto flush = [&](std::size_t upTo) {
    if (out != nullptr) out->append(text.data() + plain, upTo - plain);
    size += upTo - plain;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char kind = kEscapes[c];
    if (kind == 0) continue;
    char escape[6] = {'\\', kind, 0, 0, 0, 0};
    std::size_t length = 2;
    std::size_t consumed = 1;
    if (kind == 'E') {
      // U+2028 and U+2029 end a line in older scripts' strings.
      if (i + 2 >= text.size() || static_cast<unsigned char>(text[i + 1]) != 0x80 ||
          (static_cast<unsigned char>(text[i + 2]) & 0xFE) != 0xA8)
        continue;
      std::memcpy(escape + 1, text[i + 2] == '\xA8' ? "u2028" : "u2029", 5);
      length = 6;
      consumed = 3;
    } else if (kind == 'u') {
      std::memcpy(escape + 1, "u00", 3);
      escape[4] = kHex[c >> 4];
      escape[5] = kHex[c & 15];
      length = 6;
    }
    flush(i);
    if (out != nullptr) out->append(escape, length);
    size += length;
    // Skips the rest of a three-byte sequence.
    i += consumed - 1;
    plain = i + 1;
  }
  flush(text.size());
  return size;
}

void AppendBase64(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  // The output is grown first and then filled in place. One leftover byte gives two digits and
  // "=="; two leftover bytes give three digits and "=".
  out.resize(start + Base64Size(bytes.size()));
  char* to = out.data() + start;
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, to += 4) {
    const std::uint32_t group = (std::uint32_t{from[i]} << 16) | (std::uint32_t{from[i + 1]} << 8) | from[i + 2];
    to[0] = kDigits[group >> 18];
    to[1] = kDigits[(group >> 12) & 63];
    to[2] = kDigits[(group >> 6) & 63];
    to[3] = kDigits[group & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t group = (std::uint32_t{from[i]} << 16) | (two ? std::uint32_t{from[i + 1]} << 8 : 0);
    to[0] = kDigits[group >> 18];
    to[1] = kDigits[(group >> 12) & 63];
    to[2] = two ? kDigits[(group >> 6) & 63] : '=';
    to[3] = '=';
  }
}

PageOutcome WriteHtmlPage(const PageRequest& request, const std::string& page) {
  PageOutcome outcome;
  // Records the reason and returns the outcome, keeping any warnings gathered so far.
  const auto refuse = [&](std::string why) {
    outcome.problem = std::move(why);
    return outcome;
  };

  // The viewer script, whole: it is small, and checked before it goes in.
  std::string script;
  {
    const int fd = ::open(request.script.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing script gets its own message; any other open error is reported below.
    if (fd < 0 && errno == ENOENT)
      return refuse(Tr("no page %s was written: the viewer script is not installed: %s", page, request.script));
    int error = fd < 0 ? errno : 0;
    struct stat info {};
    if (error == 0 && ::fstat(fd, &info) != 0) error = errno;
    // Anything that is not a regular file is reported as EISDIR.
    if (error == 0 && !S_ISREG(info.st_mode)) error = EISDIR;
    // A script over the limit on its own is refused before it is read.
    if (error == 0 && static_cast<std::uint64_t>(info.st_size) > request.limit) {
      ::close(fd);
      return refuse(Tr("no page %s was written: it would take %s MB, more than the %s MB a browser opens well", page,
                       Megabytes(static_cast<std::uint64_t>(info.st_size)), Megabytes(request.limit)));
    }
    if (error == 0) script.resize(static_cast<std::size_t>(info.st_size));
    for (std::size_t at = 0; error == 0 && at < script.size();) {
      const ssize_t n = ::pread(fd, script.data() + at, script.size() - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      // Reaching the end before the size fstat gave means the file shrank, which is reported as
      // EIO.
      if (n <= 0) error = n < 0 ? errno : EIO;
      else at += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (error != 0)
      return refuse(Tr("no page %s was written: cannot read the viewer script %s: %s", page, request.script,
                       std::strerror(error)));
    // Makes the closing tag in kEnd start a line of its own.
    if (!script.empty() && script.back() != '\n') script += '\n';
    std::string lower = script;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // HTML ends a script element at "</script" in any letter case, so the search is made on a
    // lowercased copy.
    if (lower.find("</script") != std::string::npos)
      return refuse(Tr("no page %s was written: the viewer script %s holds \"</script\", which would end it early",
                       page, request.script));
  }

  // The textures, in the order the document names them.
  std::vector<Embedded> textures;
  std::uint64_t size = kHead.size() + kBody.size() + kTextures.size() + kScript.size() + script.size() + kEnd.size();
  const std::string title = HtmlEscaped(request.title);
  size += title.size();
  for (const std::string& url : request.urls) {
    Embedded texture;
    texture.url = url;
    texture.path = request.folder + "/" + url;
    std::string reason;
    if (!InFolder(url)) {
      outcome.warnings.push_back(
          Tr("the texture %s is left out of the page: it is not a file in the document's folder", url));
      continue;
    }
    // Keeps a converted PNG only while the page so far is within the limit.
    if (!Prepare(texture, size <= request.limit, reason)) {
      outcome.warnings.push_back(Tr("the texture %s is left out of the page: %s", texture.path, reason));
      continue;
    }
    // , "URL": "data:MIME;base64,DATA"
    size += (textures.empty() ? 0 : 2) + 1 + AppendScriptString(url, nullptr) + 4 + 5 + std::strlen(texture.mime) +
            8 + Base64Size(texture.bytes) + 1;
    textures.push_back(std::move(texture));
  }

  // The document, escaped: its size counted in a first reading.
  const int documentFd = ::open(request.document.c_str(), O_RDONLY | O_CLOEXEC);
  if (documentFd < 0)
    return refuse(Tr("no page %s was written: cannot read the written document: %s", page, std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeDocument{documentFd};
  // Two bytes more than a piece: the start of a U+2028 held back from the
  // piece before. At least three, for a whole base64 group.
  std::string buffer(std::max<std::size_t>(request.piece, 1) + 2, '\0');
  int readError = 0;
  for (std::size_t kept = 0, got = 0;;) {
    if (!ReadPiece(documentFd, buffer, kept, got, readError)) break;
    const std::string_view text(buffer.data(), kept + got);
    // At the end of the file (got == 0) nothing is held, so the carried bytes are escaped as they
    // are.
    const std::size_t hold = got == 0 ? 0 : HeldBack(text);
    size += AppendScriptString(text.substr(0, text.size() - hold), nullptr);
    if (got == 0) break;
    std::memmove(buffer.data(), text.data() + text.size() - hold, hold);
    kept = hold;
  }
  if (readError != 0)
    return refuse(Tr("no page %s was written: cannot read the written document: %s", page, std::strerror(readError)));
  // The counted size is reported even when the page is refused for it.
  outcome.size = size;
  if (size > request.limit)
    return refuse(Tr("no page %s was written: it would take %s MB, more than the %s MB a browser opens well", page,
                     Megabytes(size), Megabytes(request.limit)));

  // Every return before Commit at the end leaves this file uncommitted.
  ostra::utils::CReplacingFile file;
  if (!file.Create(page))
    return refuse(Tr("cannot write the page %s: %s; no page was written", page, std::strerror(errno)));
  PageOutput out(file.Descriptor(), buffer.size());
  // A failed rewind skips the document loop and is reported after the file is flushed.
  if (::lseek(documentFd, 0, SEEK_SET) != 0) readError = errno;
  out.Put(kHead);
  out.Put(title);
  out.Put(kBody);
  for (std::size_t kept = 0, got = 0; readError == 0;) {
    // A cancel is checked before each piece; the refusal comes after the final flush.
    if (request.cancelled && request.cancelled()) break;
    if (!ReadPiece(documentFd, buffer, kept, got, readError)) break;
    const std::string_view text(buffer.data(), kept + got);
    const std::size_t hold = got == 0 ? 0 : HeldBack(text);
    AppendScriptString(text.substr(0, text.size() - hold), &out.Buffer());
    out.Put({});
    if (got == 0) break;
    std::memmove(buffer.data(), text.data() + text.size() - hold, hold);
    kept = hold;
  }
  out.Put(kTextures);
  int textureError = 0;
  std::string unread;  // the texture that could not be read again
  // Written in the same order, and with the same pieces, as they were counted.
  for (const Embedded& texture : textures) {
    if (&texture != &textures.front()) out.Put(", ");
    out.Put("\"");
    AppendScriptString(texture.url, &out.Buffer());
    out.Put("\": \"data:");
    out.Put(texture.mime);
    out.Put(";base64,");
    if (texture.asIs) {
      // A texture that cannot be read again stops the remaining textures; the page is refused
      // below.
      if (!PutBase64(texture.path, out, buffer, request.cancelled, textureError)) {
        unread = texture.path;
        break;
      }
    } else {
      // A converted image whose bytes were dropped only happens when the size is over the limit,
      // and that was refused before this point.
      AppendBase64(texture.converted, out.Buffer());
    }
    out.Put("\"");
  }
  out.Put(kScript);
  out.Put(script);
  out.Put(kEnd);
  out.Flush();
  if (request.cancelled && request.cancelled()) {
    outcome.cancelled = true;
    return refuse("cancelled");
  }
  if (readError != 0)
    return refuse(Tr("cannot write the page %s: %s; no page was written", page,
                     Tr("cannot read the written document: %s", std::strerror(readError))));
  if (textureError != 0)
    return refuse(Tr("cannot write the page %s: %s; no page was written", page,
                     Tr("cannot read the texture %s: %s", unread, std::strerror(textureError))));
  if (out.error != 0)
    return refuse(Tr("cannot write the page %s: %s; no page was written", page, std::strerror(out.error)));
  // Any difference from the counted size means a document or texture changed between the two
  // passes.
  if (out.written != size)
    return refuse(Tr("cannot write the page %s: %s; no page was written", page,
                     _("its files changed while it was written")));
  if (!file.Commit())
    return refuse(Tr("cannot write the page %s: %s; no page was written", page, std::strerror(errno)));
  outcome.written = true;
  return outcome;
}
