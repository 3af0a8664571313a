// The local exchange of a directly connected activation end to end: the activator's own manager runs the
// real hotspot driver in AP-direct mode against a simulated hotspot device on loopback, which reports itself,
// asks for its schema over TLS-PSK and confirms; the device's record in the cache is completed from its
// report and the app is told of the device.
#include <gtest/gtest.h>

#include <mutex>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "pairing/activators/directly_connected_activator.h"
#include "pairing/pairing_manager.h"
#include "pairing/pairing_module.h"
#include "tests/pairing/ap/hotspot_test_support.h"

namespace vanyx {
namespace {

class DirectHotspotRecorder : public VanyxSmartDirectlyConnectedActivatorDelegate {
 public:
  void directlyConnectedActivatorDidReceiveAutoConfigDevice(VanyxSmartDirectlyConnectedActivator&,
                                                            const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                            const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    events_.push_back(error ? "error:" + std::to_string(error->code) : "device:" + (device ? device->devId() : ""));
  }
  std::vector<std::string> events() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class DirectlyConnectedHotspotTest : public hotspottest::HotspotFixture {
 protected:
  void SetUp() override {
    HotspotFixture::SetUp();
    vanyxsdk_registerPairingModule();
    registerDeviceCacheHooks();
    VanyxCoreCacheService::sharedInstance().reset();
    activator->setDelegate(recorder);
  }
  void TearDown() override {
    onMain([&] { activator->stopConfigure(); });
    VanyxCoreCacheService::sharedInstance().reset();
    HotspotFixture::TearDown();
  }

  std::shared_ptr<DirectHotspotRecorder> recorder = std::make_shared<DirectHotspotRecorder>();
  std::shared_ptr<VanyxSmartDirectlyConnectedActivator> activator =
      std::make_shared<VanyxSmartDirectlyConnectedActivator>();
};

TEST_F(DirectlyConnectedHotspotTest, TheDeviceReportsItselfTakesItsSchemaAndConfirms) {
  auto model = VanyxSmartDeviceModel::modelWithJSON({{"devId", "hotspot-dev"},
                                                     {"localKey", "direct-local-key"},
                                                     {"capability", 1},
                                                     {"schema", R"([{"id":1,"code":"switch"}])"},
                                                     {"meta", {{"secKey", "sec-7"}, {"schemaId", "sch-7"}}}});
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  testbed::waitForCoreCacheWrites();

  testbed::SimulatedHotspotDeviceOptions options;
  options.apConfigType = 3;  // a TLS session for local activation
  options.deviceInfo = {{"devId", "hotspot-dev"}, {"baselineVer", "40.00"}, {"hid", "a4:cf:12:00:00:07"}};
  auto& device = makeDevice(options);
  onMain([&] { activator->activeDirectlyConnectedDeviceWithDevieId("hotspot-dev", 60); });
  // The driver starts once the phone's Wi-Fi name was read: only then does it hear announcements.
  ASSERT_TRUE(testbed::waitUntil([&] {
    bool running = false;
    onMain([&] {
      auto driver = activator->pairMgr()->pairinger();
      running = driver && driver->isRunning();
    });
    return running;
  }));
  // In AP-direct mode the driver sends no configuration messages and opens no port of its own: the device's
  // announcement reaches it through a UDP server the phone already runs.
  channel().initUdpServerWithPort(settings.configPort);
  ASSERT_TRUE(testbed::waitUntil([&] { return phoneUdpPort() != 0; }));
  device.announce("127.0.0.1", phoneUdpPort());
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->events().size() == 1; }));
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"device:hotspot-dev"}));
  ASSERT_EQ(device.tlsReceived(23).size(), 1u);
  EXPECT_EQ(device.tlsReceived(23).front().body, (Value{{"devId", "hotspot-dev"},
                                                        {"capability", 1},
                                                        {"localKey", "direct-local-key"},
                                                        {"secKey", "sec-7"},
                                                        {"schemaId", "sch-7"},
                                                        {"schema", R"([{"id":1,"code":"switch"}])"}}));
  testbed::waitForCoreCacheWrites();
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("hotspot-dev");
  EXPECT_EQ(cached->mac(), "a4:cf:12:00:00:07");
  EXPECT_EQ(cached->bv(), 40.0);
  EXPECT_EQ(cached->storedLpv(), 3.5);  // the read answers the LAN service's session version
  // The local key travels inside the TLS session only.
  EXPECT_TRUE(logs.linesContaining("direct-local-key").empty());
}

}  // namespace
}  // namespace vanyx
