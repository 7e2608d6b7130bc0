/*
 * Runs a batch of model conversions as child processes of this same executable, a bounded number
 * at a time, and sums up how they ended. PlanBatch turns the models into jobs with distinct output
 * paths. RunBatch starts jobs through Start, which captures each child's standard output and error
 * in two memory files. It polls waitpid for finished children, replays each run's captured text
 * whole, sorts the run by its exit status into one of the lists, and prints a summary. A cancel
 * request stops new starts and is passed once to the running children; the return status reflects
 * the worst outcome.
 */
#include "BatchExport.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "CheckCommand.h"
#include "HtmlPage.h"
#include "ProgressBar.h"
#include "tessary/text/Translate.h"

namespace {

// One started child: its job and the memory files holding what it printed.
struct Running {
  const BatchJob* job = nullptr;
  int out = -1;  // the run's standard output and error, kept in memory files
  int err = -1;
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[8192];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // On a read error, or at the end, this returns what was read so far.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Starts this program on `job`; 0 when it could not be started.
pid_t Start(const BatchJob& job, const BatchSettings& settings, Running& running) {
  running.job = &job;
  // MFD_CLOEXEC keeps these descriptors from passing through exec. The child's dup2 copies onto
  // its standard output and error stay open, because dup2 does not carry the flag.
  running.out = ::memfd_create("tessary-stdout", MFD_CLOEXEC);
  running.err = ::memfd_create("tessary-stderr", MFD_CLOEXEC);
  // On failure the caller's Close releases whichever descriptor did open, and errno holds the
  // reason the caller prints.
  if (running.out < 0 || running.err < 0) return 0;
  std::vector<std::string> args{"tessary"};
  args.insert(args.end(), settings.childArgs.begin(), settings.childArgs.end());
  args.emplace_back("export");
  args.insert(args.end(), settings.exportFlags.begin(), settings.exportFlags.end());
  args.emplace_back(settings.verbose ? "--verbose" : "--quiet");
  // The "--" keeps a model or output name that begins with '-' from being read as an option.
  args.insert(args.end(), {"--", job.model, job.output});
  std::vector<char*> argv;
  // The pointers point into `args`, which lives until execv; the child has its own copy after
  // fork.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Empties the stdio buffers before fork, so the child starts with none of the parent's pending
  // output.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(running.out, STDOUT_FILENO);
    ::dup2(running.err, STDERR_FILENO);
    // If /dev/null cannot be opened, the child keeps the inherited standard input.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::execv("/proc/self/exe", argv.data());
    // This is reached only when execv failed. The message lands in the captured error file, and
    // status 1 makes the parent count the run as failed.
    std::fprintf(stderr, "tessary: %s\n", Tr("cannot start a conversion of %s: %s", job.model, std::strerror(errno)).c_str());
    ::_exit(1);
  }
  // A failed fork is reported as 0, with errno left from fork.
  return pid < 0 ? 0 : pid;
}

void Close(Running& running) {
  if (running.out >= 0) ::close(running.out);
  if (running.err >= 0) ::close(running.err);
  running.out = running.err = -1;
}

}  // namespace

// For example, with folder "out", the model "a/house.tsym" becomes out/house.wrl. If "b/house.obj"
// follows it, the plan is refused because both map to the same document. A model whose name has no
// stem is written as model.wrl.
std::string PlanBatch(const std::vector<std::string>& models, const std::string& folder,
                      std::vector<BatchJob>& jobs) {
  jobs.clear();
  std::map<std::string, std::string> byOutput;  // document -> model
  // A folder gets a trailing slash unless it is empty or already has one; an empty folder gives
  // paths relative to the current one.
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& model : models) {
    const std::string name = std::filesystem::path(model).stem().string();
    const std::string output = prefix + (name.empty() ? "model" : name) + ".wrl";
    // An insert that fails means an earlier model claimed this output; at->second is that model.
    const auto [at, inserted] = byOutput.emplace(output, model);
    if (!inserted) {
      jobs.clear();
      return Tr("the models %s and %s would both be written to %s; nothing was converted (rename one, or "
                "convert them in separate runs)",
                at->second, model, output);
    }
    jobs.push_back({model, output});
  }
  return {};
}

