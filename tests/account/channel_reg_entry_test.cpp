/*
 * Checks what the channel registration entry hands to the device core, and when. A recording
 * device core takes the place of the SDK's own in the router, and an attacher callback collects
 * the MQTT delegates. The tests sign in against the test cloud, drop what the sign-in itself
 * caused, call the entry and compare the records. The registration and the attacher outlive a
 * single test, so set-up installs them after the SDK has started and tear-down undoes both.
 */
#include "account/channel_reg_entry.h"

#include <gtest/gtest.h>

#include "account_test_support.h"
#include "device/device_core_entry.h"
#include "device/device_core_entry_protocol.h"
#include "mqtt/channel/mqtt_config_model.h"
#include "sdk/env_config.h"
#include "sdk/module_router.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

using testbed::SdkFixture;

// The device core as the account layer sees it: records what it is handed.
class FakeDeviceCoreEntry : public VanyxSmartDeviceCoreEntryProtocol {
 public:
  struct MqttCall {
    VanyxSmartMQTTConfigModel model;
    std::string appKey, appSecret, ecode, partnerIdentity, uuid, sid;
  };
  struct SocketCall {
    bool universal;
    std::string uid;
    std::optional<std::string> configKey, broadcastKey, sendKey;
  };
  void configSocketWithUniversal(bool universal, const std::string& uid, const std::optional<std::string>& configKey,
                                 const std::optional<std::string>& broadcastKey,
                                 const std::optional<std::string>& sendKey) override {
    socketCalls.push_back({universal, uid, configKey, broadcastKey, sendKey});
  }
  void configMQTT(const VanyxSmartMQTTConfigModel* model, const std::string& appKey, const std::string& appSecret,
                  const std::string& ecode, const std::string& partnerIdentity, const std::string& uuid,
                  const std::string& sid) override {
    // ASSERT_NE returns from this method only: it keeps a null model from being dereferenced,
    // while the test body goes on and is marked failed.
    ASSERT_NE(model, nullptr);
    mqttCalls.push_back({*model, appKey, appSecret, ecode, partnerIdentity, uuid, sid});
  }
  void registerQelNetServiceWithMeshId(const std::string&, const std::string&, const std::string&) override {}
  void unRegisterQelNetService() override {}
  void syncQelNetService(const Value&) override {}

  std::vector<MqttCall> mqttCalls;
  std::vector<SocketCall> socketCalls;
};

class ChannelRegEntryTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    fixture.pointBrokerAt(std::string(SdkFixture::kDefaultMqttHost), 18883);
    fixture.startSdk();  // registers the SDK's own modules first; the fake replaces the device core's
    registerFake(core);
    VanyxSmartChannelRegEntry::setChannelDelegateAttacher(
        [this](std::shared_ptr<VanyxSmartMQTTChannelDelegate> delegate) { attached.push_back(delegate); });
  }
  void TearDown() override {
    // The attacher captures the fixture, so it has to be taken out before the fixture is
    // destroyed.
    VanyxSmartChannelRegEntry::setChannelDelegateAttacher({});
    // The SDK registers its device core once per process: put it back for the suites that run after this one.
    VanyxSmartDeviceCoreEntry::registerWithRouter();
  }

  // The factory hands out the same object at each lookup and shares its ownership, so a test can
  // read through its own pointer what the SDK recorded.
  static void registerFake(const std::shared_ptr<FakeDeviceCoreEntry>& fake) {
    VanyxSmartModuleRouter::router().registerClass(kVanyxSmartDeviceCoreEntryProtocol,
                                                   [fake] { return std::shared_ptr<VanyxSmartModuleProtocol>(fake); });
  }

  // Signing in makes the device message service start the MQTT login on its own; forget that call so the
  // test sees only its own.
  std::optional<VanyxError> signInAndForgetLoginStart() {
    auto error = signIn();
    // The drain must come before the clears. A login start still queued on main would otherwise be
    // recorded after them, and a count expected to be 1 would come out as 2.
    testbed::drainMainQueue();
    core->mqttCalls.clear();
    core->socketCalls.clear();  // the LAN device service asks for its keys at every sign-in
    attached.clear();
    return error;
  }

  std::shared_ptr<VanyxSmartChannelRegEntryProtocol> entry() {
    return VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartChannelRegEntryProtocol>(
        kVanyxSmartChannelRegEntryProtocol);
  }

  std::shared_ptr<FakeDeviceCoreEntry> core = std::make_shared<FakeDeviceCoreEntry>();
  std::vector<std::shared_ptr<VanyxSmartMQTTChannelDelegate>> attached;
};

