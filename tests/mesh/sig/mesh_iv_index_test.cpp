// The mesh's IV index under the IV Update procedure and IV Index Recovery, on the manual clock: the states
// from the beacons' flags, their 96 hours, one recovery per 192 hours, the send and receive indexes, and
// what the cloud is told (only an index those rules took).
#include <gtest/gtest.h>

#include <set>

#include "foundation/crypto/cmac.h"
#include "mesh/mesh_world.h"
#include "mesh/sig/mesh_bytes.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_proxy_state.h"
#include "mesh/sig_manager/mesh_manager_support.h"
#include "testbed/ble/mesh/counting_proxy_node.h"
#include "testbed/ble/mesh/mesh_node_core.h"

namespace vanyx::mesh_test {
namespace {

using std::chrono::hours;
using Verdict = MeshBeaconVerdict;

const Bytes kIvNetKey = H("f7a2a44f8e8a8029064f173ddc1e2b00");
const Bytes kIvAppKey = H("3216d1509884b533248541792b877f98");
constexpr uint8_t kUpdating = 0x02;
constexpr uint8_t kNormal = 0x00;

// A secure network beacon sealed under the network key, from the Mesh Profile's formulas.
Bytes ivBeacon(uint8_t flags, uint32_t iv) {
  const Bytes id = testbed::MeshCoreCrypto::k3(kIvNetKey);
  const Bytes key = testbed::MeshCoreCrypto::k1(kIvNetKey, testbed::MeshCoreCrypto::s1(Bytes{'n', 'k', 'b', 'k'}),
                                                Bytes{'i', 'd', '1', '2', '8', 0x01});
  Bytes body{flags};
  body.insert(body.end(), id.begin(), id.end());
  for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<uint8_t>(iv >> s));
  Bytes auth = *vanyxsdk_aesCMAC(body, key);
  auth.resize(8);
  Bytes out{0x01};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), auth.begin(), auth.end());
  return out;
}

// The rules on the manual clock: a proxy session over the mesh world's state, at IV index 5 from the store.
class MeshIvIndexRulesTest : public MeshWorldTest {
 protected:
  MeshIvIndexRulesTest() {
    state_->setIvIndex(mesh_bytes::be32(5));
    proxy = VanyxSIGMeshSessionState::initWithTargetProxyNode(target, state_, H("0005"));
  }
  Verdict hear(uint8_t flags, uint32_t iv) { return proxy->ivIndexUpdate(ivBeacon(flags, iv)); }
  uint32_t sendIndex() const { return mesh_bytes::u32(state_->ivIndex()); }
  uint32_t receiveIndex() const { return mesh_bytes::u32(state_->receiveIvIndex()); }

  std::shared_ptr<testbed::CountingProxyNode> target = std::make_shared<testbed::CountingProxyNode>();
  std::shared_ptr<VanyxSIGMeshSessionState> proxy;
};

// What the cloud hears, through the SDK and the test cloud (the rules' clock stands still here: days of
// manual time would run every periodic timer of the SDK).
class MeshIvIndexTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    clock.emplace(std::chrono::system_clock::now());
    state = MeshStateManager::create();
    state->setMeshId(testbed::WorldMesh::kMeshId);
    state->setNetKey(kIvNetKey);
    state->setAppKeys({{"VanyxAppKey", kIvAppKey}});
    state->setSourceAddress(H("7001"));
    state->setProvisionedNodes({MeshNodeEntry(H("0005"), Bytes(16, 7))});
    state->setIvIndex(mesh_bytes::be32(5));
    proxy = VanyxSIGMeshSessionState::initWithTargetProxyNode(target, state, H("0005"));
  }

  Verdict hear(uint8_t flags, uint32_t iv) { return proxy->ivIndexUpdate(ivBeacon(flags, iv)); }
  uint32_t sendIndex() const { return mesh_bytes::u32(state->ivIndex()); }
  uint32_t receiveIndex() const { return mesh_bytes::u32(state->receiveIvIndex()); }

  // The IV indexes reported to the cloud, in the order they arrived (requests may overtake each other).
  // Once as many as expected have arrived, a marker report is sent and waited for: a report made before
  // the marker has had the time the marker took.
  std::multiset<uint64_t> reported(size_t expected) {
    const auto api = std::string(kVanyxSIGMeshIvIndexReportApi);
    EXPECT_TRUE(waitForCall(api, expected));
    proxy->reportIvIndexToIclould(kMarker);
    auto values = [&] {
      std::multiset<uint64_t> out;
      for (const auto& call : callsTo(api)) {
        EXPECT_EQ(call.postData.value("meshId", ""), testbed::WorldMesh::kMeshId);
        out.insert(call.postData.value("ivIndex", uint64_t{0}));
      }
      return out;
    };
    EXPECT_TRUE(testbed::waitUntil([&] { return values().count(kMarker) == 1; }));
    auto out = values();
    out.erase(kMarker);
    return out;
  }

  static constexpr uint32_t kMarker = 999999;
  std::optional<ManualClock> clock;
  std::shared_ptr<MeshStateManager> state;
  std::shared_ptr<testbed::CountingProxyNode> target = std::make_shared<testbed::CountingProxyNode>();
  std::shared_ptr<VanyxSIGMeshSessionState> proxy;
};


