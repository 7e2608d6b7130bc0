// Buffered byte output to a file, for the VRML writer.
//
// Text collects in one large buffer that goes to the file only when full and
// on Close, so writing a line costs no system call and no allocation. A
// background thread, started by Open, does the writing: the caller fills one
// buffer while the other goes to the file. Every
// write to the file is checked: the first failure sets a sticky flag, later
// output is dropped, and Close reports it.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

namespace vrml {

class CTextOutput {
public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 17;  // 128 KiB

  CTextOutput();
  CTextOutput(const CTextOutput&) = delete;
  CTextOutput& operator=(const CTextOutput&) = delete;
  ~CTextOutput();  // closes a file still open, dropping the result

  // Creates or truncates `utf8Path` for binary writing. False when it cannot
  // be opened (or a file is open already). Clears the failure flag.
  bool Open(const char* utf8Path);
  bool IsOpen() const { return file != nullptr; }

  // Sends the buffer to the file and closes it. True when every write and the
  // close itself succeeded; false also when no file was open.
  bool Close();

  // A write to the file failed since Open; stays set until the next Open.
  // Waits for the text handed to the background writer so far.
  bool Failed() const;

  // The appenders do nothing while no file is open.
  void Put(std::string_view text);
  void Put(char c) {
    if (file == nullptr) return;
    if (used == kCapacity) Flush();
    buffer[used++] = c;
  }
  // `value` as FixedToChars / TrimmedToChars (vrml/NumberFormat.h) give it.
  void PutFixed(double value, int precision);
  void PutNumber(double value, int precision);
  // Three numbers at precision 3 separated by spaces, then `after` (at most
  // a few bytes).
  void PutVector(double x, double y, double z, std::string_view after = {});
  // Decimal digits of a non-negative or negative integer.
  void PutInteger(long long value);
  // `text` with every "\"" and "\\" preceded by "\\", as inside a VRML string.
  void PutEscaped(std::string_view text);

private:
  // Makes room for `n` more bytes (n <= kCapacity).
  char* Reserve(std::size_t n) {
    if (kCapacity - used < n) Flush();
    return buffer.get() + used;
  }
  // Hands the buffer's text on to the file and starts an empty buffer.
  void Flush();
  // Writes `size` bytes to the file now; sets `failed` when that fails.
  void WriteNow(const char* data, std::size_t size);

  class CBackgroundWriter;

  std::FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
  bool failed = false;
  // From Open to Close; null when no thread could be started.
  std::unique_ptr<CBackgroundWriter> background;
  std::unique_ptr<char[]> spare;  // the buffer not being filled
};

}  // namespace vrml
