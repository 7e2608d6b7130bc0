#include "TextureUrls.h"

#include <cctype>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>

std::vector<std::string> ReferencedTextures(const std::string& output, std::size_t piece) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> urls;
  const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return urls;
  // Read in pieces: the document can be hundreds of megabytes. A url field
  // cut by the end of a piece is read again at the start of the next one.
  std::string buffer(std::max<std::size_t>(piece, 8), '\0');
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got <= 0) break;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    const bool last = static_cast<std::size_t>(got) < buffer.size();
    std::size_t resume = text.size() > 3 ? text.size() - 3 : text.size();  // "url" may straddle the cut
    // url "name" or url ["name" ...]: the first name of each field.
    for (std::size_t at = text.find("url"); at != std::string_view::npos; at = text.find("url", at)) {
      const std::size_t start = at;
      at = text.find_first_not_of(" \t\r\n[", at + 3);
      const std::size_t end = at == std::string_view::npos || text[at] != '"' ? at : text.find('"', at + 1);
      if (end == std::string_view::npos) {
        // Cut off by the end of the piece (or of the document).
        if (start > 0) resume = std::min(resume, start);
        break;
      }
      if (text[at] != '"') continue;
      const std::string_view url = text.substr(at + 1, end - at - 1);
      if (seen.insert(std::string(url)).second) urls.emplace_back(url);
      at = end + 1;
    }
    if (last) break;
    offset += static_cast<off_t>(resume);
  }
  ::close(fd);
  return urls;
}

bool NamesFile(std::string_view text, std::string_view name) {
  const auto inName = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
  };
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at == 0 || !inName(text[at - 1])) &&
        (after == text.size() || !(std::isalnum(static_cast<unsigned char>(text[after])) != 0 ||
                                   text[after] == '_' || text[after] == '-')))
      return true;
  }
  return false;
}