TEST_F(MeshIvIndexRulesTest, TheUpdateProcedureStepsByOneAndEachStateLastsNinetySixHours) {
  // An index from the store: its age is unknown, so the mesh's next update is followed at once.
  EXPECT_EQ(hear(kUpdating, 6), Verdict::updateStarted);
  EXPECT_TRUE(state_->ivUpdateInProgress());
  // During the update the phone sends with the old index and counts received ones from the new.
  EXPECT_EQ(sendIndex(), 5u);
  EXPECT_EQ(receiveIndex(), 6u);
  EXPECT_EQ(hear(kUpdating, 6), Verdict::sameIvIndex);
  clock_.advance(hours(95));
  EXPECT_EQ(hear(kNormal, 6), Verdict::tooSoon);
  EXPECT_EQ(sendIndex(), 5u);
  clock_.advance(hours(1));
  EXPECT_EQ(hear(kNormal, 6), Verdict::updateCompleted);
  EXPECT_FALSE(state_->ivUpdateInProgress());
  EXPECT_EQ(sendIndex(), 6u);
  // Normal must last its 96 hours before the next update.
  EXPECT_EQ(hear(kUpdating, 7), Verdict::tooSoon);
  clock_.advance(hours(95));
  EXPECT_EQ(hear(kUpdating, 7), Verdict::tooSoon);
  clock_.advance(hours(1));
  EXPECT_EQ(hear(kUpdating, 7), Verdict::updateStarted);
  EXPECT_EQ(receiveIndex(), 7u);
}

TEST_F(MeshIvIndexRulesTest, RecoveryIsOncePerHundredNinetyTwoHoursAndFortyTwoIsItsFarthestStep) {
  EXPECT_EQ(hear(kNormal, 48), Verdict::tooFarAhead);   // 43 ahead
  EXPECT_EQ(hear(kNormal, 47), Verdict::recovered);     // 42 ahead: the farthest taken
  EXPECT_EQ(sendIndex(), 47u);
  clock_.advance(hours(191));
  EXPECT_EQ(hear(kNormal, 50), Verdict::recoveryTooSoon);
  EXPECT_EQ(hear(kUpdating, 49), Verdict::recoveryTooSoon);
  EXPECT_EQ(sendIndex(), 47u);
  clock_.advance(hours(1));
  // The state comes from the beacon: in progress at 60, sending with 59.
  EXPECT_EQ(hear(kUpdating, 60), Verdict::recovered);
  EXPECT_TRUE(state_->ivUpdateInProgress());
  EXPECT_EQ(sendIndex(), 59u);
  EXPECT_EQ(receiveIndex(), 60u);
  EXPECT_EQ(hear(kNormal, 59), Verdict::lowerIvIndex);
}

