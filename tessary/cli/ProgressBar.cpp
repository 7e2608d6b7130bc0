#include "ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "tessary/text/Translate.h"

volatile std::sig_atomic_t cancelRequested = 0;

namespace {

// The words of the progress line; each "%s" is filled in turn.
constexpr const char* kElapsed = N_("%s elapsed");
constexpr const char* kLeft = N_("~%s left");
constexpr const char* kItems = N_("%s/%s items");
constexpr const char* kReading = N_("Reading %s: %s");            // the file's name, "72/160 MB"
constexpr const char* kParsing = N_("Reading %s: parsing %s");    // the file's name, "160 MB"
constexpr const char* kBuilding = N_("Reading %s: %s faces built");
constexpr const char* kImporting = N_("Reading %s\u2026");

constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The others are blocked while it runs, so the first signal's number stays.
void OnCancelSignal(int signal) {
  if (cancelRequested == 0) cancelRequested = signal;
}

// Columns a UTF-8 text takes: one for each character.
int Columns(const std::string& text) {
  int n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// `text` in at most `cols` columns: a longer one ends in "…".
std::string Cut(const std::string& text, int cols) {
  if (Columns(text) <= cols) return text;
  if (cols <= 0) return {};
  std::size_t end = 0;
  for (int kept = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
    if (kept++ == cols - 1) break;
  }
  return text.substr(0, end) + "\u2026";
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

// `bytes` in the unit that suits `scale` bytes (KB, MB, GB of 1024), with a
// decimal below ten of them; with `unit` the unit's name follows.
std::string Size(std::uint64_t bytes, std::uint64_t scale, bool unit) {
  static constexpr const char* kUnits[] = {N_("KB"), N_("MB"), N_("GB")};
  int u = 0;
  double divisor = 1024;
  while (u < 2 && static_cast<double>(scale) >= divisor * 1024) divisor *= 1024, ++u;
  const double value = static_cast<double>(bytes) / divisor;
  char buf[48];
  std::snprintf(buf, sizeof buf, static_cast<double>(scale) / divisor < 10 ? "%.1f" : "%.0f", value);
  return unit ? std::string(buf) + " " + _(kUnits[u]) : buf;
}

int TerminalWidth(std::FILE* out) {
  winsize ws{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The columns a line may fill: all but the last, where some terminals wrap.
int Room(int width) { return width > 1 ? width - 1 : INT_MAX / 2; }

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

CommandLineProgress::CommandLineProgress(std::FILE* stream, bool drawBar, const std::string& model)
    : out(stream),
      draw(drawBar),
      modelName(model.substr(model.find_last_of('/') + 1)),
      start(std::chrono::steady_clock::now()),
      lastDraw(start) {}

bool CommandLineProgress::IsCancelled() { return cancelRequested != 0; }

void CommandLineProgress::SetPercent(double percentage) {
  lastStepAt = std::chrono::steady_clock::now();
  const bool first = !firstPercentAt;
  if (first) firstPercentAt = lastStepAt;
  percent = percentage;
  Draw(first);
}

void CommandLineProgress::SetStepSize(double percentagePerStep) {
  stepSize = percentagePerStep;
  steps = 0;
}

void CommandLineProgress::Step() {
  ++steps;
  percent += stepSize;
  // A step is one face or edge: the clock is read once in a while, which
  // is often enough for a line redrawn ten times a second.
  constexpr long long kStepsPerLook = 64;
  if (steps != 1 && steps % kStepsPerLook != 0) return;
  lastStepAt = std::chrono::steady_clock::now();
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

void CommandLineProgress::LoadReport(TSStandInLoadStage stage, std::uint64_t done, std::uint64_t total,
                                     void* self) {
  auto& progress = *static_cast<CommandLineProgress*>(self);
  const bool changed = progress.loadStage != stage;
  progress.loadStage = stage;
  progress.loadDone = done;
  progress.loadTotal = total;
  progress.Draw(changed);
}

void CommandLineProgress::Finish(bool completed) {
  if (draw && completed) {
    const auto now = std::chrono::steady_clock::now();
    const long long total = stepSize > 0 ? std::llround(100.0 / stepSize) : 0;
    const std::string line = FormatLine(100, total, total, std::chrono::duration<double>(now - start).count(),
                                        std::nullopt, "", TerminalWidth(out));
    std::fprintf(out, "\r%s\033[K\n", line.c_str());
  } else if (drawn) {
    std::fputs("\r\033[K", out);
  }
  std::fflush(out);
  drawn = false;
}

std::string CommandLineProgress::FormatLine(double pct, long long items, long long totalItems, double elapsed,
                                            std::optional<double> secondsLeft, const std::string& message,
                                            int width) {
  constexpr int kLeastBar = 8;  // brackets included
  constexpr int kComfortableBar = 12;
  constexpr int kFullBar = 22;
  const int room = Room(width);
  pct = std::clamp(std::isfinite(pct) ? pct : 0.0, 0.0, 100.0);
  char number[32];
  std::snprintf(number, sizeof number, "%3d%%", static_cast<int>(pct));
  const std::string percentText = number;
  const std::string left = secondsLeft ? Tr(kLeft, Clock(*secondsLeft)) : "";
  std::string times = Tr(kElapsed, Clock(elapsed)) + (left.empty() ? "" : "  " + left);
  // Narrow: the times without their words, for a bar that still shows.
  if (kComfortableBar + 1 + Columns(percentText) + 2 + Columns(times) > room)
    times = Clock(elapsed) + (left.empty() ? "" : "  " + left);
  int used = Columns(percentText) + 2 + Columns(times);
  const bool bar = kLeastBar + 1 + used <= room;
  std::string itemsText;
  if (totalItems > 0) {
    itemsText = Tr(kItems, std::min(items, totalItems), totalItems);
    if ((bar ? kFullBar + 1 : 0) + used + 2 + Columns(itemsText) <= room)
      used += 2 + Columns(itemsText);
    else
      itemsText.clear();
  }
  std::string line;
  if (bar) {
    const int inside = std::clamp(room - used - 1, kLeastBar, kFullBar) - 2;
    const int filled = static_cast<int>(pct / 100.0 * inside);
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(inside - filled), '.');
    line += "] " + percentText;
  } else {
    line += percentText.substr(percentText.find_first_not_of(' '));
  }
  if (!itemsText.empty()) line += "  " + itemsText;
  line += "  " + times;
  const int messageRoom = room - Columns(line) - 2;
  if (!message.empty() && messageRoom >= 4) line += "  " + Cut(message, messageRoom);
  return Cut(line, room);
}

std::string CommandLineProgress::FormatLoadLine(TSStandInLoadStage stage, const std::string& name,
                                                std::uint64_t done, std::uint64_t total, double elapsed,
                                                int width) {
  const char* pattern = kImporting;
  std::string detail;
  switch (stage) {
    case TS_STANDIN_LOAD_READING:
      pattern = kReading;
      detail = Size(std::min(done, total), total, false) + "/" + Size(total, total, true);
      break;
    case TS_STANDIN_LOAD_PARSING:
      pattern = kParsing;
      detail = Size(total, total, true);
      break;
    case TS_STANDIN_LOAD_BUILDING:
      pattern = kBuilding;
      detail = std::to_string(done);
      break;
    default:
      break;
  }
  const std::string clock = Clock(elapsed);
  const int room = Room(width) - 2 - Columns(clock);
  if (room <= 0) return Cut(clock, Room(width));
  std::string line = Tr(pattern, name, detail);
  // Too long: the file's name gives way first, then the words.
  if (const int over = Columns(line) - room; over > 0) {
    line = Tr(pattern, Cut(name, std::max(2, Columns(name) - over)), detail);
    if (Columns(line) > room && !detail.empty() && Columns(detail) <= room) line = detail;
    line = Cut(line, room);
  }
  return line + "  " + clock;
}

void CommandLineProgress::Draw(bool force) {
  if (!draw) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
  lastDraw = now;
  drawn = true;
  const double elapsed = std::chrono::duration<double>(now - start).count();
  const int width = TerminalWidth(out);
  std::string line;
  if (!firstPercentAt && loadStage) {
    line = FormatLoadLine(*loadStage, modelName, loadDone, loadTotal, elapsed, width);
  } else {
    // The estimate counts from the walk's start: the model's load before it
    // says nothing about the walk's pace.
    if (firstPercentAt)
      timeLeft.Add(std::chrono::duration<double>(now - *firstPercentAt).count(), percent / 100.0);
    const long long total = stepSize > 0 ? std::llround(100.0 / stepSize) : 0;
    line = FormatLine(percent, steps, total, elapsed, timeLeft.SecondsLeft(), message, width);
  }
  std::fprintf(out, "\r%s\033[K", line.c_str());
  std::fflush(out);
}
