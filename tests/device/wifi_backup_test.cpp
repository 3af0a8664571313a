// Wi-Fi backup exchanges end to end: a signed-in user's MQTT channel on the test broker and a simulated
// device whose backup responder (OpenSSL only) answers the key exchange, checks the HMAC and decrypts the
// sealed payload; time-outs on the manual clock. Plus the parts that need no broker: the network hash, the
// publish failure and the refusals before anything is sent.
#include <gtest/gtest.h>

#include <thread>

#include "account/account_test_support.h"
#include "device/alternate_network_service.h"
#include "device/device_channels.h"
#include "device/device_request.h"
#include "device/device_test_support.h"
#include "device/smart_device.h"
#include "device/wifi_backup_codec.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/clock.h"
#include "mqtt/messaging/message_notifications.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "testbed/broker/test_broker.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/mqtt_device/wifi_backup_responder.h"

namespace vanyx {
namespace {

using testbed::WifiBackupResponder;
using WifiAnswerProbe = OutcomeProbe<Value>;

// Each request makes the full trip: the device object publishes, the responder answers as the
// device would, and the answer comes back over the subscribed in-topic to the service that matches
// it with the pending request.
class WifiBackupTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    VanyxCoreCacheService::sharedInstance().reset();
    // Pending requests live in a singleton; one left over from another test could still time out
    // on this test's clock.
    VanyxDeviceRequest::sharedInstance().resetForTesting();
    // Has to come before the sign-in, so that the wait for state 2 cannot miss the change.
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return device_channels::hasNetwork(); }));
    // The manual clock only once the session is up: the sign-in's retries run on real time.
    clock.emplace(std::chrono::system_clock::now());
    VanyxAlternateNetworkService::sharedInstance();  // observes answers from now on
  }
  // Pending requests are dropped first, while the session and the manual clock they may depend on
  // still exist.
  void TearDown() override {
    VanyxDeviceRequest::sharedInstance().resetForTesting();
    signOut();
    clock.reset();
    stopUserBrokerDns();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  std::unique_ptr<testbed::SimulatedMqttDevice> simulatedDevice(const std::string& devId) {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = devId;
    o.pv = 2.2;
    o.userName = "sim-device";
    o.password = "sim-password";
    return std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
  }
  // A cached Wi-Fi device whose link is its own (its in-topic is subscribed as it is cached).
  static std::shared_ptr<VanyxSmartDevice> cacheDevice(const std::string& devId) {
    Value json{{"devId", devId},
               {"productId", "pid1"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"capability", 1},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", devId},
                 {"mqttTopicAttr", 1}}}};
    auto model = VanyxSmartDeviceModel::modelWithJSON(json);
    model->setIsOnline(true);
    model->setPv(2.2);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
    const std::string topic = "smart/mb/in/" + devId;
    // An ordinary MQTT message published before the subscription exists is not delivered. Without
    // this wait, a fast answer could be lost and the request would look like a time-out.
    EXPECT_TRUE(testbed::waitUntil([&] { return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic(topic); }));
    return VanyxSmartDevice::deviceWithDeviceId(devId);
  }
  // A known network is given by its hash, a new one by its password. An empty hash together with
  // nullopt describes neither.
  static VanyxSmartBackupWifiModel network(std::string ssid, std::string hash, std::optional<std::string> password) {
    return VanyxSmartBackupWifiModel{std::move(ssid), std::move(hash), std::move(password)};
  }

  // Optional because it must start later than the fixture itself: SetUp fills it once the session
  // is up.
  std::optional<ManualClock> clock;
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
};

