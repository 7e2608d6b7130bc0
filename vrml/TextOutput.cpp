#include "vrml/TextOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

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

// Formats and writes filled batches on its own thread, in the order they
// were handed on, while the caller fills others: the batches go round
// between the caller (filling one), a queue (waiting to be written) and the
// thread (writing one).
class CTextOutput::CBackgroundWriter {
public:
  // Starts the thread with `batches` free to be filled; they stay owned by
  // the caller.
  CBackgroundWriter(std::FILE* file, std::span<Batch* const> batches)
      : file(file), free(FreeList(batches)), thread([this] { Run(); }) {}
  ~CBackgroundWriter() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }

  // Queues `batch`, which stays untouched until it comes back from Take.
  void Submit(Batch* batch) {
    {
      const std::lock_guard lock(mutex);
      queue[(first + queued++) % kBatches] = batch;  // room for every batch there is
    }
    changed.notify_all();
  }

  // A batch to fill: a free one, waiting for the thread to write one if none is.
  Batch* Take() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !free.empty(); });
    Batch* batch = free.back();
    free.pop_back();
    return batch;
  }

  // Batches queued and not yet started on: the thread is that far behind.
  std::size_t Backlog() {
    const std::lock_guard lock(mutex);
    return queued;
  }

  // Waits until every queued batch is written; true when all writes so far
  // succeeded.
  bool WaitIdle() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queued == 0 && !writing; });
    return !failed;
  }

  // Bytes handed to the file so far; call WaitIdle first.
  std::uint64_t Written() {
    const std::lock_guard lock(mutex);
    return written;
  }

private:
  // `batches` with room for every batch there is: between handing one on
  // and taking the next, the caller may hold none.
  static std::vector<Batch*> FreeList(std::span<Batch* const> batches) {
    std::vector<Batch*> list;
    list.reserve(kBatches);
    list.assign(batches.begin(), batches.end());
    return list;
  }
  void Run();

  std::FILE* const file;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Batch*> free;  // ready to be filled
  Batch* queue[kBatches] = {};  // handed on and not yet taken: `queued` from `first` on, round
  std::size_t first = 0, queued = 0;
  bool writing = false;
  std::uint64_t written = 0;
  bool failed = false;
  bool stopping = false;
  std::thread thread;  // last: starts once the fields above are ready
};

void CTextOutput::CBackgroundWriter::Run() {
  std::unique_lock lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return queued > 0 || stopping; });
    if (queued == 0) return;
    Batch* batch = queue[first];
    first = (first + 1) % kBatches;
    --queued;
    writing = true;
    const bool skip = failed;  // after a failure, later output is dropped
    lock.unlock();
    const bool ok = skip || WriteBatch(file, *batch, written);
    lock.lock();
    if (!ok) failed = true;
    writing = false;
    free.push_back(batch);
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

CTextOutput::~CTextOutput() { Abandon(); }

bool CTextOutput::Open(const char* utf8Path) {
  if (file != nullptr || utf8Path == nullptr || *utf8Path == '\0') return false;
  // The document goes to a new file of its own, which takes the path's place
  // only at Close (see support/ReplacingFile.h); the stream writes through a
  // descriptor of its own, so that closing it leaves the file to `target`.
  if (!target.Create(utf8Path)) return false;
  const int descriptor = ::fcntl(target.Descriptor(), F_DUPFD_CLOEXEC, 0);
  std::FILE* f = descriptor >= 0 ? ::fdopen(descriptor, "wb") : nullptr;
  if (f == nullptr) {
    if (descriptor >= 0) ::close(descriptor);
    target.Discard();
    return false;
  }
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
    if (batches.empty()) batches.push_back(makeBatch());
  } catch (...) {
    std::fclose(f);
    target.Discard();
    return false;
  }
  file = f;
  fill = batches[0].get();
  fill->used = 0;
  fill->pendingCount = 0;
  fill->formatted = false;
  failed = false;
  written = 0;
  // Everything the document needs is set up here, so that writing it never
  // touches the heap. Without a thread the writes stay in line.
  try {
    while (batches.size() < kBatches) batches.push_back(makeBatch());
    Batch* others[kBatches - 1];
    for (std::size_t i = 1; i < kBatches; ++i) others[i - 1] = batches[i].get();
    background = std::make_unique<CBackgroundWriter>(file, std::span<Batch* const>(others));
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
  // Only a document written whole takes the place of what was at the path.
  if (failed) {
    target.Discard();
    return false;
  }
  if (!target.Commit()) failed = true;
  return !failed;
}

void CTextOutput::Abandon() {
  if (file == nullptr) return;
  // After a failure nothing more goes to the file, and Close drops it.
  failed = true;
  Close();
}

bool CTextOutput::Failed() const {
  if (background && !background->WaitIdle()) return true;
  return failed;
}

void CTextOutput::Flush() {
  if (fill->used == 0 && fill->pendingCount == 0) return;
  if (background) {
    // When the thread has fallen behind, share its work: this batch goes
    // formatted.
    if (background->Backlog() > 0) FormatBatch(*fill);
    background->Submit(fill);
    fill = background->Take();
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
