// The LAN device service against simulated devices on loopback: a service on a channel of its own whose
// UDP servers, announcement destinations and device TCP port are free loopback ports, the shared device
// cache holding the devices a test caches, a log of the DP notifications, and the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/anti_replay_service.h"
#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "platform/net/network_interfaces.h"
#include "testbed/lan/lan_announcement_listener.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"

namespace vanyx {

inline const std::string kTestBroadcastKey = "broadcast-key-16";
// Where the two announcement passes go: the limited-broadcast setting and the interface's broadcast address.
inline const std::string kTestBroadcastHost = "127.0.0.4";
inline const std::string kTestInterfaceDst = "127.0.0.5";

// Polls until `done` holds; the peers run on their own threads, so this bounds a wait on real I/O only.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Records the notifications of the given names, with their objects.
class NotificationLog {
 public:
  explicit NotificationLog(std::vector<std::string_view> names) {
    for (auto name : names) {
      auto record = [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        entries_.push_back(n);
      };
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), record));
    }
  }
  std::vector<Value> objects(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Value> out;
    for (auto& n : entries_) {
      if (n.name == name) out.push_back(n.object);
    }
    return out;
  }
  size_t count(std::string_view name) const { return objects(name).size(); }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> entries_;
  std::vector<ObserverToken> tokens_;
};

class LanServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core().reset();
    // These records carry no schema: without this the schema filter (installed once the SDK's modules are
    // registered) would drop every reported DP.
    VanyxDeviceCacheService::hooks().filterDps = {};
    VanyxSmartDeviceModel::hooks().filterDps = {};
    VanyxDeviceDpsCacheHelper::sharedInstance().clearAll();
    VanyxAntiReplayService::sharedInstance().resetForTesting();
    VanyxSocketService::hooks() = {};
    VanyxSocketService::hooks().mqttConnectState = [] { return 0; };
    testbed::useOneLoopbackInterface("eth-test", kTestInterfaceDst);
    channel->setTcpPort(tcpPort);
    channel->setUdpBindAddress("127.0.0.1");
    VanyxSocketServiceSettings settings;
    settings.discoveryPorts = {testbed::freeUdpPort(), testbed::freeUdpPort()};
    settings.announcementPort = testbed::freeUdpPort();
    settings.broadcastAddress = kTestBroadcastHost;
    service->setSettings(settings);
  }

  void TearDown() override {
    service->stop();
    testbed::drainMainQueue();
    VanyxSocketService::hooks() = {};
    vanyxsdk_setInterfaceLister({});
    core().reset();
  }

  static VanyxCoreCacheService& core() { return VanyxCoreCacheService::sharedInstance(); }

  // Starts listening with the test keys, as a sign-in does.
  void signIn() {
    service->registWithUniversal(true, "uid-1", std::string("zigbee-key-16byt"), kTestBroadcastKey,
                                 std::string("send-key-16bytes"));
  }

  std::unique_ptr<testbed::SimulatedLanDevice> device(const std::string& devId, const std::string& version,
                                                      const std::string& host, bool gateway = false) {
    testbed::SimulatedLanDeviceOptions o;
    o.devId = devId;
    o.version = version;
    o.host = host;
    o.port = tcpPort;
    o.broadcastKey = Bytes(kTestBroadcastKey.begin(), kTestBroadcastKey.end());
    o.gateway = gateway;
    o.reportTimeBase = static_cast<int64_t>(Clock::wallSecondsSince1970());  // reports newer than the query
    auto d = std::make_unique<testbed::SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    return d;
  }

  // A cached device record with the given id, local key and cloud protocol version.
  std::shared_ptr<VanyxSmartDeviceModel> cache(const std::string& devId, const std::string& localKey = "",
                                               double pv = 2.2) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setLocalKey(localKey);
    model->setPv(pv);
    model->setDps(Value::object());
    model->setDpsTime(Value::object());
    core().addDeviceModel(model);
    return model;
  }
  std::shared_ptr<VanyxSmartDeviceModel> cache(const testbed::SimulatedLanDevice& d, double pv = 2.2) {
    return cache(d.options().devId, d.options().localKey, pv);
  }
  // A sub-device below `parent`, reached through it.
  std::shared_ptr<VanyxSmartDeviceModel> cacheSub(const std::string& devId, const std::string& parent,
                                                  const std::string& nodeId, uint64_t kind = 0) {
    auto model = cache(devId);
    model->setParentId(parent);
    model->setNodeId(nodeId);
    model->setDeviceType(kind);
    return model;
  }

  uint16_t discoveryPort() const { return channel->boundUdpPort(service->settings().discoveryPorts[0]); }

  // Broadcasts the device (type 0, active 2) until its session is open, as devices repeat their broadcasts:
  // one may reach a server that is just being replaced.
  bool discover(testbed::SimulatedLanDevice& d) {
    auto next = std::chrono::steady_clock::now();
    return eventually([&] {
      if (std::chrono::steady_clock::now() >= next) {
        d.sendDiscovery(0, "127.0.0.1", discoveryPort());
        next += std::chrono::milliseconds(100);
      }
      return service->gatewayList().contains(d.options().devId);
    });
  }

  // DP notifications of a device, as {"dps", "tag"} objects, once the main queue has run.
  std::vector<Value> dpUpdates(const std::string& devId) {
    testbed::drainMainQueue();
    std::vector<Value> out;
    for (auto& o : notes.objects(kNotificationDeviceDpsUpdate)) {
      if (o.value("devId", "") == devId) out.push_back(o);
    }
    return out;
  }
  // Waits until the device has `n` DP notifications.
  bool waitForDpUpdates(const std::string& devId, size_t n) {
    return eventually([&] { return dpUpdates(devId).size() >= n; });
  }

  ManualClock clock;
  testbed::HeldTcpPort tcpPort;
  std::shared_ptr<VanyxSmartSocketChannel> channel = VanyxSmartSocketChannel::create();
  std::shared_ptr<VanyxSocketService> service = VanyxSocketService::create(channel);
  NotificationLog notes{{kNotificationDeviceDpsUpdate, kNotificationFindGatewayDevice, kNotificationLanMessage,
                         kNotificationBLEDeviceConnecting, kNotificationLocalKeyExpired, kNotificationGatewayInfoUpdate,
                         kNotificationDeviceOnlineUpdate}};
};

}  // namespace vanyx
