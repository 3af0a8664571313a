// The fixture of the plug-and-play suites: the BLE Wi-Fi activator fixture with simulated plug-and-play
// devices (advertised kind 7 or 11) that the test cloud can activate, and a recorder of one operation's
// blocks.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/smart_user.h"
#include "ble/wifi_pairing/ble_manager_plug_play.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/smart_httpdns.h"
#include "mqtt/channel/mqtt_channel.h"
#include "platform/mqtt/mqtt_session.h"
#include "sdk/channel_reg_entry_protocol.h"
#include "sdk/module_router.h"
#include "sdk/smart_sdk.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "ble_wifi_activator_fixture.h"
#include "device_model/cache/ble_online_status.h"
#include "testbed/ble/plug_play_ble_device.h"

namespace vanyx::plugplaytest {

using blewifitest::BleWifiActivatorTest;
using blewifitest::kSsid;
using blewifitest::kWifiPassword;
using testbed::PlugPlayBehaviour;
using testbed::PlugPlayBleDevice;

inline constexpr const char* kPlugToken = "ABCD1234";
inline constexpr const char* kPlugLocalKey = "PlugLocalKey0001";
inline constexpr const char* kPlugSecKey = "PlugSecKey000001";
inline constexpr const char* kPlugSign = "b1c2d3e4";

// The blocks of one operation as they ran: "device <devId>" or "error <code>", the errors, the threads.
struct PlugOutcome {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<VanyxError>> errors = std::make_shared<std::vector<VanyxError>>();
  std::shared_ptr<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> models =
      std::make_shared<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>>();
  std::shared_ptr<bool> onMain = std::make_shared<bool>(true);

  VanyxPlugPlayModelSuccess success() const {
    return [m = mutex, l = lines, d = models, o = onMain](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
      std::lock_guard lock(*m);
      *o = *o && isMainThread();
      l->push_back("device " + (model ? model->devId() : std::string("none")));
      d->push_back(model);
    };
  }
  VanyxFailureError failure() const {
    return [m = mutex, l = lines, e = errors, o = onMain](const VanyxError& error) {
      std::lock_guard lock(*m);
      *o = *o && isMainThread();
      l->push_back("error " + std::to_string(error.code));
      e->push_back(error);
    };
  }
  std::vector<std::string> taken() const {
    testbed::drainMainQueue();
    std::lock_guard lock(*mutex);
    return *lines;
  }
  VanyxError error(size_t i = 0) const {
    std::lock_guard lock(*mutex);
    return errors->at(i);
  }
  std::shared_ptr<VanyxSmartDeviceModel> model(size_t i = 0) const {
    std::lock_guard lock(*mutex);
    return models->at(i);
  }
};

class PlugPlayTest : public BleWifiActivatorTest {
 protected:
  void TearDown() override {
    VanyxSmartBLEManagerPlugPlay::sharedInstance().resetForTesting();
    BleWifiActivatorTest::TearDown();
  }

  struct PlugPeer {
    std::shared_ptr<PlugPlayBleDevice> device;
    std::string uuid;
    std::string devId;
    testbed::SecurityDeviceKeys keys;
  };

  // A plug-and-play device on the air, known to the cloud (which activates it with the kPlug keys) and
  // listed by the manager's listening scan.
  PlugPeer plugPeer(const std::string& uuid, PlugPlayBehaviour behaviour = {},
                    testbed::DualModeAdvertKind kind = testbed::DualModeAdvertKind::wifi7,
                    std::optional<uint8_t> securityLevel = std::nullopt, const std::string& resultCode = "BLE_ACTIVE") {
    PlugPeer peer;
    peer.uuid = uuid;
    peer.keys = dualKeys(uuid);
    peer.devId = peer.keys.devId;
    auto profile = testbed::SecurityDualModeBleDevice::dualModeProfile(kind, false, securityLevel);
    auto known = testbed::securityPairingDevice(profile, peer.keys);
    known.localKey = kPlugLocalKey;
    known.secKey = kPlugSecKey;
    known.sign = kPlugSign;
    known.plugPlayResultCode = resultCode;
    // A dual-mode device: reached over BLE and, once on Wi-Fi, on its MQTT topic.
    known.extra = Value{{"communication",
                         {{"communicationModes", Value::array({Value{{"type", 3}, {"pv", 2.2}}, Value{{"type", 1}, {"pv", 2.2}}})},
                          {"communicationNode", peer.devId},
                          {"mqttTopicAttr", 1}}}};
    ble.addPairingDevice(known);
    peer.device = PlugPlayBleDevice::create(*air, profile, peer.keys, std::move(behaviour));
    keepAlive(peer.device);
    settle();
    manager().startListening(false);
    EXPECT_TRUE(pacedUntil([&] {
      auto device = registry().findDeviceInfoWithUUID(uuid);
      return device && device->state() == VanyxBLEDeviceStateKnown;
    }));
    return peer;
  }

  std::shared_ptr<VanyxBLEAdvModel> advOf(const std::string& uuid) {
    auto device = registry().findDeviceInfoWithUUID(uuid);
    return device ? device->fields().advModel : nullptr;
  }

