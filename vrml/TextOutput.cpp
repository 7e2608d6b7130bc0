#include "vrml/TextOutput.h"

#include <charconv>
#include <cstring>

#include "vrml/NumberFormat.h"

namespace vrml {

CTextOutput::~CTextOutput() { Close(); }

bool CTextOutput::Open(const char* utf8Path) {
  if (file != nullptr || utf8Path == nullptr || *utf8Path == '\0') return false;
  std::FILE* f = std::fopen(utf8Path, "wb");
  if (f == nullptr) return false;
  // Our own buffer does the batching; the stream's would only copy twice.
  std::setvbuf(f, nullptr, _IONBF, 0);
  if (!buffer) buffer = std::make_unique<char[]>(kCapacity);
  file = f;
  used = 0;
  failed = false;
  return true;
}

bool CTextOutput::Close() {
  if (file == nullptr) return false;
  Flush();
  if (std::fclose(file) != 0) failed = true;
  file = nullptr;
  used = 0;
  return !failed;
}

void CTextOutput::Flush() {
  if (used != 0 && !failed && std::fwrite(buffer.get(), 1, used, file) != used) failed = true;
  used = 0;
}

void CTextOutput::Put(std::string_view text) {
  if (file == nullptr) return;
  if (text.size() <= kCapacity - used) {
    std::memcpy(buffer.get() + used, text.data(), text.size());
    used += text.size();
    return;
  }
  Flush();
  if (text.size() < kCapacity) {
    std::memcpy(buffer.get(), text.data(), text.size());
    used = text.size();
  } else if (!failed && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    failed = true;
  }
}

void CTextOutput::PutFixed(double value, int precision) {
  if (file == nullptr) return;
  char* out = Reserve(kNumberCapacity);
  used += FixedToChars(out, value, precision);
}

void CTextOutput::PutNumber(double value, int precision) {
  if (file == nullptr) return;
  char* out = Reserve(kNumberCapacity);
  used += TrimmedToChars(out, value, precision);
}

void CTextOutput::PutVector(double x, double y, double z) {
  if (file == nullptr) return;
  char* out = Reserve(3 * kNumberCapacity + 2);
  char* p = out;
  p += TrimmedToChars(p, x, 3);
  *p++ = ' ';
  p += TrimmedToChars(p, y, 3);
  *p++ = ' ';
  p += TrimmedToChars(p, z, 3);
  used += static_cast<std::size_t>(p - out);
}

void CTextOutput::PutInteger(long long value) {
  if (file == nullptr) return;
  char* out = Reserve(24);
  used += static_cast<std::size_t>(std::to_chars(out, out + 24, value).ptr - out);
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
