/*
 * Keeps per-device publish counters and filters out repeated report numbers. One mutex guards both
 * maps, and modelLocked expects its caller to hold it already. Either a publish or an accepted
 * report may create a device's record.
 */
#include "foundation/anti_replay_service.h"

#include "foundation/never_destroyed.h"
#include "foundation/random.h"

namespace vanyx {

VanyxAntiReplayService& VanyxAntiReplayService::sharedInstance() {
  static NeverDestroyed<VanyxAntiReplayService> instance;
  return *instance;
}

std::shared_ptr<VanyxAntiReplayModel> VanyxAntiReplayService::modelLocked(const std::string& devId) {
  auto it = models_.find(devId);
  if (it != models_.end()) return it->second;
  auto model = std::make_shared<VanyxAntiReplayModel>();
  model->setPublishR(vanyxsdk_randomIntBetween(1, 0x7fffffff));
  models_.emplace(devId, model);
  return model;
}

std::shared_ptr<VanyxAntiReplayModel> VanyxAntiReplayService::getReplayPublishModel(
    std::optional<std::string_view> devId) {
  if (!devId || devId->empty()) return nullptr;
  std::lock_guard lock(mutex_);
  return modelLocked(std::string(*devId));
}

bool VanyxAntiReplayService::isNormalReplayReport(int64_t s, int64_t r, std::optional<std::string_view> devId) {
  if (!devId) return false;
  // Number 0 is accepted without being recorded, so it can repeat freely.
  if (s == 0 || devId->empty()) return true;
  std::lock_guard lock(mutex_);
  std::string id(*devId);
  auto& window = windows_[id];
  MonoTime now = Clock::monotonicNow();
  // Forget numbers that are too old, then the oldest beyond the window size.
  while (!window.byAge.empty() && now - window.byAge.begin()->first > kWindowAge) {
    window.seen.erase(window.byAge.begin()->second);
    window.byAge.erase(window.byAge.begin());
  }
  if (window.seen.count(s)) return false;
  bool first = !window.reported;
  window.reported = true;
  // Room is made only after the duplicate check, so a repeated report pushes no remembered number
  // out.
  while (window.seen.size() >= kWindowSize) {
    window.seen.erase(window.byAge.begin()->second);
    window.byAge.erase(window.byAge.begin());
  }
  window.seen.emplace(s, now);
  window.byAge.emplace(now, s);
  auto model = modelLocked(id);
  // Later reports leave reportS and reportR alone, even once the window has emptied through age.
  if (first) {
    model->setReportS(s);
    model->setReportR(r);
  }
  return true;
}

void VanyxAntiReplayService::resetForTesting() {
  std::lock_guard lock(mutex_);
  models_.clear();
  windows_.clear();
}

}  // namespace vanyx
