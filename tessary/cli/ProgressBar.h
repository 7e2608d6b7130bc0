// The host's progress object for one export on the command line: a progress
// bar on stderr when it is a terminal, and Ctrl-C, SIGTERM and SIGHUP as the
// cancel request.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "TessaryExporterInterface.h"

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
  // Draws on `out` only when `draw` is true.
  CommandLineProgress(std::FILE* out, bool draw);

  bool IsCancelled() override;
  void SetPercent(double percentage) override;
  void SetStepSize(double percentagePerStep) override;
  void Step() override;
  void SetMessage(const std::string& text) override;

  // Removes the bar from the terminal.
  void Finish();
  // Every distinct message the plug-in gave, in order, the empty one left
  // out: what the user is to be told once the export is over.
  const std::vector<std::string>& Messages() const { return messages; }
  // When the plug-in first set a percentage (its walk began) and when it
  // last moved the bar; empty while it has not.
  std::optional<std::chrono::steady_clock::time_point> FirstPercentAt() const { return firstPercentAt; }
  std::optional<std::chrono::steady_clock::time_point> LastStepAt() const { return lastStepAt; }

  // The line as drawn: bar, percent, items (when known), elapsed time and the
  // estimate of the time left. Pure, for tests.
  static std::string FormatLine(double percent, long long items, long long totalItems,
                                double elapsedSeconds, const std::string& message, int width);

private:
  void Draw(bool force);

  std::FILE* out;
  bool draw;
  double percent = 0;
  double stepSize = 0;
  long long steps = 0;
  std::string message;
  std::vector<std::string> messages;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDraw;
  std::optional<std::chrono::steady_clock::time_point> firstPercentAt;
  std::optional<std::chrono::steady_clock::time_point> lastStepAt;
  bool drawn = false;
};
