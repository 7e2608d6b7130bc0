// How long the rest of a piece of work will take, judged from its recent
// pace, and told only once that judgement has held steady: the first
// moments of an export (a slow start, a burst) would otherwise promise hours
// or seconds that never come.
#pragma once

#include <optional>

class TimeLeftEstimate {
public:
  // The work had reached `fraction` (0 to 1) `seconds` after it began.
  void Add(double seconds, double fraction);
  // The seconds left at the pace of the last one to two seconds; none until that pace has promised the same end
  // for a second or more (within a fifth of the time left then, and half a
  // second), at least two seconds and one percent into the work. A pace
  // that changes more (a stall, a burst) takes it away again until the new
  // pace has held.
  std::optional<double> SecondsLeft() const;

private:
  struct Sample {
    double seconds = 0, fraction = 0;
  };
  // The pace is measured from `older`; `newer` takes its place once it is a
  // second old, so the pace spans the last one to two seconds.
  bool started = false;
  Sample older, newer, last;
  double pace = 0;  // fraction per second
  bool windowOpen = false;
  double windowStart = 0;  // when the pace last promised a different end
  double windowEnd = 0;    // the end it promised then
  double windowLeft = 0;   // and the time that was left then
  bool steady = false;
};
