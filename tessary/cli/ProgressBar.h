// The host's progress object for one export on the command line: a progress
// line on stderr when it is a terminal, while the model loads and while the
// plug-in exports it, and Ctrl-C, SIGTERM and SIGHUP as the cancel request.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "TessaryAPI.h"
#include "TessaryExporterInterface.h"
#include "TimeLeft.h"

// Set by the handler that InstallCancelHandler puts in place: the number of
// the first signal that asked the export to stop, 0 while none has.
extern volatile std::sig_atomic_t cancelRequested;

// Ctrl-C (SIGINT), SIGTERM and SIGHUP each ask the running export to stop.
// They stay caught while it runs, so a second one does not end the process
// half way either: every one only asks again.
void InstallCancelHandler();
// Gives the three signals their default action back.
void RemoveCancelHandler();

class CommandLineProgress final : public APIProgressCallback {
public:
  // Draws on `out` only when `draw` is true. `model` names the model file
  // in the line shown while it loads.
  CommandLineProgress(std::FILE* out, bool draw, const std::string& model = {});

  bool IsCancelled() override;
  void SetPercent(double percentage) override;
  void SetStepSize(double percentagePerStep) override;
  void Step() override;
  void SetMessage(const std::string& text) override;

  // The host library's load report (TessaryStandInSetLoadReport), with this
  // object as its context.
  static void LoadReport(TSStandInLoadStage stage, std::uint64_t done, std::uint64_t total, void* self);

  // Ends the line: a finished export leaves the bar at 100% with its time;
  // any other end removes the line from the terminal.
  void Finish(bool completed);
  // Every distinct message the plug-in gave, in order, the empty one left
  // out: what the user is to be told once the export is over.
  const std::vector<std::string>& Messages() const { return messages; }
  // When the plug-in first set a percentage (its walk began) and when it
  // last moved the bar; empty while it has not.
  std::optional<std::chrono::steady_clock::time_point> FirstPercentAt() const { return firstPercentAt; }
  std::optional<std::chrono::steady_clock::time_point> LastStepAt() const { return lastStepAt; }

  // The export's line as drawn `width` columns wide: bar, percent, items
  // (when known), elapsed time and, when there is one, the estimate of the
  // time left, and the plug-in's message. The times and the percent are
  // never cut: the bar shrinks, the items and the message go first. Pure,
  // for tests.
  static std::string FormatLine(double percent, long long items, long long totalItems, double elapsedSeconds,
                                std::optional<double> secondsLeft, const std::string& message, int width);
  // The line while the model file `name` loads: what the load does (read
  // `done` of `total` bytes, parse, build `done` faces, or an import whose
  // progress is unknown) and the time since it began, which is never cut.
  static std::string FormatLoadLine(TSStandInLoadStage stage, const std::string& name, std::uint64_t done,
                                    std::uint64_t total, double elapsedSeconds, int width);

private:
  void Draw(bool force);

  std::FILE* out;
  bool draw;
  std::string modelName;
  double percent = 0;
  double stepSize = 0;
  long long steps = 0;
  std::string message;
  std::vector<std::string> messages;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDraw;
  std::optional<std::chrono::steady_clock::time_point> firstPercentAt;
  std::optional<std::chrono::steady_clock::time_point> lastStepAt;
  TimeLeftEstimate timeLeft;
  // What the model's load reported last, until the walk begins.
  std::optional<TSStandInLoadStage> loadStage;
  std::uint64_t loadDone = 0, loadTotal = 0;
  bool drawn = false;
};