// Whoever holds the network key sends, at every start of the app, the beacons that move the index as far as
// the rules let them: the next update, then a recovery 42 ahead. Each start is a new mesh state on the same
// data folder, given the index the cloud was told last. The rules bind the phone across its starts: one
// update and one recovery, then nothing until the 192 hours have passed on the wall clock.
TEST_F(MeshIvIndexRulesTest, StartsOfTheAppCannotWalkTheIndex) {
  uint32_t stored = 5;  // the cloud's record of the mesh
  auto start = [&] {
    auto restarted = MeshStateManager::create();
    restarted->setMeshId("mesh-1");
    restarted->setNetKey(kIvNetKey);
    restarted->setIvIndex(mesh_bytes::be32(stored));
    auto session = VanyxSIGMeshSessionState::initWithTargetProxyNode(target, restarted, H("0005"));
    session->ivIndexUpdate(ivBeacon(kUpdating, stored + 1));
    const uint32_t now = mesh_bytes::u32(restarted->ownIvIndex());
    session->ivIndexUpdate(ivBeacon(kNormal, now + MeshIvIndexProcedure::kMaxRecoveryStep));
    stored = mesh_bytes::u32(restarted->ownIvIndex());
  };
  for (int starts = 0; starts < 10; ++starts) start();
  EXPECT_EQ(stored, 5u + 1 + MeshIvIndexProcedure::kMaxRecoveryStep);
  // The phone stays off for eight days: at its next start the rules allow as much again, and no more.
  clock_.setWallTime(Clock::wallNow() + MeshIvIndexProcedure::kRecoveryInterval);
  for (int starts = 0; starts < 3; ++starts) start();
  EXPECT_EQ(stored, 5u + 2 * (1 + MeshIvIndexProcedure::kMaxRecoveryStep));
}

// A recovery whose report never reached the cloud: at the next start the cloud's index is behind the one the
// phone took. Going back to it would leave the phone below its nodes, unable to recover for 192 hours.
TEST_F(MeshIvIndexRulesTest, AStoredIndexBehindTheKeptOneAtAStartIsNotTaken) {
  ASSERT_EQ(hear(kNormal, 47), Verdict::recovered);
  auto restarted = MeshStateManager::create();
  restarted->setMeshId("mesh-1");
  // Taking the mesh up gives the store's index twice (the mesh's keys, then the scan's model).
  restarted->setIvIndex(mesh_bytes::be32(5));
  restarted->setIvIndex(mesh_bytes::be32(5));
  EXPECT_EQ(mesh_bytes::u32(restarted->ownIvIndex()), 47u);
  // Later indexes from the store are taken as before.
  restarted->setIvIndex(mesh_bytes::be32(50));
  EXPECT_EQ(mesh_bytes::u32(restarted->ownIvIndex()), 50u);
}

// One mesh state switched between meshes: each mesh goes on from its own window, never from the one before.
TEST_F(MeshIvIndexRulesTest, SwitchingMeshesTakesUpEachMeshsOwnWindow) {
  auto state = MeshStateManager::create();
  state->setMeshId("mesh-a");
  state->setIvIndex(mesh_bytes::be32(5));
  ASSERT_EQ(state->takeBeaconIvIndex(47, false), Verdict::recovered);
  // Mesh B has its own index and has had no recovery here.
  state->setMeshId("mesh-b");
  state->setIvIndex(mesh_bytes::be32(5));
  EXPECT_EQ(mesh_bytes::u32(state->ownIvIndex()), 5u);
  EXPECT_EQ(state->takeBeaconIvIndex(47, false), Verdict::recovered);
  // Back to mesh A, whose store still says 5, given twice as a switch of meshes does: A's recovery holds.
  state->setMeshId("mesh-a");
  state->setIvIndex(mesh_bytes::be32(5));
  state->setIvIndex(mesh_bytes::be32(5));
  EXPECT_EQ(mesh_bytes::u32(state->ownIvIndex()), 47u);
  EXPECT_EQ(state->takeBeaconIvIndex(89, false), Verdict::recoveryTooSoon);
}

// The wall clock set ahead while the phone recovers, then back, then ahead again to where it was: no time has
// passed since that recovery, whether or not the phone recovered again (rightly, after 192 hours counted on
// the monotonic clock) while the clock was behind.
TEST_F(MeshIvIndexRulesTest, AClockSetAheadBackAndAheadAgainGivesNoSecondRecovery) {
  const WallTime setRight = Clock::wallNow();
  const auto ahead = hours(400);
  struct Case {
    const char* meshId;
    bool recoversWhileBehind;
  };
  for (const Case c : {Case{"mesh-behind-idle", false}, Case{"mesh-behind-recovering", true}}) {
    SCOPED_TRACE(c.meshId);
    auto start = [&](uint32_t stored) {
      auto started = MeshStateManager::create();
      started->setMeshId(c.meshId);
      started->setIvIndex(mesh_bytes::be32(stored));
      return started;
    };
    clock_.setWallTime(setRight + ahead);
    ASSERT_EQ(start(5)->takeBeaconIvIndex(47, false), Verdict::recovered);
    clock_.setWallTime(setRight);
    auto behind = start(47);
    EXPECT_EQ(behind->takeBeaconIvIndex(89, false), Verdict::recoveryTooSoon);
    if (c.recoversWhileBehind) {
      clock_.advance(MeshIvIndexProcedure::kRecoveryInterval);
      ASSERT_EQ(behind->takeBeaconIvIndex(89, false), Verdict::recovered);
    }
    const uint32_t held = mesh_bytes::u32(behind->ownIvIndex());
    clock_.setWallTime(std::max(Clock::wallNow(), setRight + ahead) + hours(1));
    EXPECT_EQ(start(held)->takeBeaconIvIndex(held + 42, false), Verdict::recoveryTooSoon);
  }
}

