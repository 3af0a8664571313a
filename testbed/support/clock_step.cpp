/*
 * Steps a manual clock by the next timer's distance, held between the small step and what is left.
 */
#include "testbed/support/clock_step.h"

#include <algorithm>

#include "platform/http/http_session.h"

namespace vanyx::testbed {

double nextClockStep(const ManualClock& clock, double step, double left) {
  const double small = std::min(step, left);
  if (HttpSession::shared()->activeCount() != 0) return small;
  const auto untilTimer = clock.untilNextTimer();
  if (!untilTimer) return left;
  const double toTimer = std::chrono::duration<double>(*untilTimer).count();
  // With step 0.5 and 10 left, a timer at 3 gives 3; one at 0.1 gives 0.5.
  return std::clamp(toTimer, small, left);
}

}  // namespace vanyx::testbed
