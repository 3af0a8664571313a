// The steps of a test's loop that moves the manual clock through a stretch of time.
#pragma once

#include "foundation/clock.h"

namespace vanyx::testbed {

// The next step of a loop that moves `clock` through `left` seconds in steps of `step`, settling the SDK
// between them: `step`, or, when no timer falls due within it and no cloud request is in flight, as far as
// the next timer (at most `left`). Nothing happens between two timers, and each small step would cost the
// loop its settle rounds for nothing; a request in flight keeps the small steps, so that it is answered
// before much time passes, as in real time.
double nextClockStep(const ManualClock& clock, double step, double left);

}  // namespace vanyx::testbed
