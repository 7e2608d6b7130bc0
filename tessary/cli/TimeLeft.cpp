#include "TimeLeft.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSteadySeconds = 1.0;  // how long the promised end must hold
constexpr double kLeastSeconds = 2.0;   // into the work before any estimate
constexpr double kLeastFraction = 0.01;
constexpr double kSpan = 1.0;           // the shortest stretch the pace is measured over
constexpr double kTolerance = 0.2;      // of the time left, how far the promised end may move
constexpr double kSlack = 0.5;          // seconds it may move in any case

}  // namespace

void TimeLeftEstimate::Add(double at, double reached) {
  if (!std::isfinite(at) || !std::isfinite(reached)) return;
  const Sample now{std::max(at, 0.0), std::clamp(reached, 0.0, 1.0)};
  if (!started) {
    started = true;
    older = newer = last = now;
    return;
  }
  last = now;
  const double span = now.seconds - older.seconds;
  pace = span > 0 ? (now.fraction - older.fraction) / span : 0;
  if (now.seconds - newer.seconds >= kSpan) {
    older = newer;
    newer = now;
  }
  if (pace <= 0) {
    windowOpen = steady = false;
    return;
  }
  const double left = (1 - now.fraction) / pace;
  const double end = now.seconds + left;
  if (!windowOpen || std::fabs(end - windowEnd) > kTolerance * windowLeft + kSlack) {
    windowOpen = true;
    windowStart = now.seconds;
    windowEnd = end;
    windowLeft = left;
  }
  steady = now.seconds - windowStart >= kSteadySeconds && now.seconds >= kLeastSeconds &&
           now.fraction >= kLeastFraction;
}

std::optional<double> TimeLeftEstimate::SecondsLeft() const {
  if (!steady) return std::nullopt;
  if (last.fraction >= 1) return 0.0;
  return (1 - last.fraction) / pace;
}
