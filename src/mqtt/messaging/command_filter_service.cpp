/*
 * Filters repeated reports by keeping a set of sequence numbers per device and the time of the
 * last new one. isDuplicate fills both maps and the heartbeat empties them, so a device has an
 * entry in both or in neither. One recursive mutex guards the maps and the timer, because
 * isDuplicate may call startTimer while holding it.
 */
#include "mqtt/messaging/command_filter_service.h"

#include "foundation/never_destroyed.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/gcd_timer.h"

namespace vanyx {

VanyxCommandFilterService& VanyxCommandFilterService::sharedInstance() {
  static NeverDestroyed<VanyxCommandFilterService> instance;
  return *instance;
}

VanyxCommandFilterService::VanyxCommandFilterService() { startTimer(); }

VanyxCommandFilterService::~VanyxCommandFilterService() {
  std::shared_ptr<VanyxGCDTimer> timer;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Taken out under the lock but invalidated after it is released, so the timer call does not
    // run with the mutex held.
    timer = std::move(timer_);
    queueList_.clear();
    timeList_.clear();
  }
  if (timer) timer->invalidate();
}

void VanyxCommandFilterService::startTimer() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (timer_) timer_->invalidate();
  // The timer does not own the service; the service invalidates it before it goes away.
  timer_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(kHeartbeatInterval, true, mainQueue(),
                                                         [this] { checkHeartbeat(); });
}

bool VanyxCommandFilterService::isDuplicate(int64_t sequence, const std::string& devId) {
  if (devId.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A heartbeat dropped with a test's manual clock is armed again on first use.
  if (!timer_ || !timer_->isValid()) startTimer();
  auto it = queueList_.find(devId);
  if (it != queueList_.end()) {
    // This comes before the lookup, so 0 is not reported as a repeat even when the device's first
    // report stored it.
    if (sequence == 0) return false;
    if (it->second.count(sequence) > 0) return true;
    it->second.insert(sequence);
    timeList_[devId] = Clock::wallSecondsSince1970();
    return false;
  }
  queueList_[devId] = {sequence};
  timeList_[devId] = Clock::wallSecondsSince1970();
  return false;
}

void VanyxCommandFilterService::checkHeartbeat() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The loop walks a copy, since erasing from timeList_ while iterating over it would invalidate
  // the iterator in use.
  const auto snapshot = timeList_;
  const double now = Clock::wallSecondsSince1970();
  for (const auto& [devId, time] : snapshot) {
    // Strictly greater: with a last new number at 100 s, a heartbeat at 110 s keeps the device and
    // the one at 115 s forgets it.
    if (now - time > kQuietLimit) {
      timeList_.erase(devId);
      queueList_.erase(devId);
    }
  }
}

size_t VanyxCommandFilterService::deviceCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return queueList_.size();
}

void VanyxCommandFilterService::resetForTesting() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    queueList_.clear();
    timeList_.clear();
  }
  startTimer();
}

}  // namespace vanyx
