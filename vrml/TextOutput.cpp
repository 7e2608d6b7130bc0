#include "vrml/TextOutput.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "vrml/NumberFormat.h"

namespace vrml {

namespace {

// The longest text of PutVector's three numbers and two spaces, and of an
// integer.
constexpr std::size_t kVectorCapacity = 3 * kNumberCapacity + 2;
constexpr std::size_t kIntegerCapacity = 24;

}  // namespace

CTextOutput::~CTextOutput() { Close(); }

bool CTextOutput::Open(const char* utf8Path) {
  if (file != nullptr || utf8Path == nullptr || *utf8Path == '\0') return false;
  // An existing file is written over in place and cut to its new length at
  // Close, rather than emptied first: some file systems (ext4) write the whole
  // content of a file emptied and written again out to the disk when it is
  // closed, a second or so for a large document. Same file, same links and
  // permissions either way. Anything but a regular file is opened as usual.
  std::FILE* f = nullptr;
  std::error_code error;
  overwrite.clear();
  if (std::filesystem::is_regular_file(utf8Path, error)) {
    f = std::fopen(utf8Path, "r+b");
    if (f != nullptr) {
      try {
        overwrite = utf8Path;
      } catch (...) {
        std::fclose(f);
        return false;
      }
    }
  }
  if (f == nullptr) f = std::fopen(utf8Path, "wb");
  if (f == nullptr) return false;
  // Our own buffer does the batching; the stream's would only copy twice.
  std::setvbuf(f, nullptr, _IONBF, 0);
  // Everything the document needs is set up here, so that writing it never
  // touches the heap.
  try {
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kCapacity);
  } catch (...) {
    std::fclose(f);
    return false;
  }
  file = f;
  used = 0;
  failed = false;
  written = 0;
  return true;
}

bool CTextOutput::Close() {
  if (file == nullptr) return false;
  Flush();
  if (std::fclose(file) != 0) failed = true;
  file = nullptr;
  if (!overwrite.empty()) {
    // What is left of the earlier content beyond the new end goes.
    std::error_code error;
    std::filesystem::resize_file(overwrite, written, error);
    if (error) failed = true;
    overwrite.clear();
  }
  return !failed;
}

void CTextOutput::Write(const char* data, std::size_t size) {
  if (failed) return;  // after a failure, later output is dropped
  written += size;
  if (std::fwrite(data, 1, size, file) != size) failed = true;
}

void CTextOutput::Flush() {
  Write(buffer.get(), used);
  used = 0;
}

void CTextOutput::PutLong(std::string_view text) {
  // What fills the buffer goes with it; text as long as a whole buffer goes
  // straight to the file.
  const std::size_t part = kCapacity - used;
  Append(text.substr(0, part));
  text.remove_prefix(part);
  Flush();
  if (text.size() >= kCapacity) {
    Write(text.data(), text.size());
  } else {
    Append(text);
  }
}

void CTextOutput::PutFixed(double value, int precision) {
  if (file == nullptr) return;
  used += FixedToChars(Room(kNumberCapacity), value, precision);
}

void CTextOutput::PutNumber(double value, int precision) {
  if (file == nullptr) return;
  used += TrimmedToChars(Room(kNumberCapacity), value, precision);
}

void CTextOutput::PutVector(double x, double y, double z, std::string_view after) {
  if (file == nullptr) return;
  char* const start = Room(kVectorCapacity);
  char* at = start;
  at += TrimmedToChars(at, x, 3);
  *at++ = ' ';
  at += TrimmedToChars(at, y, 3);
  *at++ = ' ';
  at += TrimmedToChars(at, z, 3);
  used += static_cast<std::size_t>(at - start);
  Put(after);
}

void CTextOutput::PutInteger(long long value) {
  if (file == nullptr) return;
  char* const start = Room(kIntegerCapacity);
  used += static_cast<std::size_t>(std::to_chars(start, start + kIntegerCapacity, value).ptr - start);
}

void CTextOutput::PutEscaped(std::string_view text) {
  if (file == nullptr) return;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\\') {
      Put(text.substr(start, i - start));
      Put('\\');
      start = i;
    }
  }
  Put(text.substr(start));
}

}  // namespace vrml
