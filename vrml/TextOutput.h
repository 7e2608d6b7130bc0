// Buffered byte output to a file, for the VRML writer.
//
// Text collects in one large buffer that goes to the file only when full and
// on Close, so writing a line costs no system call and no allocation. Numbers
// are not turned into text where they are put: the buffer keeps them as they
// are, beside the text, and they are formatted when the buffer is handed on.
// A background thread, started by Open, does that formatting and the writing,
// while the caller fills another buffer; without the thread both happen in
// line, with the same result. Every write to the file is checked: the first
// failure sets a sticky flag, later output is dropped, and Close reports it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/ReplacingFile.h"

namespace vrml {

class CTextOutput {
public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 19;  // 512 KiB of text per buffer

  CTextOutput();
  CTextOutput(const CTextOutput&) = delete;
  CTextOutput& operator=(const CTextOutput&) = delete;
  ~CTextOutput();  // abandons a file still open

  // Starts a new file that is to replace what is at `utf8Path` (nothing, a
  // regular file or a symbolic link) when Close finds it written whole; until
  // then the path is left as it is. False when the path cannot take it (a
  // folder, device, FIFO or socket, a file this process may not write, a
  // folder that takes no new file) or a file is open already. Clears the
  // failure flag.
  bool Open(const char* utf8Path);
  bool IsOpen() const { return file != nullptr; }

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
  // Waits for the text handed to the background writer so far.
  bool Failed() const;

  // The appenders do nothing while no file is open.
  void Put(std::string_view text);
  void Put(char c) {
    if (file == nullptr) return;
    if (fill->used == kCapacity) Flush();
    fill->text[fill->used++] = c;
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
  // A number, or three, still to be formatted, and where in the text.
  struct Pending {
    enum Kind : std::uint8_t { kFixed, kTrimmed, kVector, kInteger };
    std::uint32_t at;  // offset in the text it goes before
    Kind kind;
    std::int8_t precision;
    union {
      double values[3];
      long long integer;
    };
  };
  static constexpr std::size_t kMaxPending = 32768;

  // Text with the numbers that go into it: what one Flush hands on. It is
  // formatted into `bytes` before it goes to the file: by the background
  // thread, or by the caller when that thread has fallen behind.
  struct Batch {
    std::unique_ptr<char[]> text;
    std::unique_ptr<Pending[]> pending;
    std::unique_ptr<char[]> bytes;  // the batch formatted: room for the largest
    std::size_t used = 0;
    std::size_t pendingCount = 0;
    std::size_t byteCount = 0;
    bool formatted = false;  // `bytes` holds the batch
  };
  class CBackgroundWriter;

  // The next number slot; makes room first.
  Pending& NextPending() {
    if (fill->pendingCount == kMaxPending) Flush();
    Pending& p = fill->pending[fill->pendingCount++];
    p.at = static_cast<std::uint32_t>(fill->used);
    return p;
  }
  // Hands the batch on to the file and starts an empty one.
  void Flush();
  // Writes `batch` to the file, formatting it first unless it is already,
  // and adds the bytes handed to the file to `written`. False when the write
  // failed.
  static bool WriteBatch(std::FILE* file, Batch& batch, std::uint64_t& written);
  // Formats the whole of `batch` into its `bytes`.
  static void FormatBatch(Batch& batch);
  // Writes `p` formatted at `at`; returns the end of what it wrote.
  static char* PutPending(char* at, const Pending& p);

  std::FILE* file = nullptr;
  bool failed = false;  // for the writes made in line
  std::uint64_t written = 0;  // bytes handed to the file, by the writes made in line
  ostra::utils::CReplacingFile target;  // the file `file` writes, until it is put at its path
  // Batches go round: one is filled while the others wait for the
  // background thread or are being written by it.
  static constexpr std::size_t kBatches = 4;
  std::vector<std::unique_ptr<Batch>> batches;
  Batch* fill = nullptr;  // the batch being filled, one of `batches`
  // From Open to Close; null when no thread could be started.
  std::unique_ptr<CBackgroundWriter> background;
};

}  // namespace vrml
