/*
 * Converts an absolute position and total into the sink's percentage call.
 */
#include "support/Progress.h"

namespace ostra::utils {

void IProgressCallback::SetPosition(std::int64_t current, std::int64_t total) {
  if (total == 0) return;
  SetPercent(static_cast<double>(current) * 100.0 / static_cast<double>(total));
}

}  // namespace ostra::utils
