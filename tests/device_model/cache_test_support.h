// Shared helpers of the cache tests: devices put straight into the shared core cache (no cache queue, so
// writes land at once) and a recorder of the online announcements.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "foundation/notification_center.h"
#include "testbed/support/main_queue.h"

namespace vanyx::testing_support {

// Every member has a default, so designated initializers may leave any of them out.
struct DeviceSpec {
  std::string devId{};
  uint64_t deviceType = 0;
  bool online = false;
  bool localOnline = false;
  std::string parentId{};
  std::string nodeId{};
  int64_t homeId = 1;
};

inline VanyxDeviceModelPtr cacheDevice(const DeviceSpec& spec) {
  auto model = std::make_shared<VanyxSmartDeviceModel>();
  model->setDevId(spec.devId);
  model->setDeviceType(spec.deviceType);
  model->setIsOnline(spec.online);
  model->setIsLocalOnline(spec.localOnline);
  model->setParentId(spec.parentId);
  model->setNodeId(spec.nodeId);
  model->setHomeId(spec.homeId);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  // Once the home cache has handed over its queue, the store is queued: wait for it.
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
  return model;
}

// Records "online <id>" and "gateway <id>" in the order the announcements reach the main queue.
class AnnouncementRecorder {
 public:
  AnnouncementRecorder() {
    auto& center = NotificationCenter::defaultCenter();
    online_ = center.addObserver(std::string(kNotificationDeviceOnlineUpdate), [this](const Notification& n) {
      add("online " + n.object.value("gwId", std::string()));
    });
    gateway_ = center.addObserver(std::string(kNotificationGatewayInfoUpdate), [this](const Notification& n) {
      add("gateway " + n.object.value("gwId", std::string()));
    });
  }
  std::vector<std::string> take() {
    testbed::drainMainQueue();
    std::lock_guard l(m_);
    return std::exchange(events_, {});
  }

 private:
  void add(std::string s) {
    std::lock_guard l(m_);
    events_.push_back(std::move(s));
  }
  std::mutex m_;
  std::vector<std::string> events_;
  ObserverToken online_;
  ObserverToken gateway_;
};

}  // namespace vanyx::testing_support
