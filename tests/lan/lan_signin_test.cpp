// The LAN device service as a started SDK runs it: sign-in through the test cloud hands it the signing core's
// keys through the channel registration entry and the device-core entry, the app's background time keeps it
// going until it expires, and sign-out stops it.
#include <gtest/gtest.h>

#include "cloud_api/core_credential_holder.h"
#include "lan_service_fixture.h"
#include "platform/net/network_interfaces.h"
#include "platform/system/app_lifecycle.h"
#include "testbed/support/main_queue.h"
#include "tests/account/account_test_support.h"

namespace vanyx {
namespace {

class LanSignInTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    AppLifecycle::shared().resetForTesting();
    fixture.startSdk();
    service().channel().setTcpPort(tcpPort);
    service().channel().setUdpBindAddress("127.0.0.1");
    VanyxSocketServiceSettings settings;
    settings.discoveryPorts = {testbed::freeUdpPort(), testbed::freeUdpPort()};
    settings.announcementPort = testbed::freeUdpPort();
    settings.broadcastAddress = kTestBroadcastHost;
    service().setSettings(settings);
    vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });
  }
  void TearDown() override {
    service().stop();
    testbed::drainMainQueue();
    vanyxsdk_setInterfaceLister({});
    AppLifecycle::shared().resetForTesting();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  static VanyxSocketService& service() { return VanyxSocketService::sharedInstance(); }

  std::unique_ptr<testbed::SimulatedLanDevice> device() {
    testbed::SimulatedLanDeviceOptions o;
    o.devId = "dev-signin";
    o.version = "3.5";
    o.host = "127.0.0.2";
    o.port = tcpPort;
    // The key the signing core holds: a broadcast under it is heard only when the service took its keys.
    const std::string key = VanyxCoreCredentialHolder::sharedInstance().broadcastKey();
    o.broadcastKey = Bytes(key.begin(), key.end());
    auto d = std::make_unique<testbed::SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(o.devId);
    model->setLocalKey(o.localKey);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return d;
  }

  // The home cache hands its queue to the core cache at start-up: cache writes are queued there.

  bool broadcastAndConnect(testbed::SimulatedLanDevice& d) {
    // A device broadcasts again and again; one broadcast may reach a server that is just closing.
    auto next = std::chrono::steady_clock::now();
    return eventually([&] {
      if (std::chrono::steady_clock::now() >= next) {
        d.sendDiscovery(35, "127.0.0.1", service().channel().boundUdpPort(service().settings().discoveryPorts[0]));
        next += std::chrono::milliseconds(100);
      }
      return service().hasTcp("dev-signin");
    });
  }

  testbed::HeldTcpPort tcpPort;
};

TEST_F(LanSignInTest, SignInStartsTheServiceBackgroundExpiryAndSignOutStopIt) {
  EXPECT_FALSE(service().isListening());
  ASSERT_EQ(signIn(), std::nullopt);
  // The sign-in empties the caches: its notification's observers run on the main queue, possibly after the
  // sign-in has answered, and queue the emptying on the cache's queue. The device is cached once that is
  // done; cached earlier, it would be removed again and its broadcasts would go unanswered.
  ASSERT_TRUE(eventually([&] { return service().isListening(); }));
  testbed::drainMainQueue();
  testbed::waitForCoreCacheWrites();
  auto d = device();
  EXPECT_EQ(service().uid(), kUid);
  ASSERT_TRUE(broadcastAndConnect(*d));

  // In the background the service goes on under a background task ...
  AppLifecycle::shared().didEnterBackground();
  EXPECT_GE(AppLifecycle::shared().backgroundTaskCount(), 1u);  // the MQTT channel may hold one as well
  EXPECT_TRUE(service().isListening());
  EXPECT_TRUE(service().hasTcp("dev-signin"));

  // ... until the task expires: everything stops, but the service still follows the app's life cycle.
  AppLifecycle::shared().expireBackgroundTasks();
  testbed::drainMainQueue();
  EXPECT_FALSE(service().isListening());
  EXPECT_EQ(AppLifecycle::shared().backgroundTaskCount(), 0u);
  EXPECT_TRUE(eventually([&] { return !service().hasTcp("dev-signin"); }));
  EXPECT_TRUE(service().gatewayList().empty());

  AppLifecycle::shared().didBecomeActive();
  EXPECT_TRUE(service().isListening());
  ASSERT_TRUE(broadcastAndConnect(*d));
  EXPECT_EQ(d->connectionCount(), 2);

  ASSERT_EQ(signOut(), std::nullopt);
  testbed::drainMainQueue();
  EXPECT_FALSE(service().isListening());
  EXPECT_TRUE(eventually([&] { return !service().hasTcp("dev-signin"); }));
  EXPECT_TRUE(service().gwList().empty());

  // Signed out, a return to the foreground starts nothing.
  AppLifecycle::shared().didEnterBackground();
  AppLifecycle::shared().didBecomeActive();
  EXPECT_FALSE(service().isListening());
}

}  // namespace
}  // namespace vanyx
