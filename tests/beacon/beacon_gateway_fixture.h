// A signed-in user with beacon devices under gateways: the test broker (with a simulated gateway's account),
// the LAN service on loopback, the virtual radio and the beacon manager. Gateways are cached in `home`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "beacon/beacon_module.h"
#include "beacon/public/smart_beacon_manager.h"
#include "cloud_api/core_credential_holder.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/http/http_session.h"
#include "platform/net/network_interfaces.h"
#include "testbed/cloud/world_beacons.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"
#include "tests/account/account_test_support.h"

namespace vanyx {

// Builds a whole signed-in SDK around each test and takes it down again, with the cloud, broker,
// LAN and radio all simulated. SetUp puts the fakes in place before sign-in, then waits for MQTT
// and the LAN service before it creates the beacon manager, so a test body starts with both roads
// up. The gateway helpers cache a device record and return once the SDK has subscribed to its
// topic or linked to it over TCP. Much of the state is process-wide singletons, so TearDown has to
// undo what SetUp installed or it leaks into the next test.
class BeaconGatewayFixture : public AccountTest {
 protected:
  explicit BeaconGatewayFixture(int64_t home) : home_(home) {}

  void SetUp() override {
    AccountTest::SetUp();
    installBleRadio(air);
    testbed::BrokerOptions options;
    // The account that mqttGateway() logs in with; the name and password must stay the same in
    // both places.
    options.users = {{"sim-gateway", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    testbed::keepLanServiceOnLoopback(lan(), tcpPort);
    // An empty list hides the machine's real network interfaces from the SDK, so results do not
    // depend on the host.
    vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(mqttDelegate);
    // A fatal failure here leaves SetUp at once and skips the test body, but TearDown still runs,
    // so it has to cope with `beacon` being null.
    ASSERT_EQ(signIn(), std::nullopt);
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(mqttDelegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return VanyxSocketService::sharedInstance().isListening(); }));
    testbed::drainMainQueue();
    testbed::waitForCoreCacheWrites();
    vanyxsdk_registerBeaconModule();
    // Drops a manager left by earlier code in the process, so that the next line gets one created
    // under this test's session and radio.
    VanyxSmartBeaconManager::resetForTesting();
    beacon = VanyxSmartBeaconManager::sharedInstance();
  }
  void TearDown() override {
    // The fixture's own reference goes first; otherwise it would keep the manager alive past the
    // reset.
    beacon.reset();
    VanyxSmartBeaconManager::resetForTesting();
    // Lets requests in flight finish before the session and the broker's DNS go away. The result
    // is ignored, so a request still active after ten seconds does not fail the test.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    signOut();
    stopUserBrokerDns();
    lan().stop();
    testbed::drainMainQueue();
    vanyxsdk_setInterfaceLister({});
    VanyxCoreCacheService::sharedInstance().reset();
    testbed::waitForCoreCacheWrites();
    installBleRadio(nullptr);
  }
  static VanyxSocketService& lan() { return VanyxSocketService::sharedInstance(); }

  // A gateway on MQTT pv 2.2 in the fixture's home.
  void cacheGateway(const std::string& devId, bool online = true) const {
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{
        {"devId", devId},
        {"productId", "gw-pid"},
        {"localKey", "0123456789abcdef"},
        {"pv", "2.2"},
        {"capability", 1},
        {"communication",
         {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
          {"communicationNode", devId},
          {"mqttTopicAttr", 1}}}});
    model->setPv(2.2);
    // The JSON above carries neither the home nor the online flag, so both are set on the model
    // before it is cached.
    model->setHomeId(home_);
    model->setIsOnline(online);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    // Cache writes finish later than the call, so a lookup made straight after it could miss the
    // gateway.
    testbed::waitForCoreCacheWrites();
  }
  // A simulated MQTT gateway, cached, once the SDK listens on its topic.
  std::unique_ptr<testbed::SimulatedMqttDevice> mqttGateway(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.pv = 2.2;
    o.userName = "sim-gateway";
    o.password = "sim-password";
    auto d = std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
    cacheGateway(devId);
    // EXPECT is used because ASSERT needs a void function; after a timeout the device is still
    // returned and the test goes on. For "gw-beacon-mq" the awaited topic is
    // "smart/mb/in/gw-beacon-mq".
    EXPECT_TRUE(testbed::waitUntil(
        [&] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic("smart/mb/in/" + devId); }));
    return d;
  }
  // A simulated LAN gateway, cached, once the SDK holds a TCP link to it (it announces itself until then).
  std::unique_ptr<testbed::SimulatedLanDevice> lanGateway(const std::string& devId) {
    testbed::SimulatedLanDeviceOptions o;
    o.devId = devId;
    o.version = "3.5";
    o.host = "127.0.0.2";
    o.port = tcpPort;
    o.gateway = true;
    // Taken from the SDK's own credential holder, so that both sides use the same key for the
    // announcements.
    const std::string key = VanyxCoreCredentialHolder::sharedInstance().broadcastKey();
    o.broadcastKey = Bytes(key.begin(), key.end());
    auto d = std::make_unique<testbed::SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    cacheGateway(devId);
    // Starting at the current time makes the first pass announce at once; later passes wait for
    // 100 ms steps, however often the condition is polled.
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(testbed::waitUntil([&] {
      if (std::chrono::steady_clock::now() >= next) {
        // The port is looked up as actually bound, since it may differ from the configured
        // discovery port.
        d->sendDiscovery(35, "127.0.0.1", lan().channel().boundUdpPort(lan().settings().discoveryPorts[0]));
        next += std::chrono::milliseconds(100);
      }
      return lan().hasTcp(devId);
    }));
    return d;
  }

  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  // Null until SetUp starts it, so mqttGateway() may only be called after that.
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> mqttDelegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::WorldBeacons world{fixture.cloud()};
  // One port number shared by the SDK's LAN service and the simulated gateways; they find each
  // other only while both use it.
  testbed::HeldTcpPort tcpPort;
  std::shared_ptr<VanyxSmartBeaconManager> beacon;

 private:
  int64_t home_;
};

}  // namespace vanyx
