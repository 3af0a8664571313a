// The BLE stage of plug-and-play activation against a simulated plug-and-play device and the test cloud: the
// query, the cloud's check of the post data, the answer reassembled by the device in its packet size, the
// device cached in the home and online; an already active device, a refusing cloud, a failed answer transfer
// (and the half-registered device taken back), sign-out during the stage (with what it registered taken back),
// an empty token.
#include <gtest/gtest.h>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/error_table.h"
#include "plug_play_fixture.h"
#include "testbed/cloud/world_users.h"

namespace vanyx::plugplaytest {
namespace {

class PlugPlayBleStageTest : public PlugPlayTest {};

TEST_F(PlugPlayBleStageTest, TheDeviceTakesTheCloudsAnswerInItsPacketSizeAndEndsCachedInTheHomeAndOnline) {
  PlugPlayBehaviour behaviour;
  behaviour.record.packetMaxSize = 32;
  auto peer = plugPeer("plugplayuuid00000001", behaviour);
  const auto outcome = bleStage(peer);
  ASSERT_EQ(outcome.taken(), std::vector<std::string>{"device " + peer.devId});
  EXPECT_TRUE(*outcome.onMain);

  // The cloud saw the device as it reported itself (it checks the fields and the JSON text of both nested
  // entries itself).
  const auto calls = ble.callsOf("vanyx.m.dm.device.active");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value("uuid", ""), peer.uuid);
  EXPECT_EQ(calls[0].value("token", ""), kPlugToken);
  EXPECT_EQ(calls[0].value("productKey", ""), "keyabcd1");
  EXPECT_EQ(calls[0].value("softVer", ""), "1.2.3");
  EXPECT_EQ(Value::parse(calls[0].value("options", "{}")).value("communicatePriority", ""), "1|3");

  // The answer reached the device whole, in sub-packets of at most 32 bytes, with its keys.
  const auto answers = peer.device->activeAnswers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value("localKey", ""), kPlugLocalKey);
  EXPECT_EQ(answers[0].value("sign", ""), kPlugSign);
  EXPECT_EQ(answers[0].value("devId", ""), peer.devId);
  const size_t answerLength = answers[0].dump(2).size() + 1;
  EXPECT_GE(peer.device->activeInfoSubpackets(), answerLength / 32);

  const auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(peer.devId);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->homeId(), kHomeId);
  EXPECT_TRUE(VanyxBLEOnlineStatus::sharedInstance().isOnline(peer.devId));
  EXPECT_EQ(manager().homeId(), std::optional<int64_t>(kHomeId));
}

TEST_F(PlugPlayBleStageTest, AnAlreadyActiveDeviceIsFetchedWithoutBeingSentTheAnswer) {
  auto peer = plugPeer("plugplayuuid00000002", {}, testbed::DualModeAdvertKind::wifi11, std::nullopt, "WIFI_ACTIVE");
  const auto outcome = bleStage(peer);
  ASSERT_EQ(outcome.taken(), std::vector<std::string>{"device " + peer.devId});
  EXPECT_EQ(peer.device->activeInfoSubpackets(), 0u);
  ASSERT_NE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(peer.devId), nullptr);
}

TEST_F(PlugPlayBleStageTest, ACloudRefusalEndsWithTheTablesErrorAndNoLinkFlag) {
  auto peer = plugPeer("plugplayuuid00000003");
  ble.answerWith("vanyx.m.dm.device.active", Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound elsewhere"}});
  const auto outcome = bleStage(peer);
  ASSERT_EQ(outcome.taken(), std::vector<std::string>{"error " + std::to_string(
                                                         vanyxsdk_errorCodeForCodeString("DEVICE_ALREADY_BIND"))});
  EXPECT_EQ(outcome.error().message, "bound elsewhere");
  EXPECT_FALSE(outcome.error().userInfo.contains("isBLEConnected"));
  EXPECT_EQ(peer.device->activeInfoSubpackets(), 0u);
}

TEST_F(PlugPlayBleStageTest, AReplyTooShortForARecordStillAsksTheCloudWhoseFailureEndsWith132) {
  PlugPlayBehaviour behaviour;
  behaviour.shortRecord = true;
  auto peer = plugPeer("plugplayuuid00000005", behaviour);
  const auto outcome = bleStage(peer);
  ASSERT_EQ(outcome.taken(), std::vector<std::string>{"error 132"});
  // Without the record the device names itself by nothing the cloud knows.
  EXPECT_EQ(outcome.error().message, "DEVICE_NOT_EXIST");
  EXPECT_TRUE(outcome.error().userInfo.contains("isBLEConnected"));
  // The request went out without the record's texts, and the device was let go.
  const auto calls = ble.callsOf("vanyx.m.dm.device.active");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].contains("uuid"));
  EXPECT_FALSE(calls[0].contains("devId"));
  EXPECT_EQ(calls[0].value("devAttribute", -1), 0);
  EXPECT_TRUE(pacedUntil([&] { return registry().findDeviceInfoWithUUID(peer.uuid)->state() != VanyxBLEDeviceStateConnected; }));
}

