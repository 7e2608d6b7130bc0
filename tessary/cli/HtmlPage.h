// The web page beside an export: one HTML file that holds the document, its
// texture images as data URLs and the viewer script, so that a browser shows
// the model from the file system with nothing else installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The largest page written, in bytes (100 MB): a browser given more takes
// long to open it, or gives up.
inline constexpr std::uint64_t kMaxPageBytes = 100'000'000;

// The viewer script the program installs: ../share/tessary/tsyview.js from
// the folder the program is in.
std::string ViewerScriptPath();

// The page of the document at `output`: the same folder and name, with
// ".html" in place of the extension (.wrl, .vrml, .wrz or .wrl.gz).
std::string PagePathFor(const std::string& output);

// What stands in the way of a page at `page`, for the export of `model`: the
// model itself there (under any of its names), or a folder or other node
// that is not a regular file or a link. Empty when the page may be written.
std::string CheckPagePath(const std::string& model, const std::string& page);

// Appends `text` to `out` as the inside of a JavaScript string literal that
// no HTML parser ends early: backslash, quote and control characters
// escaped, every "<" as \u003c, U+2028 and U+2029 as escapes; other bytes,
// UTF-8 included, as they are. `out` may be null. Returns the number of
// bytes appended (or that would be).
std::size_t AppendScriptString(std::string_view text, std::string* out);

// Appends the base64 form of `bytes` to `out`, padded with "=".
void AppendBase64(std::string_view bytes, std::string& out);

// The length of the base64 form of `bytes` bytes.
constexpr std::uint64_t Base64Size(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

struct PageRequest {
  std::string document;           // the written document, plain text
  std::string title;              // the document's file name, as the page's title
  std::vector<std::string> urls;  // the texture urls the document names, as they stand in it
  std::string folder;             // where a relative url's file is
  std::string script;             // the viewer script
  std::uint64_t limit = kMaxPageBytes;
  std::function<bool()> cancelled;  // asked between pieces
  std::size_t piece = std::size_t{3} << 20;  // bytes read at a time
};

struct PageOutcome {
  bool written = false;
  bool cancelled = false;
  std::string problem;                // why no page was written (translated), naming the file
  std::vector<std::string> warnings;  // textures left out of the page (translated)
  std::uint64_t size = 0;             // the page's size in bytes, as worked out before writing
};

// Writes the page of `request` at `page`, by way of a new file in its
// folder renamed over it (a link there is replaced, never written through;
// a folder or other node there is left alone). Its size is worked out
// first: a page above the limit is not written. PNG, JPEG and GIF textures
// go in as they are, other formats as PNG; a texture that cannot be read is
// left out, with a warning. The document is read and escaped in pieces.
// Nothing is left behind when no page is written.
PageOutcome WriteHtmlPage(const PageRequest& request, const std::string& page);
