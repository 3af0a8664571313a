/*
 * Limits grants by remembering their times.
 */
#include "beacon/receiver/b_advert_caches.h"

namespace vanyx {

bool VanyxBRateLimit::take(MonoTime now) {
  while (!granted_.empty() && now - granted_.front() >= window_) granted_.pop_front();
  // Refusals go unrecorded, so retrying never prolongs the wait.
  if (granted_.size() >= limit_) return false;
  granted_.push_back(now);
  return true;
}

}  // namespace vanyx
