#include "ImportProcess.h"

#include "ExtractedTextures.h"
#include "ModelImporter.h"
#include "ModelPacking.h"
#include "tessary/text/Translate.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TSY_IMPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSY_IMPORT_SANITIZED 1
#endif
#endif

// Set in sanitized builds (a fuzzer dumps its input from there).
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace tessary {

namespace {

// What the child tells over its pipe, one byte each.
constexpr char kOutOfMemory = 'L';  // an allocation failed (at most once)
constexpr char kModel = 'D';        // the packed model is in the memory file
constexpr char kError = 'E';        // the reason for failing is in the memory file

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  std::uint64_t value = 0;
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && value > 0 ? value : fallback;
}

// Bytes of address space the process maps now.
std::uint64_t MappedBytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::uint64_t pages = 0;
  if (n <= 0 || std::from_chars(text, text + n, pages).ec != std::errc()) return 0;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The first bytes of a small file of the system; empty when it cannot be
// read.
std::string SmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// The memory the control group of this process may use, in bytes; 0 when
// it sets no limit or none can be read. The group is named in
// /proc/self/cgroup: "0::/path" (version 2) or "N:memory:/path" (version 1);
// within a namespace of its own, the group is the mount's root.
std::uint64_t GroupMemoryLimit() {
  const std::string groups = SmallFile("/proc/self/cgroup");
  std::uint64_t least = 0;
  for (std::size_t at = 0; at < groups.size();) {
    const std::size_t end = std::min(groups.find('\n', at), groups.size());
    const std::string line = groups.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = line.find(':'), second = line.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(colon + 1, second - colon - 1);
    const std::string path = line.substr(second + 1);
    std::vector<std::string> files;
    if (controllers.empty()) {
      for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
        files.insert(files.end(), {mount + path + "/memory.max", std::string(mount) + "/memory.max"});
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      files = {"/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes",
               "/sys/fs/cgroup/memory/memory.limit_in_bytes"};
    }
    for (const std::string& file : files) {
      const std::string text = SmallFile(file);
      std::uint64_t bytes = 0;
      if (text.empty()) continue;
      // "max", or a number beyond any machine's memory: no limit.
      if (std::from_chars(text.data(), text.data() + text.size(), bytes).ec == std::errc() && bytes > 0)
        least = least == 0 ? bytes : std::min(least, bytes);
      break;
    }
  }
  return least;
}

int statusPipe = -1;  // the child's end

void Tell(char what) {
  while (::write(statusPipe, &what, 1) < 0 && errno == EINTR) {
  }
}

void OnAllocationFailure() {
  static bool told = false;
  if (!told) {
    told = true;
    Tell(kOutOfMemory);
  }
  throw std::bad_alloc();
}

// Test hook: TESSARY_TEST_IMPORT_FAULT makes the child fail as a faulty
// import library would ("crash", "abort", "hang", "memory").
void SimulateFault() {
  const char* fault = std::getenv("TESSARY_TEST_IMPORT_FAULT");
  if (fault == nullptr) return;
  const std::string_view f(fault);
  if (f == "crash") std::raise(SIGSEGV);
  if (f == "abort") std::abort();
  if (f == "hang")
    for (;;) ::pause();
  if (f == "memory") {
    std::vector<std::unique_ptr<char[]>> held;
    for (;;) held.emplace_back(new char[std::size_t{64} << 20])[0] = 1;
  }
}

// Test hook: TESSARY_TEST_IMPORT_FAULT also damages the packed model the
// child hands back: "header-past-end" places the header (whose place the
// file's second 8 bytes give) far beyond the file, "array-past-header" places
// the first array that has items beyond the header, "cut-short"
// leaves out the file's last bytes.
void SimulateDamage(int memoryFile) {
  const char* fault = std::getenv("TESSARY_TEST_IMPORT_FAULT");
  if (fault == nullptr) return;
  const std::string_view f(fault);
  struct stat info {};
  std::uint64_t header = 0;
  if (::fstat(memoryFile, &info) != 0 || ::pread(memoryFile, &header, sizeof header, 8) != sizeof header) return;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (f == "header-past-end") {
    const std::uint64_t beyond = size + (std::uint64_t{1} << 30);
    ::pwrite(memoryFile, &beyond, sizeof beyond, 8);
  }
  if (f == "cut-short") ::ftruncate(memoryFile, info.st_size - 3);
  // The header ends with each array's count and place, eleven pairs.
  constexpr std::uint64_t kArrayPairs = 11;
  if (f == "array-past-header" && header + kArrayPairs * 16 <= size) {
    std::uint64_t pairs[kArrayPairs * 2] = {};
    const auto at = static_cast<off_t>(size - sizeof pairs);
    if (::pread(memoryFile, pairs, sizeof pairs, at) != static_cast<ssize_t>(sizeof pairs)) return;
    for (std::uint64_t i = 0; i < kArrayPairs; ++i) {
      if (pairs[2 * i] == 0) continue;
      ::pwrite(memoryFile, &size, sizeof size, at + static_cast<off_t>((2 * i + 1) * sizeof size));
      return;
    }
  }
}

void ImportAndHandBack(const std::string& path, int memoryFile);

[[noreturn]] void RunChild(const std::string& path, int memoryFile, std::uint64_t addressLimit) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A crash of the child is the host's to report: none of the host's own
  // crash handlers (a fuzzer's, the sanitizers') runs in it.
  for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) std::signal(signal, SIG_DFL);
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
#if !defined(TSY_IMPORT_SANITIZED)
  // The sanitizers map terabytes of shadow memory up front: no such limit
  // can hold there.
  const rlimit limit{addressLimit, addressLimit};
  ::setrlimit(RLIMIT_AS, &limit);
