// Capability-model messages of the device object: the fetch of a product's model, publishing a property set
// through the device's plan (also from publishDps), the cloud fallback and refused types and payloads.
#include "device/device_event_util.h"
#include "device/device_test_support.h"
#include "device/smart_device.h"
#include "device_model/dp/vanyx_model.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

// Defines the one property "1" as a bool. DP 3 of the test device is left out on purpose of the
// checks: it is in the schema but not in this model.
const Value kVanyxCapabilityModel{
    {"modelId", "m1"},
    {"services", {{{"properties", {{{"abilityId", 1}, {"code", "1"}, {"accessMode", "rw"}, {"typeSpec", {{"type", "bool"}}}}}}}}}};

// Replaces the MQTT side with a hook that records each message and succeeds at once, and answers
// the two cloud calls from the fake cloud. A test can thus tell by which way a property left:
// through the recorded messages or through the cloud's call list.
class VanyxMessageTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Reported as connected in each test, so the switch to the cloud in the offline test comes
    // from the device's state and not from a missing network.
    vanyxDeviceChannels().hasNetwork = [] { return true; };
    vanyxDeviceChannels().publishVanyxMessage = [this](const Value& payload, const std::string& devId,
                                                      const std::string& topic, VanyxSuccessHandler ok,
                                                      VanyxFailureError) {
      std::lock_guard lock(mutex);
      sent.push_back(Value{{"topic", topic}, {"devId", devId}, {"payload", payload}});
      ok();
    };
    cloud().on("vanyx.m.product.vanyx.model", "1.0", [](const CloudCall&) { return CloudReply::ok(kVanyxCapabilityModel); });
    cloud().on("vanyx.m.device.dp.publish", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  }
  // A capability-model device (plan [1, 2], data model 2) with DP 1 and DP 3 in its schema.
  std::shared_ptr<VanyxSmartDevice> capabilityDevice(bool online) {
    Value json = wifiDeviceJson(
        "v1", Value{{"communicationModes", Value::array({Value{{"type", 1}}, Value{{"type", 2}}})},
                    {"communicationNode", "v1"},
                    {"dataModel", 2}});
    json["schema"] = R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
                     R"({"id":3,"code":"light","mode":"rw","type":"obj","property":{"type":"bool"}}])";
    // The only difference between the devices of these tests; it decides between the channel and
    // the cloud.
    json["isOnline"] = online;
    cacheDevice(json);
    return VanyxSmartDevice::deviceWithDeviceId("v1");
  }
  // Hands over the recorded messages and empties the list, so a later check sees new messages
  // only.
  std::vector<Value> takeSent() {
    std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }

  std::mutex mutex;
  std::vector<Value> sent;
};

TEST_F(VanyxMessageTest, PublishDpsFetchesTheModelAndSendsAPropertySetOnTheLinkTopic) {
  auto d = capabilityDevice(true);
  ASSERT_TRUE(d->deviceModel()->isSupportVanyxModelDevice());
  // The model must be absent at first, or the single fetch counted below would not be due to this
  // publish.
  ASSERT_FALSE(d->deviceModel()->vanyxModel());
  VoidProbe probe;
  d->publishDps(Value{{"1", true}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_FALSE(probe.error()) << probe.error()->message;
  // One publish triggers the fetch and then continues by itself; the caller does not have to load
  // the model first.
  EXPECT_EQ(cloud().callsTo("vanyx.m.product.vanyx.model").size(), 1u);
  EXPECT_TRUE(d->deviceModel()->vanyxModel());
  auto sent = takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["topic"], "zvlink/v1/vanyx/property/set");

  // With the model cached, a property it does not define is refused before any channel.
  VoidProbe invalid;
  d->publishDps(Value{{"3", true}}, invalid.done(), invalid.failure());
  ASSERT_TRUE(invalid.wait());
  ASSERT_TRUE(invalid.error());
  EXPECT_EQ(invalid.error()->code, 3005);
  EXPECT_TRUE(takeSent().empty());
  // Still one fetch in total: the second publish was judged against the cached model.
  EXPECT_EQ(cloud().callsTo("vanyx.m.product.vanyx.model").size(), 1u);
}

TEST_F(VanyxMessageTest, OfflineTheMessageBecomesACloudDpPublish) {
  auto d = capabilityDevice(false);
  // Fetched beforehand, so the publish below finds the model ready and only the way out is tested.
  OutcomeProbe<std::shared_ptr<VanyxSmartVanyxModel>> fetch;
  d->getVanyxModelWithSuccess(fetch.success(), fetch.failure());
  ASSERT_TRUE(fetch.wait());
  VoidProbe probe;
  d->publishVanyxMessageWithType(0, Value{{"1", false}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_FALSE(probe.error()) << probe.error()->message;
  EXPECT_TRUE(takeSent().empty());
  auto calls = cloud().callsTo("vanyx.m.device.dp.publish");
  ASSERT_EQ(calls.size(), 1u);
  // The cloud gets the DPs as a JSON string inside the post data, not as a nested object.
  EXPECT_EQ(calls[0].postData.value("dps", ""), R"({"1":false})");
}

TEST_F(VanyxMessageTest, AnEventTypeFailsWith1501AndItsEventSaysEvent) {
  auto d = capabilityDevice(true);
  std::mutex eventsMutex;
  // Declared before the tokens and therefore destroyed after them, as is the mutex; the observers
  // hold references to both.
  Value events = Value::array();
  std::vector<ObserverToken> tokens;
  // Both event names feed one array, so the check does not depend on which of them carries the
  // event.
  for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
    tokens.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [&](const Notification& n) {
      std::lock_guard lock(eventsMutex);
      events.push_back(n.userInfo);
    }));
  }
  VoidProbe probe;
  // Type 2 is refused even though the device is online and the payload names a property the model
  // defines.
  d->publishVanyxMessageWithType(2, Value{{"1", true}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->code, 1501);
  EXPECT_EQ(probe.error()->message, "not support vanyx message type");
  EXPECT_TRUE(takeSent().empty());
  testbed::drainMainQueue();
  std::lock_guard lock(eventsMutex);
  const std::string all = events.dump();
  EXPECT_NE(all.find(R"("type":"event")"), std::string::npos) << all;
  // The result is the text "false", not a JSON boolean, so the quotes belong to the search.
  EXPECT_NE(all.find(R"("result":"false")"), std::string::npos) << all;
}

TEST_F(VanyxMessageTest, AnEmptyAnswerClearsTheCachedModel) {
  auto d = capabilityDevice(true);
  OutcomeProbe<std::shared_ptr<VanyxSmartVanyxModel>> fetch;
  d->getVanyxModelWithSuccess(fetch.success(), fetch.failure());
  ASSERT_TRUE(fetch.wait());
  ASSERT_TRUE(d->deviceModel()->vanyxModel());
  // Replaces the answer set in SetUp: the call still succeeds but brings no model.
  cloud().on("vanyx.m.product.vanyx.model", "1.0", [](const CloudCall&) { return CloudReply::ok(); });
  OutcomeProbe<std::shared_ptr<VanyxSmartVanyxModel>> empty;
  d->getVanyxModelWithSuccess(empty.success(), empty.failure());
  ASSERT_TRUE(empty.wait());
  ASSERT_FALSE(empty.error());
  // A null model through the success handler, not an error; callers have to check the pointer.
  EXPECT_FALSE(*empty.result());
  // The cached copy is cleared by a queued cache write, so reading the model before this wait
  // could still find the old one.
  testbed::waitForCoreCacheWrites();
  EXPECT_FALSE(d->deviceModel()->vanyxModel());
}

}  // namespace
}  // namespace vanyx
