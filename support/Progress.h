// Progress reports and cancellation, as seen by the walker and the collector.
#pragma once

#include <cstdint>

namespace ostra::utils {

// Abstract progress sink. The slot order of the virtual operations is part of
// the contract: destructor, IsCancelled, SetPercent, SetStepSize, Step,
// SetMessage, SetPosition.
class IProgressCallback {
public:
  virtual ~IProgressCallback() = default;

  // True once the user asked to stop; callers ask before each unit of work.
  virtual bool IsCancelled() = 0;

  // Sets the progress to `percentage` (0..100).
  virtual void SetPercent(double percentage) = 0;

  // Sets how far one Step() moves, in percent.
  virtual void SetStepSize(double percentagePerStep) = 0;

  // Moves the progress on by one step.
  virtual void Step() = 0;

  // Shows `text`, a zero-terminated wide string; null means no text.
  virtual void SetMessage(const char16_t* text) = 0;

  // Calls SetPercent(current * 100.0 / total), both read as doubles. Does
  // nothing when total is 0, which has no meaningful percentage.
  virtual void SetPosition(std::int64_t current, std::int64_t total);
};

}  // namespace ostra::utils