unsigned DefaultParallelRuns() {
  // The count of processors in this process's affinity mask comes first, then the online processor
  // count, then 1.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

int RunBatch(const std::vector<BatchJob>& jobs, const BatchSettings& settings) {
  // HandlerScope removes the handler on every return from this function.
  InstallCancelHandler();
  struct HandlerScope {
    ~HandlerScope() { RemoveCancelHandler(); }
  } handlerScope;

  std::map<pid_t, Running> running;
  // These lists point into `jobs`, which is one contiguous vector, so sorting them by address
  // restores the order given.
  std::vector<const BatchJob*> failed, pageless, incomplete, differing;
  std::size_t next = 0, written = 0, cancelled = 0;
  // Set once, so the signal goes to the children only one time.
  int forwarded = 0;  // the signal passed on to the running conversions

  while (next < jobs.size() || !running.empty()) {
    while (cancelRequested == 0 && next < jobs.size() && running.size() < settings.parallel) {
      Running run;
      const pid_t pid = Start(jobs[next], settings, run);
      // A run that could not start counts as failed, and its memory files are closed at once.
      if (pid == 0) {
        std::fprintf(stderr, "tessary: %s\n",
                     Tr("cannot start a conversion of %s: %s", jobs[next].model, std::strerror(errno)).c_str());
        failed.push_back(&jobs[next]);
        Close(run);
      } else {
        running.emplace(pid, run);
      }
      ++next;
    }
    // Nothing is running and nothing more will start: everything has finished, or a cancel stopped
    // new starts.
    if (running.empty()) break;
    // A signal to this process alone (SIGTERM from another program) reaches
    // the running conversions too; a Ctrl-C reached them already.
    if (cancelRequested != 0 && forwarded == 0) {
      forwarded = cancelRequested;
      for (const auto& [child, run] : running) ::kill(child, forwarded);
    }
    int status = 0;
    // WNOHANG keeps the loop coming back to forward a cancel; when no child has ended it sleeps 20
    // ms.
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid == 0 || (pid < 0 && errno == EINTR)) {
      ::usleep(20000);
      continue;
    }
    // Any other waitpid error ends the loop.
    if (pid < 0) break;
    auto found = running.find(pid);
    // A child this loop did not start is ignored.
    if (found == running.end()) continue;
    Running run = found->second;
    running.erase(found);
    const std::string out = ReadAll(run.out), err = ReadAll(run.err);
    Close(run);
    // A run killed by a signal gets 128 + the signal, so SIGTERM (15) gives 143.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Each run's output is printed whole after it ends, so the text of parallel runs never
    // interleaves.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    // 3: the document is written, the page asked for is not. 4: the
    // document is written without what failed queries would have given.
    // 5: written, and it differs from its model (--verify).
    if (code == 0 || (code == 3 && settings.html) || code == 4 ||
        (code == kVerifyDiffers && settings.verify)) {
      // Status 3 counts as written only when a page was asked for, and status 5 only with verify;
      // otherwise they fall through to failed.
      ++written;
      if (code == 3) pageless.push_back(run.job);
      if (code == 4) incomplete.push_back(run.job);
      if (code == kVerifyDiffers) differing.push_back(run.job);
      if (!settings.quiet && !settings.verbose) {
        std::printf("%s\n", Tr("Written: %s", run.job->output).c_str());
        if (code == 0 && settings.html) std::printf("%s\n", Tr("Page: %s", PagePathFor(run.job->output)).c_str());
      }
    } else if (code > 128 && code <= 128 + 15 && cancelRequested != 0) {
      ++cancelled;
    } else {
      failed.push_back(run.job);
    }
    std::fflush(stdout);
  }

  // The jobs never started because a cancel stopped the loop.
  const std::size_t notStarted = jobs.size() - next;
  std::string summary = TrN("%s of %s models written", "%s of %s models written", jobs.size(), written, jobs.size());
  if (!failed.empty()) {
    // In the order given, whichever finished first.
    std::sort(failed.begin(), failed.end());
    std::string models;
    for (const BatchJob* job : failed) models += " " + job->model;
    summary += TrN(", %s failed:%s", ", %s failed:%s", failed.size(), failed.size(), models);
  }
  if (!incomplete.empty()) {
    std::sort(incomplete.begin(), incomplete.end());
    std::string models;
    for (const BatchJob* job : incomplete) models += " " + job->model;
    summary += TrN(", %s incomplete:%s", ", %s incomplete:%s", incomplete.size(), incomplete.size(), models);
  }
  if (!pageless.empty()) {
    std::sort(pageless.begin(), pageless.end());
    std::string models;
    for (const BatchJob* job : pageless) models += " " + job->model;
    summary += TrN(", %s without its page:%s", ", %s without their page:%s", pageless.size(), pageless.size(), models);
  }
  // Only a run that ended done was checked (not one written without its page
  // or incomplete).
  if (const std::size_t agreeing = written - pageless.size() - incomplete.size() - differing.size();
      settings.verify && agreeing > 0) {
    summary += TrN(", %s checked against its model", ", %s checked against their models", agreeing, agreeing);
  }
  if (!differing.empty()) {
    std::sort(differing.begin(), differing.end());
    std::string models;
    for (const BatchJob* job : differing) models += " " + job->model;
    summary += TrN(", %s differs from its model:%s", ", %s differ from their models:%s", differing.size(),
                   differing.size(), models);
  }
  if (cancelRequested != 0)
    summary += TrN("; cancelled (%s not written)", "; cancelled (%s not written)", cancelled + notStarted,
                   cancelled + notStarted);
  // With quiet set, this decides whether the summary still goes to standard error.
  const bool bad = !failed.empty() || !pageless.empty() || !incomplete.empty() || !differing.empty() ||
                   cancelRequested != 0;
  if (!settings.quiet)
    std::printf("%s\n", summary.c_str());
  else if (bad)
    std::fprintf(stderr, "tessary: %s\n", summary.c_str());
  std::fflush(stdout);
  // The order sets precedence: a cancel comes first, then failure or a missing page (1), then
  // incomplete (4), then differing (5).
  if (cancelRequested != 0) return 128 + cancelRequested;
  if (!failed.empty() || !pageless.empty()) return 1;
  if (!incomplete.empty()) return 4;
  return differing.empty() ? 0 : kVerifyDiffers;
}
