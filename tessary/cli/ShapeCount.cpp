#include "ShapeCount.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

std::size_t CountShapes(const std::string& output, std::size_t atMost, std::size_t piece) {
  constexpr std::string_view kShape = "\nShape {";
  constexpr std::size_t kCarry = kShape.size() - 1;
  const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Each piece is read behind the last kCarry bytes of the one before (at
  // first a newline, the start of the first line): a match cut by the end of
  // a piece is found whole in the next, and none fits in the carried bytes
  // alone, so none is counted twice.
  std::string buffer(kCarry + std::max<std::size_t>(piece, 1), '\0');
  std::size_t carried = 1;
  buffer[0] = '\n';
  std::size_t count = 0;
  off_t offset = 0;
  while (count < atMost) {
    const ssize_t got = ::pread(fd, buffer.data() + carried, buffer.size() - carried, offset);
    if (got <= 0) break;
    offset += got;
    const std::string_view text(buffer.data(), carried + static_cast<std::size_t>(got));
    for (std::size_t at = text.find(kShape); at != std::string_view::npos && count < atMost;
         at = text.find(kShape, at + 1)) {
      ++count;
    }
    carried = std::min(kCarry, text.size());
    std::memmove(buffer.data(), text.data() + text.size() - carried, carried);
  }
  ::close(fd);
  return count;
}