  // Runs the BLE stage for the peer and waits for its outcome (the clock moving as in pacedUntil, with time
  // for a device that stays silent).
  PlugOutcome bleStage(const PlugPeer& peer, const std::string& token = kPlugToken) {
    PlugOutcome outcome;
    manager().activatorDualDeviceWithBleChannel(advOf(peer.uuid), kHomeId, token, outcome.success(), outcome.failure());
    for (int i = 0; i < 400 && outcome.taken().empty(); ++i) {
      advance(0.1);
      waitForCloud();
    }
    waitForCloud();
    settle();
    return outcome;
  }
};

// The same with the signed-in user's MQTT session on a real broker (TLS, the user's broker host resolved to
// loopback through HTTP DNS), on which cloud-connected twins of the devices publish.
class PlugPlayBrokerTest : public PlugPlayTest {
 protected:
  static constexpr const char* kBrokerHost = "mqtt-eu.test.vanyx.example";
  static constexpr const char* kTwinUser = "sim-twin";
  static constexpr const char* kTwinPassword = "sim-password";

  PlugPlayBrokerTest() { mqttHost = kBrokerHost; }

  void startSdk() override {
    testbed::BrokerOptions options;
    options.hostName = kBrokerHost;
    options.users = {{kTwinUser, kTwinPassword}};
    broker = std::make_unique<testbed::TestBroker>(options);
    fixture.pointBrokerAt(kBrokerHost, broker->port());
    fixture.startSdk();
    fixture.cloud().setDnsAnswer(kBrokerHost, {"127.0.0.1"});
    VanyxCloudEnvironment::shared().setHttpDnsHost(fixture.cloud().apiHost());
    auto& dns = VanyxSmartHTTPDNS::sharedInstance();
    dns.setEnabled(true);
    std::promise<std::optional<VanyxError>> refreshed;
    dns.refreshWithHosts({kBrokerHost}, [&](std::optional<VanyxError> e) { refreshed.set_value(e); });
    EXPECT_EQ(refreshed.get_future().get(), std::nullopt);
    auto& channel = VanyxSmartMQTTChannel::sharedInstance();
    channel.setUseSystemTrustStore(false);
    channel.setTrustedCertificateFiles({broker->caCertPath()});
  }

  void SetUp() override {
    PlugPlayTest::SetUp();
    if (HasFatalFailure()) return;
    letSessionIntoBroker();
  }

  void TearDown() override {
    twins_.clear();
    PlugPlayTest::TearDown();
    std::promise<void> out;
    VanyxSmartUser::sharedInstance().loginOut([&] { out.set_value(); }, [&](const VanyxError&) { out.set_value(); });
    out.get_future().wait_for(std::chrono::seconds(20));
    VanyxSmartHTTPDNS::sharedInstance().setEnabled(false);
    VanyxSmartHTTPDNS::sharedInstance().reset();
    testbed::drainMainQueue();
  }

  // The broker learns the session's login, and the MQTT login starts again (the one made at sign-in was
  // refused, as the broker did not know it yet).
  void letSessionIntoBroker() {
    auto record = VanyxSmartUser::sharedInstance().record();
    ASSERT_TRUE(record);
    auto& sdk = VanyxSmartSDK::sharedInstance();
    auto& channel = VanyxSmartMQTTChannel::sharedInstance();
    ASSERT_TRUE(testbed::waitUntil([&] {
      const int state = channel.connectState();
      return state == MqttSessionStatusError || state == MqttSessionStatusConnected;
    }));
    channel.internalQueue()->sync([] {});
    testbed::drainMainQueue();
    broker->addUsersLive({{VanyxSmartCore::mqttUserNameWithAccessId(sdk.appKey(), sdk.secretKey(), record->ecode,
                                                                    record->partnerIdentity, record->sid),
                           VanyxSmartCore::mqttPasswordWithAccessId(sdk.appKey(), sdk.secretKey(), record->ecode,
                                                                    record->partnerIdentity, record->sid)}});
    if (!channel.isConnected()) {
      auto entry = VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartChannelRegEntryProtocol>(
          kVanyxSmartChannelRegEntryProtocol);
      ASSERT_NE(entry, nullptr);
      VanyxSmartHTTPDNS::sharedInstance().setDegradationWithHost(kBrokerHost, false);
      entry->registMQTT();
    }
    ASSERT_TRUE(testbed::waitUntil([&] { return channel.isConnected(); })) << broker->log();
  }

  // The device's cloud-connected side (its local key is the one the cloud gives at activation).
  testbed::SimulatedMqttDevice& twin(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.localKey = kPlugLocalKey;
    o.pv = 2.2;
    o.userName = kTwinUser;
    o.password = kTwinPassword;
    twins_.push_back(std::make_unique<testbed::SimulatedMqttDevice>(*broker, o));
    return *twins_.back();
  }

  std::unique_ptr<testbed::TestBroker> broker;

 private:
  std::vector<std::unique_ptr<testbed::SimulatedMqttDevice>> twins_;
};

}  // namespace vanyx::plugplaytest