TEST_F(ChannelRegEntryTest, TheRouterAnswersTheSharedInstance) {
  auto first = entry();
  ASSERT_NE(first, nullptr);
  // A factory that made a new entry for each lookup would fail here.
  EXPECT_EQ(first, entry());
  EXPECT_EQ(first.get(), VanyxSmartChannelRegEntry::shared().get());
  ASSERT_NE(first->moduleEntry(), nullptr);
  EXPECT_EQ(first->moduleEntry()->protocolName, kVanyxSmartChannelRegEntryProtocol);
}

TEST_F(ChannelRegEntryTest, RegistMQTTPassesTheExactArgumentsOnlyWhileSignedIn) {
  // Nobody is signed in yet, so the call must leave both the device core and the attacher
  // untouched.
  entry()->registMQTT();
  EXPECT_TRUE(core->mqttCalls.empty());
  EXPECT_TRUE(attached.empty());

  ASSERT_EQ(signInAndForgetLoginStart(), std::nullopt);
  entry()->registMQTT();

  ASSERT_EQ(core->mqttCalls.size(), 1u);
  const auto& call = core->mqttCalls[0];
  EXPECT_EQ(call.model.mbHost, kUserMqttHost);  // the user's broker, not the region's
  EXPECT_EQ(call.model.port, 18883);
  EXPECT_TRUE(call.model.useSSL);
  EXPECT_TRUE(call.model.useQUIC);
  EXPECT_EQ(call.appKey, SdkFixture::kAppKey);
  EXPECT_EQ(call.appSecret, SdkFixture::kAppSecret);
  EXPECT_EQ(call.ecode, "ecode00000000001");
  EXPECT_EQ(call.partnerIdentity, "p1000000");
  EXPECT_EQ(call.uuid, VanyxSmartSDK::sharedInstance().uuid());
  EXPECT_EQ(call.sid, user().sid());
  ASSERT_EQ(attached.size(), 1u);
  // The cast selects the delegate base of the entry, whose address may differ from that of the
  // whole object.
  EXPECT_EQ(attached[0].get(), static_cast<VanyxSmartMQTTChannelDelegate*>(VanyxSmartChannelRegEntry::shared().get()));

  // The device-core entry is looked up once and kept.
  auto later = std::make_shared<FakeDeviceCoreEntry>();
  // The new registration must go unnoticed: the next call still lands in `core`, taking it from 1
  // to 2, and `later` stays empty.
  registerFake(later);
  entry()->registMQTT();
  EXPECT_EQ(core->mqttCalls.size(), 2u);
  EXPECT_TRUE(later->mqttCalls.empty());

  ASSERT_EQ(signOut(), std::nullopt);
  entry()->registMQTT();
  // Still 2, as before the sign-out. The attacher also ran twice, once for each call made while
  // signed in.
  EXPECT_EQ(core->mqttCalls.size(), 2u);
  EXPECT_EQ(attached.size(), 2u);
}

TEST_F(ChannelRegEntryTest, RegistSocketHandsTheUserIdAndNoKeys) {
  ASSERT_EQ(signInAndForgetLoginStart(), std::nullopt);
  entry()->registSocket();
  ASSERT_EQ(core->socketCalls.size(), 1u);
  const auto& call = core->socketCalls[0];
  EXPECT_FALSE(call.universal);
  EXPECT_EQ(call.uid, kUid);
  // Absent keys arrive as nullopt; an empty string would be a key that is present, and would fail
  // here.
  EXPECT_EQ(call.configKey, std::nullopt);
  EXPECT_EQ(call.broadcastKey, std::nullopt);
  EXPECT_EQ(call.sendKey, std::nullopt);
}

TEST_F(ChannelRegEntryTest, DisconnectAndReconnectAnswerWhetherSignedIn) {
  // Both answers follow the sign-in state: false before it, true after it. Neither call may start
  // an MQTT login or configure the socket, hence the empty records at the end.
  EXPECT_FALSE(entry()->disconnect());
  EXPECT_FALSE(entry()->reconnect());
  ASSERT_EQ(signInAndForgetLoginStart(), std::nullopt);
  EXPECT_TRUE(entry()->disconnect());
  EXPECT_TRUE(entry()->reconnect());
  EXPECT_TRUE(core->mqttCalls.empty());
  EXPECT_TRUE(core->socketCalls.empty());
}

TEST_F(ChannelRegEntryTest, WithoutADeviceCoreNothingIsStarted) {
  VanyxSmartModuleRouter::router().registerClass(kVanyxSmartDeviceCoreEntryProtocol, {});
  // The entry keeps the device core it has looked up, so the empty factory takes effect only once
  // that is forgotten.
  VanyxSmartChannelRegEntry::sharedInstance().resetForTesting();
  ASSERT_EQ(signIn(), std::nullopt);
  entry()->registMQTT();
  entry()->registSocket();
  // With no device core to hand a login to, no delegate may be attached either, and both calls
  // above must return normally.
  EXPECT_TRUE(attached.empty());
}

}  // namespace
}  // namespace vanyx
