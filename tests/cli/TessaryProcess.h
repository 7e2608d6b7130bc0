// Starting the command-line host as a separate process, as a user would:
// a clean environment, a working folder, no input, output to files.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsytest {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct SpawnOptions {
  std::vector<std::string> env;           // NAME=value, each replacing a fallback of that name
  std::vector<std::string> fallbacks;     // NAME=value, used where env names no such variable
  std::filesystem::path dir;              // working folder
  std::filesystem::path out, err;         // where standard output and error go
  rlim_t fileSizeLimit = RLIM_INFINITY;   // SIGXFSZ ignored when limited
  rlim_t addressLimit = RLIM_INFINITY;    // a hard limit of the address space (a shell's ulimit -v)
  bool interrupted = false;               // a Ctrl-C already waits at start
  bool permissionsHold = false;           // root too is held by permission bits
  std::filesystem::path program;          // another copy of tessary than the build's
};

// Whether a child started with permissionsHold is held by permission bits:
// always for another user; for root only where it may give up the
// capabilities that pass them over.
inline bool PermissionsCanHold() {
  if (::geteuid() != 0) return true;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 ? 0 : 1);
  int wstatus = 0;
  return pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// Starts the tessary binary with `args` and returns its process id. Standard
// input is /dev/null. A child that cannot change to `dir` exits with 99,
// one that cannot set the size or address limit with 97, one that cannot give up the
// capabilities that pass permission bits over with 96, one that cannot start
// with 98.
inline pid_t SpawnTessary(const std::vector<std::string>& args, const SpawnOptions& o) {
  std::vector<std::string> envStrings = o.env;
  for (const std::string& fallback : o.fallbacks) {
    const std::string name = fallback.substr(0, fallback.find('=') + 1);
    bool given = false;
    for (const auto& e : o.env) given = given || e.rfind(name, 0) == 0;
    if (!given) envStrings.push_back(fallback);
  }
  std::vector<std::string> argStrings{o.program.empty() ? std::string(TSY_BINARY_DIR "/bin/tessary")
                                                        : o.program.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  const std::string out = o.out.string(), err = o.err.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back(s.data());
    for (auto& s : envStrings) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (::chdir(o.dir.c_str()) != 0) ::_exit(99);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (o.fileSizeLimit != RLIM_INFINITY) {
      // A full disk, safely: writes beyond the limit fail with EFBIG.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{o.fileSizeLimit, o.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(97);
    }
    if (o.addressLimit != RLIM_INFINITY) {
      const rlimit limit{o.addressLimit, o.addressLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(97);
    }
    if (o.permissionsHold && ::geteuid() == 0) {
      // Root passes permission bits by these capabilities; without them in
      // the bounding set, the program started gets none of them.
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(96);
      }
    }
    if (o.interrupted) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      ::sigprocmask(SIG_BLOCK, &set, nullptr);
      ::kill(::getpid(), SIGINT);  // stays pending across exec
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(98);
  }
  return pid;
}

// Waits for `pid` and reads what it wrote to `out` and `err`.
inline Result WaitTessary(pid_t pid, const std::filesystem::path& out, const std::filesystem::path& err) {
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// The size of the file `pid` has open below `folder` (the document it is
// writing, which has no name there yet), or -1 when it has none open there.
inline long long OpenFileSize(pid_t pid, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const std::string prefix = fs::weakly_canonical(folder).string() + "/";
  long long size = -1;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(it->path(), linkError).string();
    struct stat info {};
    if (!linkError && target.rfind(prefix, 0) == 0 && ::stat(it->path().c_str(), &info) == 0)
      size = std::max<long long>(size, info.st_size);
  }
  return size;
}

// Waits until `pid` has written at least `bytes` of a file below `folder`;
// false when it ended first.
inline bool WaitUntilWriting(pid_t pid, const std::filesystem::path& folder, long long bytes) {
  for (;;) {
    if (OpenFileSize(pid, folder) >= bytes) return true;
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return false;
    ::usleep(200);
  }
}

}  // namespace tsytest
