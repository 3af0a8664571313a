// The relay network end to end: a signed-in SDK whose MQTT channel runs on the real broker, the relay
// forwarder playing the cloud, and simulated phones of the same home (their own frames, numbering and
// sessions). The home's mesh record and its relay-capable devices (capability bit 10 and the relay ability
// key) sit in the core cache; this phone reaches a device when the BLE online table says so. Time runs on the
// manual clock once the session is up.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_test_support.h"
#include "device/device_channels.h"
#include "device/device_core_entry_protocol.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/sdk_config.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/relay/interconnection_net_service.h"
#include "sdk/module_router.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/relay/relay_forwarder.h"
#include "testbed/relay/simulated_relay_phone.h"
#include "testbed/support/main_queue.h"

namespace vanyx {

// Records the DP updates a device object hands its delegate.
class RelayRoadDeviceDelegate : public VanyxSmartDeviceDelegate {
 public:
  void dpsUpdate(VanyxSmartDevice&, const Value& dps) override {
    std::lock_guard lock(mutex_);
    updates_.push_back(dps);
  }
  std::vector<Value> updates() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return updates_;
  }

 private:
  std::mutex mutex_;
  std::vector<Value> updates_;
};

class RelayRoadTest : public AccountTest {
 protected:
  using Json = testbed::SimulatedRelayPhone::Json;
  using Phone = testbed::SimulatedRelayPhone;