// Sends three entries of which one is usable. "home" goes by its hash, so the password beside it
// is not needed; the entry with an empty name and "cafe", with neither hash nor password, are left
// out.
TEST_F(WifiBackupTest, AListOfHashesNeedsNoKeyExchange) {
  auto sim = simulatedDevice("wb1");
  WifiBackupResponder responder(*sim);
  auto d = cacheDevice("wb1");
  WifiAnswerProbe probe;
  d->setBackupWifiList({network("home", "aGFzaA==", "ignored"), network("", "x", std::nullopt),
                        network("cafe", "", std::nullopt)},
                       probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_FALSE(probe.error()) << probe.error()->message;
  auto seen = responder.received();
  // A single message, so no wifiSecure request came before it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].reqType, "wifiSettingBackup");
  EXPECT_EQ(seen[0].message["data"]["backupList"], Value::parse(R"([{"ssid":"home","hash":"aGFzaA=="}])"));
  EXPECT_EQ(seen[0].message["data"]["devId"], "wb1");
  // The id that ties an answer to its request is 16 characters long.
  EXPECT_EQ(seen[0].message["data"]["tId"].get<std::string>().size(), 16u);
}

// Mixes a network known by hash with one given by password. One password is enough to have the
// whole request sealed, and the two entries end up in separate lists.
TEST_F(WifiBackupTest, APasswordIsSealedAfterTheKeyExchangeAndTheDeviceReadsBothLists) {
  auto sim = simulatedDevice("wb1");
  WifiBackupResponder responder(*sim);
  auto d = cacheDevice("wb1");
  WifiAnswerProbe probe;
  d->setBackupWifiList({network("home", "aGFzaA==", std::nullopt), network("new", "", "s3cret")}, probe.success(),
                       probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_FALSE(probe.error()) << probe.error()->message;
  auto seen = responder.received();
  // The key exchange comes first and the sealed payload second.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].reqType, "wifiSecure");
  EXPECT_EQ(seen[0].message["data"]["curve"], "secp256r1");
  EXPECT_EQ(seen[1].reqType, "wifiSettingNew");
  EXPECT_TRUE(seen[1].hmacValid);
  // Checked before it is dereferenced below; it is empty when the responder could not decrypt the
  // payload.
  ASSERT_TRUE(seen[1].unsealed);
  EXPECT_EQ(*seen[1].unsealed, Value::parse(R"({"backupList":[{"ssid":"home","hash":"aGFzaA=="}],)"
                                            R"("newList":[{"ssid":"new","passwd":"s3cret"}]})"));
  // Searches the entire message as it travelled, so the password must not show up in clear in any
  // field.
  EXPECT_EQ(seen[1].message.dump().find("s3cret"), std::string::npos);

  // A second sealed message has its own IV, 16 upper-case hexadecimal characters.
  WifiAnswerProbe again;
  d->switchToBackupWifiWithSSID("new", "s3cret", again.success(), again.failure());
  ASSERT_TRUE(again.wait());
  ASSERT_FALSE(again.error()) << again.error()->message;
  seen = responder.received();
  // Two from the list request and two from this switch, the last being the sealed wifiSwitchNew.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].reqType, "wifiSwitchNew");
  EXPECT_EQ(*seen[3].unsealed, (Value{{"ssid", "new"}, {"passwd", "s3cret"}}));
  EXPECT_NE(seen[3].iv, seen[1].iv);
  EXPECT_EQ(seen[3].iv.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(seen[3].iv.size(), 16u);
}

// The two kinds of request draw the line differently: a list succeeds with 0 and fails with 1,
// while a switch still succeeds with 1 and fails with 2.
TEST_F(WifiBackupTest, ResCodeThresholdsOfListAndSwitch) {
  auto sim = simulatedDevice("wb1");
  WifiBackupResponder responder(*sim);
  auto d = cacheDevice("wb1");
  struct Case {
    int64_t resCode;
    bool list;
    bool ok;
  };
  for (auto c : {Case{0, true, true}, Case{1, true, false}, Case{1, false, true}, Case{2, false, false}}) {
    // Names the case in the failure output, since the four cases share the same assertions.
    SCOPED_TRACE(std::to_string(c.resCode) + (c.list ? " list" : " switch"));
    responder.setResCode(c.resCode);
    WifiAnswerProbe probe;
    if (c.list) {
      d->setBackupWifiList({network("home", "aGFzaA==", std::nullopt)}, probe.success(), probe.failure());
    } else {
      d->switchToBackupWifiWithHash("aGFzaA==", probe.success(), probe.failure());
    }
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    // Success is the absence of an error, so its negation is compared with the expected outcome.
    EXPECT_EQ(!probe.error(), c.ok);
    if (probe.error()) {
      // The code is put into the message for reading and given alone as the failure reason, where
      // a caller can parse it.
      EXPECT_EQ(probe.error()->message, "error: resCode=" + std::to_string(c.resCode));
      EXPECT_EQ(probe.error()->failureReason(), std::to_string(c.resCode));
    }
  }
}

// A switch may take 120 seconds, reading the current network 10. Both limits are approached from
// below and then crossed.
TEST_F(WifiBackupTest, SilentDevicesTimeOutAfterTenOr120SecondsAndLateAnswersAreDropped) {
  auto sim = simulatedDevice("wb1");
  WifiBackupResponder responder(*sim);
  responder.setAnswer(WifiBackupResponder::Answer::Silent);
  auto d = cacheDevice("wb1");
  for (auto [isSwitch, seconds] : {std::pair<bool, double>{false, 10}, {true, 120}}) {
    WifiAnswerProbe probe;
    // The responder's list grows over both rounds, so the wait is for one more request than
    // before, not for a fixed number.
    const size_t before = responder.received().size();
    if (isSwitch) {
      d->switchToBackupWifiWithHash("h", probe.success(), probe.failure());
    } else {
      d->getCurrentWifiInfoWithSuccess(probe.success(), probe.failure());
    }
    // The request has to be out before the clock moves; it also gives the responder the answer it
    // holds back for later.
    ASSERT_TRUE(responder.waitForRequests(before + 1));
    // Half a second short of the limit, 9.5 or 119.5 seconds, nothing may have happened. One more
    // second makes 10.5 or 120.5, and the time-out is due.
    clock->advanceSeconds(seconds - 0.5);
    testbed::drainMainQueue();
    EXPECT_EQ(probe.calls(), 0);
    clock->advanceSeconds(1);
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->code, 1512);
    EXPECT_EQ(probe.error()->message, "timeout");
    // The answer that comes now finds nothing pending.
    ASSERT_TRUE(responder.sendHeldAnswer());
    ASSERT_TRUE(testbed::waitUntil([&] { return sim->commands().size() >= before + 1; }));
    testbed::drainMainQueue();
    // Still the one call made by the time-out: the late answer must not reach a handler that has
    // already been called.
    EXPECT_EQ(probe.calls(), 1);
  }
}

// Both answers really arrive and have to be turned down: one comes from wb2 and the other has an
// id that was never sent out. The request then ends by its time-out.
TEST_F(WifiBackupTest, AnswersFromAnotherDeviceOrWithAnUnknownIdAreIgnored) {
  auto sim = simulatedDevice("wb1");
  auto other = simulatedDevice("wb2");
  WifiBackupResponder responder(*sim);
  auto d = cacheDevice("wb1");
  // Caching wb2 has its in-topic subscribed. Otherwise its answer would never reach the app, and
  // the test would pass without the sender being checked.
  cacheDevice("wb2");
  for (auto mode : {WifiBackupResponder::Answer::AsOtherDevice, WifiBackupResponder::Answer::UnknownTId}) {
    responder.setAnswer(mode, other.get());
    WifiAnswerProbe probe;
    const size_t before = responder.received().size();
    d->getBackupWifiListWithSuccess(probe.success(), probe.failure());
    ASSERT_TRUE(responder.waitForRequests(before + 1));
    // Bounded real wait for the answer to travel through the broker, then the time-out decides.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testbed::drainMainQueue();
    EXPECT_EQ(probe.calls(), 0);
    // Just past the 10 seconds of this request. The 300 ms waited above do not count, as they
    // passed on real time.
    clock->advanceSeconds(10.5);
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->code, 1512);
  }
}

// When the device's key cannot be used, the exchange fails with its own error at once, without
// waiting for the time-out, and the password is not sent in any form.
TEST_F(WifiBackupTest, ABadDeviceKeySendsNothingSealed) {
  auto sim = simulatedDevice("wb1");
  WifiBackupResponder responder(*sim);
  responder.setAnswer(WifiBackupResponder::Answer::BadKey);
  auto d = cacheDevice("wb1");
  WifiAnswerProbe probe;
  d->switchToBackupWifiWithSSID("new", "s3cret", probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->code, 1501);
  EXPECT_EQ(probe.error()->message, "ecdh negotiation failed");
  testbed::drainMainQueue();
  auto seen = responder.received();
  // A sealed wifiSwitchNew would be the second entry.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].reqType, "wifiSecure");
}

// Both requests are started before either is waited for, so their exchanges can overlap. Separate
// names and passwords would reveal a key or payload that ended up with the wrong device.
TEST_F(WifiBackupTest, TwoDevicesExchangingAtOnceBothSucceed) {
  auto first = simulatedDevice("wb1");
  auto second = simulatedDevice("wb2");
  WifiBackupResponder firstResponder(*first);
  WifiBackupResponder secondResponder(*second);
  auto d1 = cacheDevice("wb1");
  auto d2 = cacheDevice("wb2");
  WifiAnswerProbe p1, p2;
  d1->switchToBackupWifiWithSSID("one", "pw-1", p1.success(), p1.failure());
  d2->switchToBackupWifiWithSSID("two", "pw-2", p2.success(), p2.failure());
  ASSERT_TRUE(p1.wait());
  ASSERT_TRUE(p2.wait());
  EXPECT_FALSE(p1.error());
  EXPECT_FALSE(p2.error());
  auto s1 = firstResponder.received();
  auto s2 = secondResponder.received();
  ASSERT_EQ(s1.size(), 2u);
  ASSERT_EQ(s2.size(), 2u);
  EXPECT_TRUE(s1[1].hmacValid && s2[1].hmacValid);
  // Each device could open its own message and found its own network in it, so the state of the
  // two exchanges was kept apart.
  EXPECT_EQ(*s1[1].unsealed, (Value{{"ssid", "one"}, {"passwd", "pw-1"}}));
  EXPECT_EQ(*s2[1].unsealed, (Value{{"ssid", "two"}, {"passwd", "pw-2"}}));
}

// --- Without a broker ------------------------------------------------------------------------------------

class WifiBackupLocalTest : public DeviceTest {
 protected:
  // Drops requests left in the singleton, since a test below counts the pending ones, and creates
  // the service so that it observes answers before the first request.
  void SetUp() override {
    DeviceTest::SetUp();
    VanyxDeviceRequest::sharedInstance().resetForTesting();
    VanyxAlternateNetworkService::sharedInstance();
  }
  void TearDown() override {
    VanyxDeviceRequest::sharedInstance().resetForTesting();
    DeviceTest::TearDown();
  }
};

// Key, name and password are joined without separators, so "a", "b", "c" hash as "abc". The first
// three bytes ba 78 16 become "ungW" in Base64, and the 32 bytes make 44 characters with one "="
// at the end.
TEST_F(WifiBackupLocalTest, NetworkHashIsBase64OfSha256OverKeySsidAndPassword) {
  // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad.
  EXPECT_EQ(VanyxSmartBackupWifiModel::getBase64HashValueWithLocalKey("a", "b", "c"),
            std::optional<std::string>("ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="));
  // Nothing to hash gives no value, rather than the hash of an empty text.
  EXPECT_EQ(VanyxSmartBackupWifiModel::getBase64HashValueWithLocalKey("", "", ""), std::nullopt);
  // The joined text ends at the first NUL: "ab" + "c\0d" + "e" is read as "abc", so the rest of
  // the name and the password do not count. The explicit length 3 is needed to get the NUL into
  // the string at all.
  EXPECT_EQ(VanyxSmartBackupWifiModel::getBase64HashValueWithLocalKey("ab", std::string("c\0d", 3), "e"),
            VanyxSmartBackupWifiModel::getBase64HashValueWithLocalKey("a", "b", "c"));
}

// The hook fails while the publish call is still running, so the request has to cope with being
// ended before that call returns.
TEST_F(WifiBackupLocalTest, APublishFailureEndsTheRequestAtOnceWithNoTimeOutLater) {
  ManualClock clock(std::chrono::system_clock::now());
  vanyxDeviceChannels().publishMessage = [](const Value&, const std::string&, int64_t, VanyxSuccessHandler,
                                            VanyxFailureError failure) {
    failure(VanyxError("com.vanyx.mqtt", 6000, "not connected"));
  };
  cacheDevice(wifiDeviceJson("w1"));
  WifiAnswerProbe probe;
  VanyxSmartDevice::deviceWithDeviceId("w1")->getCurrentWifiInfoWithSuccess(probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());
  // The channel's own code is passed on unchanged.
  EXPECT_EQ(probe.error()->code, 6000);
  // Well past the 10 seconds of this request; a timer still active would call the handler a second
  // time.
  clock.advanceSeconds(30);
  testbed::drainMainQueue();
  EXPECT_EQ(probe.calls(), 1);
  EXPECT_EQ(VanyxDeviceRequest::sharedInstance().pendingCount(), 0u);
}

// The hook only counts and calls no handler, so both errors must come from checks made before
// publishing: 3007 for the empty key, 3006 for the device that is gone.
TEST_F(WifiBackupLocalTest, NothingIsSentForAnUncachedDeviceOrOneWithoutLocalKey) {
  int published = 0;
  vanyxDeviceChannels().publishMessage = [&](const Value&, const std::string&, int64_t, VanyxSuccessHandler,
                                             VanyxFailureError) { ++published; };
  Value json = wifiDeviceJson("w1");
  json["localKey"] = "";
  cacheDevice(json);
  auto d = VanyxSmartDevice::deviceWithDeviceId("w1");
  WifiAnswerProbe noKey;
  d->switchToBackupWifiWithSSID("s", "p", noKey.success(), noKey.failure());
  ASSERT_TRUE(noKey.wait());
  EXPECT_EQ(noKey.error()->code, 3007);
  VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId("w1");
  testbed::waitForCoreCacheWrites();
  // The device object outlives its cache entry and now has no model, which is the state the second
  // request is made in.
  ASSERT_FALSE(d->deviceModel());
  WifiAnswerProbe gone;
  d->getBackupWifiListWithSuccess(gone.success(), gone.failure());
  ASSERT_TRUE(gone.wait());
  EXPECT_EQ(gone.error()->code, 3006);
  EXPECT_EQ(published, 0);
}

// Plays the device by hand: it reads the id from the captured request and posts an answer that has
// it inside "data" and not at the top level.
TEST_F(WifiBackupLocalTest, AnAnswerCarryingItsIdOnlyInsideDataCompletesItsRequest) {
  std::vector<Value> sent;
  vanyxDeviceChannels().publishMessage = [&](const Value& message, const std::string&, int64_t, VanyxSuccessHandler,
                                             VanyxFailureError) { sent.push_back(message); };
  cacheDevice(wifiDeviceJson("w1"));
  WifiAnswerProbe probe;
  VanyxSmartDevice::deviceWithDeviceId("w1")->getCurrentWifiInfoWithSuccess(probe.success(), probe.failure());
  // The request went out during the call itself, so it can be read without waiting.
  ASSERT_EQ(sent.size(), 1u);
  const std::string tId = sent[0]["data"]["tId"];
  EXPECT_EQ(vanyxWifiAnswerTId(sent[0]), tId);
  const Value answer{{"reqType", "wifiInfo"}, {"data", {{"tId", tId}, {"ssid", "home"}}}};
  // The sender goes in as the third argument and names w1, the device that was asked.
  NotificationCenter::defaultCenter().post(kNotificationCustomMessage, answer, Value{{"devId", "w1"}});
  ASSERT_TRUE(probe.wait());
  ASSERT_FALSE(probe.error());
  // The caller receives the whole answer, including reqType, not just its "data" part.
  EXPECT_EQ(*probe.result(), answer);
}

}  // namespace
}  // namespace vanyx
