// The firmware tests that need the broker: a signed-in user's MQTT channel on the test broker, the test
// cloud's firmware world, simulated devices on their own broker sessions, and the manual clock once the
// session is up.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_test_support.h"
#include "device/device_channels.h"
#include "device/device_request.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/world_firmware.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/main_queue.h"

namespace vanyx::otatest {

class OtaBrokerTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxCoreCacheService::sharedInstance().reset();
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return device_channels::hasNetwork(); }));
    testbed::drainMainQueue();
    testbed::waitForCoreCacheWrites();
  }
  void TearDown() override {
    clock.reset();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    signOut();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  // The manual clock, from now on (the sign-in's retries ran on real time).
  void useManualClock() { clock.emplace(std::chrono::system_clock::now()); }

  std::unique_ptr<testbed::SimulatedMqttDevice> simulatedDevice(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.pv = 2.2;
    o.userName = "sim-device";
    o.password = "sim-password";
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  // A cached device, online, whose link is `node` (itself by default); its in-topic is subscribed when the
  // link is its own.
  static void cacheDevice(const std::string& devId, const std::function<void(VanyxSmartDeviceModel&)>& edit = {},
                          std::optional<std::string> node = std::nullopt) {
    const std::string link = node.value_or(devId);
    Value json{{"devId", devId},
               {"productId", "pid1"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"capability", 1},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", link},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    if (edit) edit(*model);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    if (link == devId) {
      const std::string topic = "smart/mb/in/" + devId;
      EXPECT_TRUE(
          testbed::waitUntil([&] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic(topic); }));
    }
  }

  std::optional<ManualClock> clock;
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::WorldFirmware world{fixture.cloud()};
};

// The outcome of a gateway query or method choice: how many results ran and the last one.
struct MethodOutcome {
  std::mutex mutex;
  int calls = 0;
  bool success = false;
  int64_t type = 0;
  std::optional<VanyxError> error;
  int callCount() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return calls;
  }
};

}  // namespace vanyx::otatest
