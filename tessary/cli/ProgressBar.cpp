#include "ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "tessary/text/Translate.h"

volatile std::sig_atomic_t cancelRequested = 0;

namespace {

constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The others are blocked while it runs, so the first signal's number stays.
void OnCancelSignal(int signal) {
  if (cancelRequested == 0) cancelRequested = signal;
}

std::string Clock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  const long long s = static_cast<long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

int TerminalWidth(std::FILE* out) {
  winsize ws{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

void InstallCancelHandler() {
  struct sigaction action {};
  action.sa_handler = OnCancelSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCancelSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kCancelSignals) ::sigaction(signal, &action, nullptr);
  // A host started with these signals blocked would otherwise never see
  // them; one that arrived already is delivered now and cancels the export
  // at once.
  ::sigprocmask(SIG_UNBLOCK, &action.sa_mask, nullptr);
}

void RemoveCancelHandler() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kCancelSignals) ::sigaction(signal, &action, nullptr);
}

CommandLineProgress::CommandLineProgress(std::FILE* stream, bool drawBar)
    : out(stream), draw(drawBar), start(std::chrono::steady_clock::now()), lastDraw(start) {}

bool CommandLineProgress::IsCancelled() { return cancelRequested != 0; }

void CommandLineProgress::SetPercent(double percentage) {
  lastStepAt = std::chrono::steady_clock::now();
  if (!firstPercentAt) firstPercentAt = lastStepAt;
  percent = percentage;
  Draw(false);
}

void CommandLineProgress::SetStepSize(double percentagePerStep) {
  stepSize = percentagePerStep;
  steps = 0;
}

void CommandLineProgress::Step() {
  lastStepAt = std::chrono::steady_clock::now();
  ++steps;
  percent += stepSize;
  Draw(false);
}

void CommandLineProgress::SetMessage(const std::string& text) {
  // A plug-in repeating itself is told once; a runaway one is cut off.
  constexpr std::size_t kMaxMessages = 200;
  if (!text.empty() && messages.size() < kMaxMessages &&
      std::find(messages.begin(), messages.end(), text) == messages.end()) {
    messages.push_back(text);
  }
  message = text;
  Draw(true);
}

void CommandLineProgress::Finish() {
  if (drawn) std::fputs("\r\033[K", out);
  std::fflush(out);
  drawn = false;
}

std::string CommandLineProgress::FormatLine(double pct, long long items, long long totalItems,
                                            double elapsed, const std::string& message, int width) {
  pct = std::clamp(std::isfinite(pct) ? pct : 0.0, 0.0, 100.0);
  char numbers[128];
  std::string line;
  const int barWidth = 20;
  const int filled = static_cast<int>(pct / 100.0 * barWidth);
  line += '[';
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(barWidth - filled), '.');
  line += ']';
  std::snprintf(numbers, sizeof numbers, " %3d%%", static_cast<int>(pct));
  line += numbers;
  if (totalItems > 0) {
    std::snprintf(numbers, sizeof numbers, _("  %lld/%lld items"), std::min(items, totalItems), totalItems);
    line += numbers;
  }
  const double left = pct > 0 ? elapsed * (100.0 - pct) / pct : NAN;
  std::snprintf(numbers, sizeof numbers, _("  %s elapsed  ~%s left"), Clock(elapsed).c_str(), Clock(left).c_str());
  line += numbers;
  if (!message.empty()) line += "  " + message;
  // Cut to the width in characters, never inside one.
  if (width > 1) {
    std::size_t columns = 0, at = 0;
    for (; at < line.size(); ++at) {
      if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
      if (++columns == static_cast<std::size_t>(width)) break;
    }
    line.resize(at);
  }
  return line;
}

void CommandLineProgress::Draw(bool force) {
  if (!draw) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
  lastDraw = now;
  drawn = true;
  const long long total = stepSize > 0 ? std::llround(100.0 / stepSize) : 0;
  const double elapsed = std::chrono::duration<double>(now - start).count();
  const std::string line = FormatLine(percent, steps, total, elapsed, message, TerminalWidth(out));
  std::fprintf(out, "\r%s\033[K", line.c_str());
  std::fflush(out);
}