  static constexpr int64_t kHome = 7001;
  static constexpr int64_t kOtherHome = 7002;
  static constexpr const char* kMesh = "relaymesh1";
  static constexpr const char* kOtherMesh = "relaymesh2";
  static constexpr const char* kRelayKey = "relay-key-0123456789";
  static constexpr const char* kMe = "iOS_me";  // the relay client id the entry makes of "me"
  // Devices of the home: this phone reaches bleLamp over BLE when a test says so, and mqLamp when a test
  // makes it a device of gwType "v" (its own link is MQTT, played by a simulated device); farLamp only other
  // phones reach; plainLamp has no relay ability.
  static constexpr const char* kBleLamp = "bleLamp";
  static constexpr const char* kMqLamp = "mqLamp";
  static constexpr const char* kFarLamp = "farLamp";
  static constexpr const char* kPlainLamp = "plainLamp";

  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"},
                     {"relay-cloud", "relay-cloud-password"},
                     {"phone", "phone-password"}};
    broker = startSdkWithUserBroker(options);
    // The record and funnel hooks as start-up installs them, the schema filter among them (other suites of
    // this program replace them).
    registerDeviceModelModule();
    VanyxCoreCacheService::sharedInstance().reset();
    mqttChannel().addDelegate(mqttStates);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(mqttStates->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return device_channels::hasNetwork(); }));
    // The manual clock only once the session is up: the sign-in's retries run on real time.
    clock.emplace(std::chrono::system_clock::now());
    forwarder = std::make_unique<testbed::RelayForwarder>(*broker, "relay-cloud", "relay-cloud-password");
    phone = makePhone("iOS_phoneA", kMesh);
    cacheMesh(kMesh, kHome);
    cacheDevice(kBleLamp, kHome, true, {3});
    cacheDevice(kMqLamp, kHome, true, {1});
    cacheDevice(kFarLamp, kHome, true, {3});
    cacheDevice(kPlainLamp, kHome, false, {3});
  }
  void TearDown() override {
    signOut();  // the relay unregisters at logout
    VanyxBLEOnlineStatus::sharedInstance().setBleList(Value());
    VanyxSDKConfig::sharedInstance().setEnableQelNetMqtt(false);
    phones.clear();
    phone.reset();
    forwarder.reset();
    clock.reset();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  static VanyxSmartMQTTChannel& mqttChannel() { return VanyxSmartMQTTChannel::sharedInstance(); }
  static VanyxInterconnectionNetService& relay() { return VanyxInterconnectionNetService::sharedInstance(); }
  static std::shared_ptr<VanyxSmartDeviceCoreEntryProtocol> coreEntry() {
    return VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartDeviceCoreEntryProtocol>(
        kVanyxSmartDeviceCoreEntryProtocol);
  }

  std::unique_ptr<Phone> makePhone(const std::string& clientId, const std::string& mesh,
                                   const std::string& key = kRelayKey) {
    testbed::SimulatedRelayPhoneOptions o;
    o.relayId = mesh;
    o.key = key;
    o.clientId = clientId;
    o.userName = "phone";
    o.password = "phone-password";
    return std::make_unique<Phone>(*broker, o);
  }

  // The mesh record as the cloud sends it (its home in "ownerId").
  static void cacheMesh(const std::string& meshId, int64_t homeId) {
    auto mesh = VanyxSmartBleMeshModel::modelWithJSON(
        Value{{"meshId", meshId}, {"localKey", "6d6573686b6579"}, {"pv", "2.2"}, {"ownerId", homeId}});
    mesh->setHomeId(homeId);
    VanyxCoreCacheService::sharedInstance().updateMeshModel(mesh);
    testbed::waitForCoreCacheWrites();
  }
  // A device of the schema {1: bool, 2: value 0..100} with the given channels; relay-capable with the
  // relay ability key and capability bit 10. Its in-topic is subscribed when it has an MQTT channel.
  static std::shared_ptr<VanyxSmartDeviceModel> cacheDevice(const std::string& devId, int64_t homeId, bool relay,
                                                            const std::vector<int>& modes) {
    Value list = Value::array();
    for (int type : modes) list.push_back(Value{{"type", type}, {"pv", 2.2}});
    Value json{{"devId", devId},
               {"productId", "pidRelay"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"capability", (1u << 10) | 1u},
               {"communication", {{"communicationModes", list}, {"communicationNode", devId}, {"mqttTopicAttr", 1}}},
               {"dps", {{"1", false}, {"2", 10}}},
               {"dpsTime", {{"1", 1767225000000}, {"2", 1767225000000}}},
               {"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
                          R"({"id":2,"code":"level","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":100,"scale":0,"step":1}}])"}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setHomeId(homeId);
    model->setConfigMetas(relay ? Value{{"zvabin4u5v", true}} : Value::object());
    model->setIsOnline(true);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    if (std::find(modes.begin(), modes.end(), 1) != modes.end()) {
      const std::string topic = "smart/mb/in/" + devId;
      EXPECT_TRUE(testbed::waitUntil([&] { return mqttChannel().hasSubscribedTopic(topic); }));
    }
    return model;
  }
  static std::shared_ptr<VanyxSmartDeviceModel> model(const std::string& devId) {
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }

  // Registers through the device core entry as "me" (the relay client id becomes "iOS_me").
  static void registerRelay(const std::string& meshId, const std::string& key = kRelayKey) {
    auto entry = coreEntry();
    ASSERT_NE(entry, nullptr);
    entry->registerQelNetServiceWithMeshId(meshId, key, "me");
    testbed::drainMainQueue();
  }
  // Registers on the home's mesh and waits until `listener` has seen the full announcement.
  void registerAndAwaitAnnouncement(Phone& listener) {
    registerRelay(kMesh);
    ASSERT_TRUE(relay().enabled());
    ASSERT_TRUE(listener.waitForType("clear_and_add"));
  }

  // The device's own MQTT link, played by a simulated device.
  std::unique_ptr<testbed::SimulatedMqttDevice> simulatedDevice(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.pv = 2.2;
    o.userName = "sim-device";
    o.password = "sim-password";
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  // Without a BLE record a device of gwType "v" counts as reached directly.
  static void reachWithoutBleRecord(const std::string& devId) { model(devId)->setGwType("v"); }

  // This phone's BLE link to a device comes up or drops.
  static void setBleLink(const std::string& devId, bool up) {
    VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(devId, up);
    testbed::drainMainQueue();
  }

  // Every frame `sender` sent before is handled by the SDK once its re-sync request is answered: the
  // forwarder keeps their order and the SDK handles them in turn.
  void settle(Phone& sender) {
    auto marker = sender.send({{"protocol", 1101}, {"type", "re_sync"}, {"target", kMe}, {"data", Json::array()}});
    ASSERT_EQ(responsesTo(sender, marker.seq(), 1).size(), 1u);
    testbed::drainMainQueue();
    testbed::waitForCoreCacheWrites();
    testbed::drainMainQueue();
  }
  // After the SDK's session came back: its inbound topic is subscribed again a little later, and frames
  // published before that never reach it. Sends re-sync requests until one is answered (bounded).
  void awaitRelayListening(Phone& sender) {
    for (int attempt = 0; attempt < 15; ++attempt) {
      auto marker = sender.send({{"protocol", 1101}, {"type", "re_sync"}, {"target", kMe}, {"data", Json::array()}});
      if (!responsesTo(sender, marker.seq(), 1, std::chrono::seconds(2)).empty()) return;
    }
    ADD_FAILURE() << "the SDK does not read its relay topic again";
  }
  // Waits until `count` responses to the request numbered `seq` reached `listener`; answers those seen.
  static std::vector<Json> responsesTo(const Phone& listener, int64_t seq, size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::vector<Json> found;
    listener.waitFor([&](const std::vector<Json>& bodies) {
      found.clear();
      for (const auto& b : bodies) {
        if (b.value("type", "") == "response" && b.contains("ext") && b.at("ext").value("seq", int64_t{-1}) == seq) {
          found.push_back(b);
        }
      }
      return found.size() >= count;
    }, limit);
    return found;
  }
  // Moves the manual clock in steps of one second, letting the main queue run after each.
  void advanceSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock->advanceSeconds(1);
      testbed::drainMainQueue();
    }
  }

  std::optional<ManualClock> clock;
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> mqttStates = std::make_shared<channeltest::RecordingDelegate>();
  std::unique_ptr<testbed::RelayForwarder> forwarder;
  std::unique_ptr<Phone> phone;
  std::vector<std::unique_ptr<Phone>> phones;  // more phones of a test
};

}  // namespace vanyx
