/*
 * Each wrapper forwards to one inner timer, which the factory stores and which both invalidate and
 * the destructor stop.
 */
#include "mesh/sig/sig_mesh_gcd_timer.h"

#include "foundation/gcd_timer.h"

namespace vanyx {

std::shared_ptr<VanyxSIGMeshGCDTimer> VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
    double interval, bool repeats, std::shared_ptr<Executor> queue, std::function<void()> block) {
  auto timer = std::make_shared<VanyxSIGMeshGCDTimer>();
  timer->timer_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(interval, repeats, std::move(queue), std::move(block));
  return timer;
}

VanyxSIGMeshGCDTimer::~VanyxSIGMeshGCDTimer() { invalidate(); }

void VanyxSIGMeshGCDTimer::invalidate() {
  // A wrapper built without the factory has no inner timer, so this does nothing and isValid
  // answers false.
  if (timer_) timer_->invalidate();
}

bool VanyxSIGMeshGCDTimer::isValid() const { return timer_ && timer_->isValid(); }

}  // namespace vanyx