#else
  (void)addressLimit;
#endif
  std::set_new_handler(OnAllocationFailure);
  // Memory given back is kept for the next allocation: large blocks come
  // from the heap, not mappings of their own, and the heap never shrinks.
  // A page used again costs far less than a fresh one, and the child is
  // short-lived.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, -1);
  // Nothing may leave the child by an exception: it would go on as the host.
  try {
    ImportAndHandBack(path, memoryFile);
  } catch (...) {
  }
  ::_exit(2);
}

void ImportAndHandBack(const std::string& path, int memoryFile) {
  SimulateFault();
  std::string error;
  std::vector<std::string> warnings;
  // The model's arrays are built in the memory file itself: the host maps
  // them from there as they are.
  MemoryFileArrays arrays(memoryFile);
  SetArraySpace(&arrays);
  std::unique_ptr<Model> model =
      ImportModelFile(path, error, warnings, LibrarySceneAfterImport::LeftToProcessEnd);
  if (model) {
    // The arrays are left alone once written: unmapped, so that the host
    // can seal the file.
    const bool packed = WritePackedModel(memoryFile, &arrays, *model, OwnedFolderPath(model->ownedFiles), warnings);
    const int writeError = errno;
    // Not destroyed: that would give its arrays back, out of the file (and
    // remove the textures it took out, which the host takes over).
    (void)model.release();
    arrays.UnmapAll();
    if (packed) {
      SimulateDamage(memoryFile);
      Tell(kModel);
      ::_exit(0);
    }
    error = Tr("%s: the imported model could not be handed back (%s)", path, std::strerror(writeError));
  }
  arrays.UnmapAll();
  // The reason alone, from the start.
  ::ftruncate(memoryFile, 0);
  for (std::size_t at = 0; at < error.size();) {
    const ssize_t n = ::pwrite(memoryFile, error.data() + at, error.size() - at, static_cast<off_t>(at));
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  Tell(kError);
  ::_exit(0);
}

// The memory file's contents, the packed model or the child's reason,
// mapped whole and private to the host: the model's arrays are taken in
// place, and writing to them never reaches the file. The file is sealed
// first, so that it can no longer change under the mapping.
std::shared_ptr<char> MapMemoryFile(int fd, std::size_t& size) {
  size = 0;
  struct stat info {};
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0 || ::fstat(fd, &info) != 0 ||
      info.st_size <= 0)
    return nullptr;
  const auto bytes = static_cast<std::size_t>(info.st_size);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  size = bytes;
  return std::shared_ptr<char>(static_cast<char*>(p), [bytes](char* q) { ::munmap(q, bytes); });
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string SignalName(int signal) {
  const char* name = ::strsignal(signal);
  return name ? std::string(name) : Tr("signal %s", signal);
}

}  // namespace

