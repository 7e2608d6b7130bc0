#include "vrml/TextOutput.h"

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "vrml/NumberFormat.h"

namespace vrml {

// Writes filled buffers to the file on its own thread, one at a time, while
// the caller fills the other buffer.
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

  // Queues `size` bytes at `data`, which stay untouched until the next
  // Submit or WaitIdle returns; waits for the block queued before.
  void Submit(const char* data, std::size_t size) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return pending == nullptr; });
    pending = data;
    pendingSize = size;
    changed.notify_all();
  }

  // Waits until every queued block is written; true when all writes so far
  // succeeded.
  bool WaitIdle() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return pending == nullptr; });
    return !failed;
  }

private:
  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return pending != nullptr || stopping; });
      if (pending == nullptr) return;
      const char* data = pending;
      const std::size_t size = pendingSize;
      const bool skip = failed;  // after a failure, later output is dropped
      lock.unlock();
      const bool ok = skip || std::fwrite(data, 1, size, file) == size;
      lock.lock();
      if (!ok) failed = true;
      pending = nullptr;
      changed.notify_all();
    }
  }

  std::FILE* const file;
  std::mutex mutex;
  std::condition_variable changed;
  const char* pending = nullptr;
  std::size_t pendingSize = 0;
  bool failed = false;
  bool stopping = false;
  std::thread thread;  // last: starts once the fields above are ready
};

CTextOutput::CTextOutput() = default;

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
  // Everything the document needs is set up here, so that writing it never
  // touches the heap. Without a thread the writes stay in line.
  try {
    if (!spare) spare = std::make_unique<char[]>(kCapacity);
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
    background.reset();
  }
  if (std::fclose(file) != 0) failed = true;
  file = nullptr;
  used = 0;
  return !failed;
}

bool CTextOutput::Failed() const {
  if (background && !background->WaitIdle()) return true;
  return failed;
}

void CTextOutput::WriteNow(const char* data, std::size_t size) {
  if (!failed && std::fwrite(data, 1, size, file) != size) failed = true;
}

void CTextOutput::Flush() {
  if (used == 0) return;
  if (background) {
    background->Submit(buffer.get(), used);
    std::swap(buffer, spare);  // `spare` is being written; `buffer` is free
  } else {
    WriteNow(buffer.get(), used);
  }
  used = 0;
}

void CTextOutput::Put(std::string_view text) {
  if (file == nullptr || text.empty()) return;
  while (text.size() > kCapacity - used) {
    const std::size_t part = kCapacity - used;
    std::memcpy(buffer.get() + used, text.data(), part);
    used = kCapacity;
    Flush();
    text.remove_prefix(part);
  }
  std::memcpy(buffer.get() + used, text.data(), text.size());
  used += text.size();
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

void CTextOutput::PutVector(double x, double y, double z, std::string_view after) {
  if (file == nullptr) return;
  char* out = Reserve(3 * kNumberCapacity + 2 + after.size());
  char* p = out;
  p += TrimmedToChars(p, x, 3);
  *p++ = ' ';
  p += TrimmedToChars(p, y, 3);
  *p++ = ' ';
  p += TrimmedToChars(p, z, 3);
  for (const char c : after) *p++ = c;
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
