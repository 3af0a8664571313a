// Shared pieces of the device messaging tests: a clean service and caches per test, device models, and a
// recorder of the notifications that reach the main queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model.h"
#include "foundation/anti_replay_service.h"
#include "foundation/notification_center.h"
#include "mqtt/codec/response_message_model.h"
#include "mqtt/messaging/command_filter_service.h"
#include "mqtt/messaging/message_handle_service.h"
#include "testbed/support/main_queue.h"

namespace vanyx::msgtest {

// Collects the settings of a test device as a chain, such as
// DeviceSpec("d1").with_pv(2.3).with_homeId(7). Each with_ call changes this object and returns a
// reference to it. A chain begun on a temporary is valid only until the end of the full
// expression, so pass it straight to makeDevice() or addDevice(), or copy it into a variable.
struct DeviceSpec {
  explicit DeviceSpec(std::string id) : devId(std::move(id)) {}
  DeviceSpec& with_pv(double v) { pv = v; return *this; }
  DeviceSpec& with_localKey(std::string v) { localKey = std::move(v); return *this; }
  DeviceSpec& with_deviceType(uint64_t v) { deviceType = v; return *this; }
  DeviceSpec& with_capability(uint64_t v) { capability = v; return *this; }
  DeviceSpec& with_topicAttr(int64_t v) { topicAttr = v; return *this; }
  DeviceSpec& with_nodeId(std::string v) { nodeId = std::move(v); return *this; }
  DeviceSpec& with_parentId(std::string v) { parentId = std::move(v); return *this; }
  DeviceSpec& with_homeId(int64_t v) { homeId = v; return *this; }

  std::string devId;
  double pv = 2.2;
  std::string localKey = "0123456789abcdef";
  uint64_t deviceType = 0;
  uint64_t capability = 1;
  int64_t topicAttr = 1;
  std::string nodeId;
  std::string parentId;
  int64_t homeId = 0;
};

// Builds a model that no cache knows yet; addDevice() is the way to have it cached as well.
inline std::shared_ptr<VanyxSmartDeviceModel> makeDevice(const DeviceSpec& s) {
  auto model = std::make_shared<VanyxSmartDeviceModel>();
  model->setDevId(s.devId);
  model->setPv(s.pv);
  model->setLocalKey(s.localKey);
  model->setDeviceType(s.deviceType);
  model->setCapability(s.capability);
  model->setNodeId(s.nodeId);
  model->setParentId(s.parentId);
  model->setHomeId(s.homeId);
  // Both start as empty objects rather than null, so the device has no data points but the values
  // already have the object type.
  model->setDps(Value::object());
  model->setDpsTime(Value::object());
  // topicAttr goes on a communication object made for this model alone, so changing it for one
  // device leaves the others as they are.
  auto communication = std::make_shared<VanyxSmartCommunication>();
  communication->setMqttTopicAttr(s.topicAttr);
  model->setCommunication(communication);
  return model;
}

// Calls that leave out s, r and time all get -1, 0 and 0, so two such messages can differ only in
// device, protocol, body and type. A test about numbering has to pass its own values.
inline std::shared_ptr<VanyxSmartResponseMessageModel> makeMessage(const std::string& devId, int64_t protocol,
                                                                   Value body, int64_t s = -1, int64_t r = 0,
                                                                   double time = 0, std::string type = {}) {
  auto m = std::make_shared<VanyxSmartResponseMessageModel>();
  m->setDevId(devId);
  m->setProtocol(protocol);
  m->setMessage(std::move(body));
  m->setResponseS(s);
  m->setResponseR(r);
  m->setTime(time);
  m->setType(std::move(type));
  return m;
}

struct Posted {
  std::string name;
  Value object;
  Value userInfo;
};

// Every notification posted while alive (all names).
class NotificationRecorder {
 public:
  NotificationRecorder() {
    token_ = NotificationCenter::defaultCenter().addObserver("", [this](const Notification& n) {
      // A post may come from another thread than the one calling take(), and both touch posted_.
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back({n.name, n.object, n.userInfo});
    });
  }
  // Drains the main queue, then answers (and forgets) what was posted.
  std::vector<Posted> take() {
    // Must come before the lock: a task drained here may post a notification, and the observer
    // would then wait for a mutex this thread already holds.
    testbed::drainMainQueue();
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves an empty list behind, so a second take() returns just what was posted since the
    // first.
    return std::exchange(posted_, {});
  }
  // Filters a list that take() returned, so one take() can be searched for several names. The
  // order of posting is kept, and no match gives an empty list.
  static std::vector<Posted> named(const std::vector<Posted>& all, std::string_view name) {
    std::vector<Posted> out;
    for (const auto& p : all) {
      if (p.name == name) out.push_back(p);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Posted> posted_;
  // Declared last so that it is destroyed first, while the mutex and the list used by the callback
  // still exist.
  ObserverToken token_;
};

// A clean device message service and caches for each test; the hooks are emptied again at the end.
class MessagingTest : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override {
    // Tasks still queued run before the reset, so they cannot change the state that clean() leaves
    // for the next test.
    testbed::drainMainQueue();
    clean();
  }
  void clean() {
    VanyxMessageHandleService::hooks() = {};
    VanyxMessageHandleService::channelOps() = {};
    VanyxDeviceCacheService::hooks() = {};
    // Tests subscribe explicitly: the cache does not subscribe what they add.
    VanyxCoreCacheService::sharedInstance().hooks().subscribeForDeviceModel = nullptr;
    VanyxCoreCacheService::sharedInstance().hooks().unsubscribeForDeviceModel = nullptr;
    service().resetForTesting();
    VanyxCoreCacheService::sharedInstance().reset();
    // Part of the reset may still be waiting on the cache's queue, and it must not run after a
    // test has added its first device.
    settleCache();
    VanyxDeviceDpsCacheHelper::sharedInstance().clearAll();
    VanyxAntiReplayService::sharedInstance().resetForTesting();
    VanyxCommandFilterService::sharedInstance().resetForTesting();
  }
  static VanyxMessageHandleService& service() { return VanyxMessageHandleService::sharedInstance(); }
  static VanyxCoreCacheService& cache() { return VanyxCoreCacheService::sharedInstance(); }
  // Core-cache writes run on the queue the home cache hands over (when one exists): wait for them.
  static void settleCache() {
    // The empty task gets its turn after the writes queued before it, so returning from sync means
    // they are done. Without a queue there is nothing to wait for.
    if (auto queue = cache().serialQueue()) queue->sync([] {});
  }
  // Returns the pointer that was handed to the cache, once the write has settled, so a test can
  // look the device up straight away.
  std::shared_ptr<VanyxSmartDeviceModel> addDevice(const DeviceSpec& s) {
    auto model = makeDevice(s);
    cache().addDeviceModel(model);
    settleCache();
    return model;
  }
  // Waits for cache writes only. Work the message left on the main queue runs when the test calls
  // recorder.take() or drains that queue itself.
  void receive(const std::shared_ptr<VanyxSmartResponseMessageModel>& m, const std::string& topic) {
    service().didReceiveMessage(m, topic);
    settleCache();
  }

  // Exists before SetUp() runs, so it also records anything posted by the first clean(). A test
  // that wants only its own notifications can call take() once beforehand and drop the result.
  NotificationRecorder recorder;
};

}  // namespace vanyx::msgtest
