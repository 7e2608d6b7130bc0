#include "vrml/TextOutput.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "vrml/NumberFormat.h"

namespace vrml {

namespace {

// The most one pending entry can become: three numbers and two spaces.
constexpr std::size_t kLargestEntry = 3 * kNumberCapacity + 2;

// A precision as the formatting functions take it, small enough to keep.
std::int8_t PendingPrecision(int precision) {
  return static_cast<std::int8_t>(std::clamp(precision, 0, kMaxPrecision));
}

}  // namespace

// Formats and writes filled batches on its own thread, one at a time, while
// the caller fills the other batch.
class CTextOutput::CBackgroundWriter {
public:
  explicit CBackgroundWriter(std::FILE* file) : file(file), thread([this] { Run(); }) {}
  ~CBackgroundWriter() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }

  // Queues `batch`, which stays untouched until the next Submit or WaitIdle
  // returns; waits for the batch queued before.
  void Submit(Batch* batch) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return pending == nullptr; });
    pending = batch;
    changed.notify_all();
  }

  // A batch is queued or being written.
  bool Busy() {
    const std::lock_guard lock(mutex);
    return pending != nullptr;
  }

  // Waits until every queued batch is written; true when all writes so far
  // succeeded.
  bool WaitIdle() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return pending == nullptr; });
    return !failed;
  }

  // Bytes handed to the file so far; call WaitIdle first.
  std::uint64_t Written() {
    const std::lock_guard lock(mutex);
    return written;
  }

private:
  void Run();

  std::FILE* const file;
  std::mutex mutex;
  std::condition_variable changed;
  Batch* pending = nullptr;
  std::uint64_t written = 0;
  bool failed = false;
  bool stopping = false;
  std::thread thread;  // last: starts once the fields above are ready
};

void CTextOutput::CBackgroundWriter::Run() {
  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return pending != nullptr || stopping; });
    if (pending == nullptr) return;
    Batch* batch = pending;
    const bool skip = failed;  // after a failure, later output is dropped
    lock.unlock();
    const bool ok = skip || WriteBatch(file, *batch, written);
    lock.lock();
    if (!ok) failed = true;
    pending = nullptr;
    changed.notify_all();
  }
}

bool CTextOutput::WriteBatch(std::FILE* file, Batch& batch, std::uint64_t& written) {
  if (!batch.formatted) FormatBatch(batch);
  written += batch.byteCount;
  return std::fwrite(batch.bytes.get(), 1, batch.byteCount, file) == batch.byteCount;
}

void CTextOutput::FormatBatch(Batch& batch) {
  char* out = batch.bytes.get();
  const char* text = batch.text.get();
  std::size_t from = 0;
  for (std::size_t i = 0; i < batch.pendingCount; ++i) {
    const Pending& p = batch.pending[i];
    std::memcpy(out, text + from, p.at - from);
    out += p.at - from;
    from = p.at;
    out = PutPending(out, p);
  }
  std::memcpy(out, text + from, batch.used - from);
  out += batch.used - from;
  batch.byteCount = static_cast<std::size_t>(out - batch.bytes.get());
  batch.formatted = true;
}

char* CTextOutput::PutPending(char* at, const Pending& p) {
  switch (p.kind) {
    case Pending::kFixed:
      return at + FixedToChars(at, p.values[0], p.precision);
    case Pending::kTrimmed:
      return at + TrimmedToChars(at, p.values[0], p.precision);
    case Pending::kVector:
      at += TrimmedToChars(at, p.values[0], 3);
      *at++ = ' ';
      at += TrimmedToChars(at, p.values[1], 3);
      *at++ = ' ';
      return at + TrimmedToChars(at, p.values[2], 3);
    case Pending::kInteger:
      return std::to_chars(at, at + 24, p.integer).ptr;
  }
  return at;
}

CTextOutput::CTextOutput() = default;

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
  // A batch has room for its text formatted with every number at its
  // longest; only what the batch fills is ever touched.
  const auto makeBatch = [] {
    auto batch = std::make_unique<Batch>();
    batch->text = std::make_unique_for_overwrite<char[]>(kCapacity);
    batch->pending = std::make_unique_for_overwrite<Pending[]>(kMaxPending);
    batch->bytes = std::make_unique_for_overwrite<char[]>(kCapacity + kMaxPending * kLargestEntry);
    return batch;
  };
  try {
    if (!fill) fill = makeBatch();
  } catch (...) {
    std::fclose(f);
    return false;
  }
  file = f;
  fill->used = 0;
  fill->pendingCount = 0;
  fill->formatted = false;
  failed = false;
  written = 0;
  // Everything the document needs is set up here, so that writing it never
  // touches the heap. Without a thread the writes stay in line.
  try {
    if (!spare) spare = makeBatch();
    background = std::make_unique<CBackgroundWriter>(file);
  } catch (...) {
    background.reset();
  }
  return true;
}

bool CTextOutput::Close() {
  if (file == nullptr) return false;
  Flush();
  if (background) {
    if (!background->WaitIdle()) failed = true;
    written = background->Written();
    background.reset();
  }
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

bool CTextOutput::Failed() const {
  if (background && !background->WaitIdle()) return true;
  return failed;
}

void CTextOutput::Flush() {
  if (fill->used == 0 && fill->pendingCount == 0) return;
  if (background) {
    // While the thread is still busy with the batch before, share its work
    // rather than wait for it.
    if (background->Busy()) FormatBatch(*fill);
    background->Submit(fill.get());
    std::swap(fill, spare);  // `spare` is being written; `fill` is free
  } else if (!failed) {
    failed = !WriteBatch(file, *fill, written);
  }
  fill->used = 0;
  fill->pendingCount = 0;
  fill->formatted = false;
}

void CTextOutput::Put(std::string_view text) {
  if (file == nullptr || text.empty()) return;
  while (text.size() > kCapacity - fill->used) {
    const std::size_t part = kCapacity - fill->used;
    std::memcpy(fill->text.get() + fill->used, text.data(), part);
    fill->used = kCapacity;
    Flush();
    text.remove_prefix(part);
  }
  std::memcpy(fill->text.get() + fill->used, text.data(), text.size());
  fill->used += text.size();
}

void CTextOutput::PutFixed(double value, int precision) {
  if (file == nullptr) return;
  Pending& p = NextPending();
  p.kind = Pending::kFixed;
  p.precision = PendingPrecision(precision);
  p.values[0] = value;
}

void CTextOutput::PutNumber(double value, int precision) {
  if (file == nullptr) return;
  Pending& p = NextPending();
  p.kind = Pending::kTrimmed;
  p.precision = PendingPrecision(precision);
  p.values[0] = value;
}

void CTextOutput::PutVector(double x, double y, double z, std::string_view after) {
  if (file == nullptr) return;
  Pending& p = NextPending();
  p.kind = Pending::kVector;
  p.values[0] = x;
  p.values[1] = y;
  p.values[2] = z;
  Put(after);
}

void CTextOutput::PutInteger(long long value) {
  if (file == nullptr) return;
  Pending& p = NextPending();
  p.kind = Pending::kInteger;
  p.integer = value;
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
