/*
 * Compresses a finished document into a temporary file beside the target and renames it into place
 * only after every step has succeeded. Reading, compressing, closing, flushing and renaming each
 * record the first failure in `reason`. Any reason removes the temporary and leaves the target
 * untouched.
 */
#include "GzipFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tessary/text/Translate.h"

std::string GzipInto(const std::string& plain, const std::string& target, const std::function<bool()>& cancelled) {
  const int in = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Tr("cannot read the written document: %s", std::strerror(errno));
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // A hidden name in the target's own folder, such as out/.house.wrl.gz.XXXXXX, keeps the rename
  // within one filesystem; mkostemp replaces the Xs.
  std::string temp = folder + "." + name + ".XXXXXX";
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return std::strerror(error);
  }
  // A file to be read by others, as the plain document would be.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out, 0666 & ~mask);
  std::string reason;
  // gzdopen gets a duplicate, so gzclose closes only that copy and `out` stays open for fsync.
  gzFile gz = ::gzdopen(::dup(out), "wb6");
  if (gz == nullptr) reason = _("cannot start the compression");
  std::vector<char> buffer(std::size_t{1} << 20);
  while (reason.empty()) {
    if (cancelled && cancelled()) {
      reason = "cancelled";
      break;
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = Tr("cannot read the written document: %s", std::strerror(errno));
      break;
    }
    if (n == 0) break;
    // A short write is a failure. Z_ERRNO means the cause is in errno; otherwise zlib's own
    // message is used.
    if (::gzwrite(gz, buffer.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      int code = 0;
      const char* message = ::gzerror(gz, &code);
      reason = code == Z_ERRNO ? std::strerror(errno) : (message != nullptr ? message : _("compression failed"));
    }
  }
  if (gz != nullptr) {
    // errno is cleared so a stale value is not reported for a gzclose failure.
    errno = 0;
    const int closed = ::gzclose(gz);
    if (reason.empty() && closed != Z_OK) reason = errno != 0 ? std::strerror(errno) : _("compression failed");
  }
  ::close(in);
  // The data reaches the disk before the rename lets it replace the target.
  if (reason.empty() && ::fsync(out) != 0) reason = std::strerror(errno);
  if (::close(out) != 0 && reason.empty()) reason = std::strerror(errno);
  if (reason.empty() && ::rename(temp.c_str(), target.c_str()) != 0) reason = std::strerror(errno);
  if (!reason.empty()) ::unlink(temp.c_str());
  return reason;
}