std::uint64_t DefaultImportMemoryMiB() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t machine = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * pageSize : 0;
  if (const std::uint64_t group = GroupMemoryLimit(); group > 0 && (machine == 0 || group < machine))
    machine = group;
  return std::max(kLeastImportMemoryMiB, (machine >> 20) / 2);
}

std::unique_ptr<Model> ImportModelFileInChild(const std::string& path, int (*cancelled)(void),
                                              std::string& error, std::vector<std::string>& warnings) {
  std::uint64_t memoryMiB = EnvironmentNumber("TESSARY_IMPORT_MEMORY_MB", DefaultImportMemoryMiB());
  const std::uint64_t seconds = EnvironmentNumber("TESSARY_IMPORT_SECONDS", kDefaultImportSeconds);
  Descriptor memory, readEnd;
  memory.fd = ::memfd_create("tessary-import", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  int pipeEnds[2];
  if (memory.fd < 0 || ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = Tr("%s: cannot start the import (%s)", path, std::strerror(errno));
    return nullptr;
  }
  readEnd.fd = pipeEnds[0];
  std::uint64_t addressLimit = MappedBytes() + (memoryMiB << 20);
  // No process can raise its limit past the hard one it was given (a
  // shell's ulimit -v, say): the import then has what that leaves, and
  // says so when it runs out.
  if (rlimit given{}; ::getrlimit(RLIMIT_AS, &given) == 0 && given.rlim_max != RLIM_INFINITY &&
                      given.rlim_max < addressLimit) {
    addressLimit = given.rlim_max;
    memoryMiB = (addressLimit - std::min<std::uint64_t>(addressLimit, MappedBytes())) >> 20;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    statusPipe = pipeEnds[1];
    RunChild(path, memory.fd, addressLimit);
  }
  ::close(pipeEnds[1]);
  if (child < 0) {
    error = Tr("%s: cannot start the import (%s)", path, std::strerror(errno));
    return nullptr;
  }

  // Wait for the child's word, or for it to end, within the time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool outOfMemory = false;
  char outcome = 0;
  std::string stopped;
  while (outcome == 0) {
    pollfd watch{readEnd.fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, 100);
    if (ready > 0) {
      char what = 0;
      const ssize_t n = ::read(readEnd.fd, &what, 1);
      if (n == 0) break;  // the child ended without a word
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
      if (what == kOutOfMemory) outOfMemory = true;
      if (what == kModel || what == kError) outcome = what;
      continue;
    }
    if (cancelled != nullptr && cancelled() != 0) {
      stopped = _("the import was cancelled");
    } else if (std::chrono::steady_clock::now() >= deadline) {
      stopped = Tr("the import took longer than its time limit of %s seconds (TESSARY_IMPORT_SECONDS sets it)",
                   seconds);
    }
    if (!stopped.empty()) {
      ::kill(child, SIGKILL);
      break;
    }
  }

  std::unique_ptr<Model> model;
  const std::string memoryMessage =
      Tr("the import ran out of its memory limit of %s MiB (TESSARY_IMPORT_MEMORY_MB sets it)", memoryMiB);
  if (outcome == kModel) {
    std::size_t size = 0;
    const std::shared_ptr<char> packed = MapMemoryFile(memory.fd, size);
    model = std::make_unique<Model>();
    std::string folder;
    std::vector<std::string> told;
    if (packed && ReadPackedModel(packed.get(), size, packed, *model, folder, told)) {
      model->ownedFiles = AdoptFolder(folder);
      warnings.insert(warnings.end(), told.begin(), told.end());
    } else {
      model.reset();
      error = Tr("%s: the imported model came back damaged", path);
    }
  } else if (outcome == kError) {
    std::size_t size = 0;
    const std::shared_ptr<char> text = MapMemoryFile(memory.fd, size);
    error = outOfMemory ? Tr("%s: %s", path, memoryMessage)
            : text      ? std::string(text.get(), size)
                        : Tr("%s: the import failed", path);
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (outcome != 0) return model;
  if (!stopped.empty()) {
    error = Tr("%s: %s", path, stopped);
  } else if (outOfMemory) {
    error = Tr("%s: %s", path, memoryMessage);
  } else if (WIFSIGNALED(status)) {
    error = Tr("%s: the import library crashed reading the file (%s)", path, SignalName(WTERMSIG(status)));
  } else {
    error = Tr("%s: the import library crashed reading the file (exit status %s)", path,
               WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return nullptr;
}

}  // namespace tessary
