// Buffered byte output to a file, for the VRML writer.
//
// Text collects in one buffer that goes to the file only when full and on
// Close, so writing a line costs no system call and no allocation. Numbers
// are formatted straight into the buffer where they are put: the buffer is
// sent on first when it has no room left for the longest text a number can
// take. Every write to the file is checked: the first failure sets a sticky
// flag, later output is dropped, and Close reports it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "support/ReplacingFile.h"

namespace vrml {

class CTextOutput {
public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 18;  // 256 KiB

  CTextOutput() = default;
  CTextOutput(const CTextOutput&) = delete;
  CTextOutput& operator=(const CTextOutput&) = delete;
  ~CTextOutput();  // abandons a file still open

  // Starts a new file that is to replace what is at `utf8Path` (nothing, a
  // regular file or a symbolic link) when Close finds it written whole; until
  // then the path is left as it is. False when the path cannot take it (a
  // folder, device, FIFO or socket, a file this process may not write, a
  // folder that takes no new file) or a file is open already; Error() then
  // tells why. Clears the failure flag.
  bool Open(const char* utf8Path);
  bool IsOpen() const { return open; }

  // Sends the buffer to the file, closes it and puts it at the path. True
  // when every write, the close and that last step succeeded; otherwise the
  // new file is dropped and the path left as it was. False also when no file
  // was open.
  bool Close();
  // Drops the file being written, and with it what is still buffered; the
  // path is left as it was. Failed() answers true afterwards, until the next
  // Open. Does nothing when no file is open.
  void Abandon();

  // A write to the file failed since Open; stays set until the next Open.
  bool Failed() const { return failed; }
  // The system's reason (an errno value) for the first failure of the last
  // Open, a write since, or Close; 0 when none failed (Abandon sets none).
  int Error() const { return error; }

  // The appenders do nothing while no file is open.
  void Put(std::string_view text) {
    if (!open) return;
    if (text.size() <= kCapacity - used) {
      Append(text);
    } else {
      PutLong(text);
    }
  }
  void Put(char c) {
    if (!open) return;
    if (used == kCapacity) Flush();
    buffer[used++] = c;
  }
  // `value` as FixedToChars / TrimmedToChars (vrml/NumberFormat.h) give it.
  void PutFixed(double value, int precision);
  void PutNumber(double value, int precision);
  // Three numbers as PutNumber gives them at `precision`, separated by
  // spaces, then `after`.
  void PutVector(double x, double y, double z, int precision, std::string_view after = {});
  // The same at precision 3.
  void PutVector(double x, double y, double z, std::string_view after = {}) { PutVector(x, y, z, 3, after); }
  // Decimal digits of a non-negative or negative integer.
  void PutInteger(long long value);
  // `indices` separated by spaces, with ",\n" after each negative one: one
  // polygon or segment per line.
  void PutIndexLines(std::span<const std::int32_t> indices);
  // `text` with every "\"" and "\\" preceded by "\\", as inside a VRML string.
  void PutEscaped(std::string_view text);

private:
  // Copies `text` into the buffer, which has room for it.
  void Append(std::string_view text) {
    if (!text.empty()) std::memcpy(buffer.get() + used, text.data(), text.size());
    used += text.size();
  }
  // Put for text longer than the room left.
  void PutLong(std::string_view text);
  // The buffer's end, with room after it for `n` more bytes (n <= kCapacity):
  // the buffer is sent on first when there is not.
  char* Room(std::size_t n) {
    if (kCapacity - used < n) Flush();
    return buffer.get() + used;
  }
  // Sends the buffer to the file, unless a write failed before, and empties it.
  void Flush();
  // Writes `size` bytes to the file; sets the failure flag and the reason
  // when that fails.
  void Write(const char* data, std::size_t size);

  ostra::utils::CReplacingFile target;  // the file written, until it is put at its path
  bool open = false;
  bool failed = false;
  int error = 0;
  std::unique_ptr<char[]> buffer;  // kCapacity bytes, from the first Open on
  std::size_t used = 0;
};

}  // namespace vrml