TEST_F(PlugPlayBleStageTest, AFailedAnswerTransferKeepsTheTransfersOwnCodesAndTakesTheDeviceBack) {
  struct Case {
    const char* name;
    bool silent;
    std::optional<uint8_t> status;
    uint16_t packetMaxSize;
    int64_t code;
  };
  const Case cases[] = {
      {"the device stays silent", true, std::nullopt, 40, 138},
      {"the device refuses a sub-packet", false, uint8_t{3}, 40, 301},
      {"a packet size the answer cannot be cut in", false, std::nullopt, 2, 133},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlugPlayBehaviour behaviour;
    behaviour.silentActiveInfo = c.silent;
    behaviour.activeInfoStatus = c.status;
    behaviour.record.packetMaxSize = c.packetMaxSize;
    auto peer = plugPeer("plugplayuuid0000001" + std::to_string(n++), behaviour);
    const size_t removalsBefore = ble.callsOf("vanyx.m.device.reset").size();
    const auto outcome = bleStage(peer);
    ASSERT_EQ(outcome.taken(), std::vector<std::string>{"error " + std::to_string(c.code)});
    EXPECT_TRUE(outcome.error().userInfo.contains("isBLEConnected"));
    EXPECT_TRUE(peer.device->activeAnswers().empty());
    // The cloud registered the device: it is taken back.
    EXPECT_TRUE(pacedUntil([&] { return ble.callsOf("vanyx.m.device.reset").size() > removalsBefore; }));
  }
}

// Sign-out at each step of the stage: the stage fails once with 1530 before sign-out answers and nothing is
// activated afterwards; a device the cloud had registered (its activation answered during sign-out, which
// waits for it, or already under its answer's transfer) is taken back before the cloud hears of the sign-out,
// but not one the home already had (an active device paired again), which is the user's.
TEST_F(PlugPlayBleStageTest, SignOutEndsTheStageOnceBeforeItAnswersAndTakesBackWhatItRegistered) {
  struct Case {
    const char* what;
    const char* held;     // the cloud step the stage waits on when the user signs out, if any
    bool silentTransfer;  // the device leaves the answer's transfer unanswered
    size_t activations;   // activation requests that left before sign-out
    bool takenBack;
    bool homeHadIt = false;  // the home held the device's record before the stage
  };
  const Case cases[] = {
      {"the activation under way", "vanyx.m.dm.device.active", false, 1, true},
      {"the record fetch after the activation", "halvine.m.api.batch.invoke", false, 1, true},
      {"the answer's transfer under way", nullptr, true, 1, true},
      {"the activation of a device the home had under way", "vanyx.m.dm.device.active", false, 1, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (round++ > 0) {
      ASSERT_TRUE(signIn(kEmail, kPassword));
      settle();
    }
    PlugPlayBehaviour behaviour;
    behaviour.silentActiveInfo = c.silentTransfer;
    auto peer = plugPeer(std::string("plugplayuuid0000009") + std::to_string(round), behaviour);
    if (c.homeHadIt) {
      auto held = std::make_shared<VanyxSmartDeviceModel>();
      held->setDevId(peer.devId);
      held->setHomeId(kHomeId);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(held);
      testbed::waitForCoreCacheWrites();
    }
    fixture.cloud().clearCalls();
    const size_t arrivedBefore = c.held ? fixture.cloud().arrivedCount(c.held) : 0;
    if (c.held) fixture.cloud().hold(c.held);
    PlugOutcome outcome;
    manager().activatorDualDeviceWithBleChannel(advOf(peer.uuid), kHomeId, kPlugToken, outcome.success(), outcome.failure());
    ASSERT_TRUE(pacedUntil([&] {
      if (c.held) return fixture.cloud().arrivedCount(c.held) > arrivedBefore;
      return peer.device->activeInfoSubpackets() > 0;
    }));
    auto lines = outcome.lines;
    auto mutex = outcome.mutex;
    VanyxSmartUser::sharedInstance().loginOut(
        [lines, mutex] {
          std::lock_guard lock(*mutex);
          lines->push_back("signed out");
        },
        [](const VanyxError&) {});
    // Sign-out waits for a held activation's answer.
    fixture.cloud().releaseHeld();
    ASSERT_TRUE(pacedUntil([&] {
      const auto taken = outcome.taken();
      return std::find(taken.begin(), taken.end(), "signed out") != taken.end();
    }));
    waitForCloud();
    advance(1);
    advance(30);
    waitForCloud();
    EXPECT_EQ(outcome.taken(), (std::vector<std::string>{"error 1530", "signed out"}));
    EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.dm.device.active").size(), c.activations);
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(peer.devId));
    // The take-back reached the cloud before the sign-out did, and nothing came after the sign-out.
    const auto order = testbed::WorldUsers::removalsAndSignOuts(fixture.cloud());
    if (c.takenBack) {
      EXPECT_EQ(order, (std::vector<std::string>{"reset " + peer.devId, "sign-out"}));
    } else {
      EXPECT_EQ(order, std::vector<std::string>{"sign-out"});
    }
    manager().stopListening(true);
  }
}

TEST_F(PlugPlayBleStageTest, AnEmptyTokenFailsAtOnceWithoutConnecting) {
  auto peer = plugPeer("plugplayuuid00000004");
  const auto outcome = bleStage(peer, "");
  ASSERT_EQ(outcome.taken(), std::vector<std::string>{"error 130"});
  EXPECT_EQ(outcome.error().message, "token invalid");
  EXPECT_EQ(outcome.error().userInfo.value("isBLEConnected", true), false);
  EXPECT_TRUE(peer.device->commands().empty());
  EXPECT_TRUE(ble.callsOf("vanyx.m.dm.device.active").empty());
}

}  // namespace
}  // namespace vanyx::plugplaytest
