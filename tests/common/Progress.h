// A progress callback that records what it is told and can report
// cancellation after a number of steps or of questions.
#pragma once

#include <vector>

#include "support/Progress.h"

namespace tsy_test {

class CProgress : public ostra::utils::IProgressCallback {
public:
  CProgress() = default;
  explicit CProgress(int cancelAfterSteps) : cancelAfterSteps(cancelAfterSteps) {}

  // Cancelled once this many steps were made (never when negative).
  int cancelAfterSteps = -1;
  // Not cancelled for this many questions, cancelled from then on (never
  // when negative).
  int cancelAfterQuestions = -1;

  int steps = 0;
  int cancelQuestions = 0;
  int messages = 0;
  double stepSize = -1.0;
  double percent = -1.0;  // the last one reported
  std::vector<double> percents;

  bool IsCancelled() override {
    const int asked = cancelQuestions++;
    return (cancelAfterSteps >= 0 && steps >= cancelAfterSteps) ||
           (cancelAfterQuestions >= 0 && asked >= cancelAfterQuestions);
  }
  void SetPercent(double p) override {
    percent = p;
    percents.push_back(p);
  }
  void SetStepSize(double s) override { stepSize = s; }
  void Step() override { ++steps; }
  void SetMessage(const char16_t*) override { ++messages; }
};

}  // namespace tsy_test
