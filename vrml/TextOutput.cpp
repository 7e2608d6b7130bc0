#include "vrml/TextOutput.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "vrml/NumberFormat.h"

namespace vrml {

namespace {

// The longest text of PutVector's three numbers and two spaces, and of an
// integer.
constexpr std::size_t kVectorCapacity = 3 * kNumberCapacity + 2;
constexpr std::size_t kIntegerCapacity = 24;

}  // namespace

CTextOutput::~CTextOutput() { Abandon(); }

bool CTextOutput::Open(const char* utf8Path) {
  if (open) return false;
  error = 0;
  if (utf8Path == nullptr || *utf8Path == '\0') {
    error = ENOENT;
    return false;
  }
  // Everything the document needs is set up here, so that writing it never
  // touches the heap.
  try {
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kCapacity);
  } catch (...) {
    error = ENOMEM;
    return false;
  }
  // The document goes to a new file of its own, which takes the path's place
  // only at Close.
  if (!target.Create(utf8Path)) {
    error = errno != 0 ? errno : EIO;
    return false;
  }
  open = true;
  used = 0;
  failed = false;
  return true;
}

bool CTextOutput::Close() {
  if (!open) return false;
  Flush();
  open = false;
  // Only a document written whole takes the place of what was at the path.
  if (failed) {
    target.Discard();
    return false;
  }
  if (!target.Commit()) {
    failed = true;
    error = errno != 0 ? errno : EIO;
  }
  return !failed;
}

void CTextOutput::Abandon() {
  if (!open) return;
  open = false;
  failed = true;
  target.Discard();
}

void CTextOutput::Write(const char* data, std::size_t size) {
  if (failed) return;  // after a failure, later output is dropped
  while (size > 0) {
    const ssize_t done = ::write(target.Descriptor(), data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A write that took nothing without a reason: the disk took no more.
      error = done < 0 && errno != 0 ? errno : ENOSPC;
      failed = true;
      return;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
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
  if (!open) return;
  used += FixedToChars(Room(kNumberCapacity), value, precision);
}

void CTextOutput::PutNumber(double value, int precision) {
  if (!open) return;
  used += TrimmedToChars(Room(kNumberCapacity), value, precision);
}

void CTextOutput::PutVector(double x, double y, double z, int precision, std::string_view after) {
  if (!open) return;
  // A short `after` goes in with the numbers.
  constexpr std::size_t kShortAfter = 8;
  const bool shortAfter = after.size() <= kShortAfter;
  char* const start = Room(kVectorCapacity + kShortAfter);
  char* at = start;
  if (precision == 3) {
    at += ThousandthsToChars(at, x);
    *at++ = ' ';
    at += ThousandthsToChars(at, y);
    *at++ = ' ';
    at += ThousandthsToChars(at, z);
  } else {
    at += TrimmedToChars(at, x, precision);
    *at++ = ' ';
    at += TrimmedToChars(at, y, precision);
    *at++ = ' ';
    at += TrimmedToChars(at, z, precision);
  }
  if (shortAfter && !after.empty()) {
    std::memcpy(at, after.data(), after.size());
    at += after.size();
  }
  used += static_cast<std::size_t>(at - start);
  if (!shortAfter) Put(after);
}

void CTextOutput::PutInteger(long long value) {
  if (!open) return;
  char* const start = Room(kIntegerCapacity);
  used += static_cast<std::size_t>(std::to_chars(start, start + kIntegerCapacity, value).ptr - start);
}

void CTextOutput::PutIndexLines(std::span<const std::int32_t> indices) {
  if (!open) return;
  // Room for one index: its space, sign and ten digits, and ",\n".
  constexpr std::size_t kIndexCapacity = 16;
  char* const start = buffer.get();
  char* at = start + used;
  bool lineStart = true;
  for (const std::int32_t index : indices) {
    if (static_cast<std::size_t>(start + kCapacity - at) < kIndexCapacity) {
      used = static_cast<std::size_t>(at - start);
      Flush();
      at = start + used;
    }
    if (!lineStart) *at++ = ' ';
    lineStart = index < 0;
    if (index == -1) {
      std::memcpy(at, "-1,\n", 4);
      at += 4;
      continue;
    }
    at = std::to_chars(at, at + kIndexCapacity, index).ptr;
    if (lineStart) {
      std::memcpy(at, ",\n", 2);
      at += 2;
    }
  }
  used = static_cast<std::size_t>(at - start);
}

void CTextOutput::PutEscaped(std::string_view text) {
  if (!open) return;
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