TEST_F(MeshIvIndexTest, TheCloudHearsOnlyAnIndexTheRulesTook) {
  EXPECT_EQ(hear(kNormal, 48), Verdict::tooFarAhead);  // 43 ahead
  EXPECT_EQ(hear(kNormal, 47), Verdict::recovered);    // 42 ahead
  EXPECT_EQ(hear(kNormal, 47), Verdict::sameIvIndex);
  EXPECT_EQ(hear(kNormal, 50), Verdict::recoveryTooSoon);
  EXPECT_EQ(hear(kUpdating, 48), Verdict::tooSoon);     // Normal has not lasted its 96 hours
  EXPECT_EQ(reported(1), (std::multiset<uint64_t>{47}));
}

TEST_F(MeshIvIndexTest, TheCloudHearsTheUpdatesNewIndexOnceAndNotItsCompletion) {
  EXPECT_EQ(hear(kUpdating, 6), Verdict::updateStarted);
  EXPECT_EQ(hear(kUpdating, 6), Verdict::sameIvIndex);
  EXPECT_EQ(hear(kNormal, 6), Verdict::tooSoon);
  EXPECT_EQ(reported(1), (std::multiset<uint64_t>{6}));
}

TEST_F(MeshIvIndexTest, AWalkOfAuthenticatedBeaconsMovesTheIndexOnceAndTheCloudHearsOnce) {
  // Someone holding the network key sends 2,000 beacons, each 42 above the last one sent (and each 1 to 41
  // above): the old per-beacon bound let them walk the index and reported every step.
  uint32_t sent = 5;
  for (uint32_t i = 0; i < 1000; ++i) {
    hear(kNormal, sent + 42);
    sent += 42;
    hear(kNormal, mesh_bytes::u32(state->ownIvIndex()) + 1 + i % 41);
  }
  EXPECT_EQ(sendIndex(), 47u);
  EXPECT_EQ(reported(1), (std::multiset<uint64_t>{47}));
}

TEST_F(MeshIvIndexRulesTest, MessagesOfBothIndexesAreReceivedDuringAnUpdate) {
  auto nodeAt = [&](uint32_t iv, uint32_t seq) {
    testbed::MeshNodeCore::Config config;
    config.netKey = kIvNetKey;
    config.appKey = kIvAppKey;
    config.deviceKey = Bytes(16, 7);
    config.address = 0x0005;
    config.ivIndex = iv;
    config.seq = seq;
    return std::make_unique<testbed::MeshNodeCore>(config);
  };
  auto receive = [&](testbed::MeshNodeCore& node) {
    const size_t before = target->parsed;
    for (const auto& pdu : node.sendAccess(0x7001, H("cdd00701"), true)) {
      Bytes proxyPdu{0x00};
      proxyPdu.insert(proxyPdu.end(), pdu.begin(), pdu.end());
      proxy->handleRecivedData(proxyPdu);
    }
    return target->parsed - before;
  };
  ASSERT_EQ(hear(kUpdating, 6), Verdict::updateStarted);
  auto stillOld = nodeAt(5, 100);
  auto alreadyNew = nodeAt(6, 1);
  EXPECT_EQ(receive(*stillOld), 1u);
  EXPECT_EQ(receive(*alreadyNew), 1u);
  // Two steps back is neither index.
  auto stale = nodeAt(4, 200);
  EXPECT_EQ(receive(*stale), 0u);
}

}  // namespace
}  // namespace vanyx::mesh_test
