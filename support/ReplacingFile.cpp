#include "support/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ostra::utils {

namespace {

// Attempts at a fresh hidden name before giving up: a clash needs another
// process of the same number, or leftovers of one.
constexpr int kNameAttempts = 64;
// The stem is cut to this many bytes in a hidden name, so that the name stays
// within the system's limit when the target's does.
constexpr std::size_t kMaxStem = 160;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside `target` that no earlier call gave: ".<stem>.~<token><ext>",
// the token made of the process number, a count and the clock.
std::string HiddenSibling(const std::string& target) {
  static unsigned count = 0;
  const std::size_t slash = target.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = target.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = target.size();
  std::string stem = target.substr(nameStart, dot - nameStart);
  if (stem.size() > kMaxStem) stem.resize(kMaxStem);
  const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char token[64];
  std::snprintf(token, sizeof token, ".~%lx-%x%04llx", static_cast<unsigned long>(::getpid()), ++count,
                ticks & 0xFFFFu);
  return target.substr(0, nameStart) + "." + stem + token + target.substr(dot);
}

// Creates a new hidden file beside `target` and opens it for writing; its
// path goes to `path`. -1 when none could be made.
int CreateHidden(const std::string& target, std::string& path) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = HiddenSibling(target);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      path.swap(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the unnamed open file `fd` a hidden name beside `target`; false when
// it cannot.
bool LinkBeside(int fd, const std::string& target, std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = HiddenSibling(target);
    // Linking by descriptor needs a privilege; the process's own view of its
    // descriptors does not.
    if (::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST &&
         ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      path.swap(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool IsReplaceable(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return true;
  errno = EEXIST;
  return false;
}

std::string CreateFileBeside(const std::string& target) {
  std::string path;
  const int fd = CreateHidden(target, path);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

bool ReplaceWith(const std::string& file, const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) {
      ::chmod(file.c_str(), info.st_mode & 0777);
    } else if (!S_ISLNK(info.st_mode)) {
      errno = EEXIST;
      return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }
  return ::rename(file.c_str(), target.c_str()) == 0;
}

void RemoveQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

namespace {

// Closes a file of this run and removes its name, when it has one.
void CloseAndRemove(int& descriptor, std::string& named) {
  if (descriptor >= 0) {
    ::close(descriptor);
    descriptor = -1;
  }
  RemoveQuietly(named);
  named.clear();
}

}  // namespace

CStagedFile::CStagedFile(CStagedFile&& other) noexcept
    : named(std::move(other.named)), descriptor(other.descriptor), sealed(other.sealed) {
  other.named.clear();
  other.descriptor = -1;
  other.sealed = false;
}

CStagedFile& CStagedFile::operator=(CStagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    named.swap(other.named);
    descriptor = other.descriptor;
    sealed = other.sealed;
    other.descriptor = -1;
    other.sealed = false;
  }
  return *this;
}

std::string CStagedFile::CreateNamed(const std::string& place) {
  Discard();
  const int fd = CreateHidden(place, named);
  if (fd < 0) return {};
  ::close(fd);
  return named;
}

bool CStagedFile::Seal() {
  struct stat info {};
  if (named.empty() || sealed || ::lstat(named.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  sealed = true;
#ifdef O_TMPFILE
  // The content moves into a file without a name, and the hidden one goes.
  // Each such file takes a descriptor until it is placed; when the process
  // has none to spare, the file simply keeps its hidden name.
  const int fd = ::open(named.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  const int unnamed = ::open(FolderOf(named).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  bool copied = unnamed >= 0;
  char buffer[1 << 16];
  for (off_t at = 0; copied;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    for (ssize_t put = 0; copied && put < got;) {
      const ssize_t n = ::write(unnamed, buffer + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) copied = false;
      else put += n;
    }
    at += got;
  }
  ::close(fd);
  if (!copied) {
    if (unnamed >= 0) ::close(unnamed);
    return true;
  }
  ::unlink(named.c_str());
  named.clear();
  descriptor = unnamed;
#endif
  return true;
}

bool CStagedFile::SameContentAs(const std::string& path) const {
  if (!sealed) return false;
  const int ours = descriptor >= 0 ? descriptor : ::open(named.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (ours < 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat theirs {};
  struct stat mine {};
  bool same = fd >= 0 && ::fstat(fd, &theirs) == 0 && S_ISREG(theirs.st_mode) && ::fstat(ours, &mine) == 0 &&
              theirs.st_size == mine.st_size && !(theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino);
  char a[1 << 15];
  char b[1 << 15];
  for (off_t at = 0; same && at < mine.st_size;) {
    const ssize_t got = ::pread(ours, a, sizeof a, at);
    if (got <= 0 || ::pread(fd, b, static_cast<std::size_t>(got), at) != got ||
        std::memcmp(a, b, static_cast<std::size_t>(got)) != 0) {
      same = false;
      break;
    }
    at += got;
  }
  if (fd >= 0) ::close(fd);
  if (ours != descriptor) ::close(ours);
  return same;
}

bool CPlacedFile::Remove() const {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_dev) != device || static_cast<std::uint64_t>(info.st_ino) != inode) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

bool CStagedFile::Place(const std::string& path, CPlacedFile* where) {
  if (!sealed) return false;
  struct stat info {};
  if (descriptor >= 0 ? ::fstat(descriptor, &info) != 0 : ::lstat(named.c_str(), &info) != 0) return false;
  bool placed = false;
  if (descriptor >= 0) {
    // Linking never replaces what is at the new name.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    placed = ::linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ||
             (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0);
  } else if (::renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    placed = true;
    named.clear();
  } else if ((errno == EINVAL || errno == ENOSYS) && ::link(named.c_str(), path.c_str()) == 0) {
    placed = true;
  }
  if (placed) {
    if (where != nullptr) {
      where->path = path;
      where->device = static_cast<std::uint64_t>(info.st_dev);
      where->inode = static_cast<std::uint64_t>(info.st_ino);
    }
    Discard();
  }
  return placed;
}

void CStagedFile::Discard() {
  CloseAndRemove(descriptor, named);
  sealed = false;
}

bool CReplacingFile::Create(const std::string& targetPath) {
  if (descriptor >= 0 || targetPath.empty()) {
    errno = descriptor >= 0 ? EBUSY : ENOENT;
    return false;
  }
  if (!IsReplaceable(targetPath)) return false;
  // A file the user may not write is not replaced either.
  struct stat info {};
  if (::lstat(targetPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(targetPath.c_str(), W_OK) != 0) {
    return false;
  }
  target = targetPath;
  named.clear();
#ifdef O_TMPFILE
  descriptor = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (descriptor >= 0) return true;
#endif
  // No unnamed files here: a hidden one beside the target.
  descriptor = CreateHidden(target, named);
  return descriptor >= 0;
}

bool CReplacingFile::Commit() {
  if (descriptor < 0) {
    errno = EBADF;
    return false;
  }
  const bool placed = (!named.empty() || LinkBeside(descriptor, target, named)) && ReplaceWith(named, target);
  const int reason = errno;
  if (placed) named.clear();
  Discard();
  errno = reason;
  return placed;
}

void CReplacingFile::Discard() { CloseAndRemove(descriptor, named); }

}  // namespace ostra::utils
