// Followers of a leader against a simulated leader and the test cloud: the bind in three steps (the frame
// and key field checked by the leader, the link written, the follower's own session closed), its failures,
// the unbind, the sync with its re-binds, follower reports against linked and unlinked devices, DP queries
// routed by how the follower is reached, and a follower removed through its device object; with the
// relation frames and reply readers byte for byte.
#include "ble_sub_device_fixture.h"

#include "ble/session/base_new_config.h"
#include "ble/wifi_pairing/sub_devices/master_slave_service.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"

namespace vanyx::subdevicetest {
namespace {

constexpr const char* kLeaderDevId = "vdevleader0000000001";
constexpr const char* kLeaderUuid = "leaderuuid0000000001";

// A follower's own session that records the commands it is asked to send and answers them 00.
class FollowerOwnSession : public VanyxBLEBaseNewConfig {
 public:
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr&, uint64_t type, const Bytes& data, double, bool,
                                    VanyxBLEDataSuccess success, VanyxFailureError) override {
    {
      std::lock_guard lock(mutex);
      commands.emplace_back(type, data);
    }
    if (success) success(Bytes{0x00});
  }
  void disconnectWithDeviceInfo(const VanyxBLEDevicePtr&, VanyxSuccessHandler, VanyxFailureError) override {
    ++disconnects;
  }
  std::mutex mutex;
  std::vector<std::pair<uint64_t, Bytes>> commands;
  std::atomic<int> disconnects{0};
};

// What one call ended with: "ok", "ok <bool>" or "fail <code> <message>".
struct FollowerOutcome {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::atomic<bool>> onMain = std::make_shared<std::atomic<bool>>(true);
  void add(std::string line) const {
    if (!isMainThread()) *onMain = false;
    std::lock_guard lock(*mutex);
    lines->push_back(std::move(line));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(*mutex);
    return *lines;
  }
  VanyxSuccessHandler ok() const {
    return [self = *this] { self.add("ok"); };
  }
  VanyxFailureError fail() const {
    return [self = *this](const VanyxError& e) { self.add("fail " + std::to_string(e.code) + " " + e.message); };
  }
};

class BleFollowerTest : public BleSubDeviceTest {
 protected:
  void SetUp() override {
    BleSubDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    testbed::SubDeviceHostBehaviour behaviour;
    for (int i = 1; i <= 3; ++i) {
      behaviour.followers.push_back(
          {follower(i), "FollowerKey0000" + std::to_string(i), i == 2 ? "FollowerSec00002" : "",
           i == 1 ? Bytes{0xDC, 0x23, 0x4D, 0xAA, 0xBB, 0x01} : Bytes{}});
    }
    leader = pairedHost(hostKeys(kLeaderUuid, kLeaderDevId), behaviour, Value{{"bluetoothLeadFollowAttr", 1}});
  }
  static std::string follower(int i) { return "followeruuid000" + std::to_string(i); }
  static std::string followerId(int i) { return "vdevfollower00000000" + std::to_string(i); }
  // Follower i in the cache with its keys (linked to the leader when asked).
  std::shared_ptr<VanyxSmartDeviceModel> cacheFollower(int i, bool linked, const std::string& node = kLeaderDevId) {
    auto model = linkedDevice(followerId(i), follower(i), linked ? node : "", linked ? follower(i) : "",
                              linked ? kVanyxBLEFollowerDataModel : 0, i == 1 ? "dc:23:4d:aa:bb:01" : "");
    model->setLocalKey("FollowerKey0000" + std::to_string(i));
    model->setSecKey(i == 2 ? "FollowerSec00002" : "");
    model->setDeviceType(1);
    return model;
  }
  std::vector<std::string> run(const std::function<void(const FollowerOutcome&)>& start) {
    FollowerOutcome outcome;
    start(outcome);
    EXPECT_TRUE(pacedUntil([&] { return !outcome.all().empty(); }));
    waitForCloud();
    EXPECT_TRUE(outcome.onMain->load());
    return outcome.all();
  }
  std::shared_ptr<testbed::SubDeviceHostBleDevice> leader;
};

TEST_F(BleFollowerTest, BindRunsThreeStepsAndLinksTheFollower) {
  auto model = cacheFollower(1, false);
  auto own = std::make_shared<FollowerOwnSession>();
  auto session = VanyxBLEDeviceInfo::initWithUUID(follower(1), "");
  session->setConfigManager(own);
  registry().addDeviceInfo(session);
  const auto lines = run([&](const FollowerOutcome& o) {
    manager().bindSlaveDeviceWithSlaveDeviceId(followerId(1), kLeaderDevId, o.ok(), o.fail());
  });
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  const Value post{{"followers", Value::array({Value{{"devId", followerId(1)}, {"nodeId", follower(1)}}}).dump()},
                   {"leaderDevId", kLeaderDevId}};
  ASSERT_EQ(subDevices.callsOf("m.vanyx.ble.follower.pre.bind").size(), 1u);
  EXPECT_EQ(subDevices.callsOf("m.vanyx.ble.follower.pre.bind")[0], post);
  ASSERT_EQ(subDevices.callsOf("m.vanyx.ble.follower.bind").size(), 1u);
  EXPECT_EQ(subDevices.callsOf("m.vanyx.ble.follower.bind")[0], post);
  const auto frames = leader->relationFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 1);
  EXPECT_TRUE(frames[0].wellFormed);
  EXPECT_TRUE(frames[0].keysMatch);
  EXPECT_EQ(frames[0].uuids, std::vector<std::string>{follower(1)});
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(followerId(1));
  EXPECT_EQ(cached->localCommunicationNode(), kLeaderDevId);
  EXPECT_EQ(cached->localNodeId(), follower(1));
  ASSERT_TRUE(cached->communication());
  EXPECT_EQ(cached->communication()->localDataModel(), kVanyxBLEFollowerDataModel);
  EXPECT_EQ(cached->communication()->dataModel(), 0) << "the link's data model is not the device's";
  EXPECT_FALSE(cached->isSupportVanyxModelDevice());
  EXPECT_EQ(own->disconnects.load(), 1);
}

TEST_F(BleFollowerTest, BindFailures) {
  cacheFollower(2, false);
  cacheDevice("vdevleaderoff0000001", "leaderoffuuid001");
  struct Case {
    const char* name;
    std::string slave, master;
    std::function<void()> arrange;
    std::string expected;
    size_t preBinds;  // cloud calls of the first step this case adds
  };
  const std::vector<Case> cases = {
      {"no follower id", "", kLeaderDevId, [] {}, "fail 110 device id is nil", 0},
      {"leader offline", followerId(2), "vdevleaderoff0000001", [] {}, "fail 101 Master VANYX_BLE_CONNECT_FAILURE", 0},
      {"pre-bind failed", followerId(2), kLeaderDevId,
       [&] { subDevices.failWith("m.vanyx.ble.follower.pre.bind", "SERVICE_BUSY"); }, "fail 101 VANYX_BLE_CONNECT_FAILURE", 1},
      {"pre-bind without result", followerId(2), kLeaderDevId,
       [&] { subDevices.answerWith("m.vanyx.ble.follower.pre.bind", Value()); }, "fail 101 VANYX_BLE_CONNECT_FAILURE", 1},
      {"leader refuses", followerId(2), kLeaderDevId,
       [&] { leader->setBehaviour([&] { auto b = leader->behaviour(); b.bindVerdict = 0x01; return b; }()); },
       "fail -1 -1", 1},
      {"19-byte reply", followerId(2), kLeaderDevId,
       [&] { leader->setBehaviour([&] { auto b = leader->behaviour(); b.bindReplySize = 19; return b; }()); },
       "fail -1 -1", 1},
      {"bind without result", followerId(2), kLeaderDevId,
       [&] { subDevices.answerWith("m.vanyx.ble.follower.bind", Value()); },
       "fail 133 Local VANYX_BLE_PP_SEND_ACTIVE_INFO_FAIL", 1},
  };
  size_t preBinds = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    subDevices.restore("m.vanyx.ble.follower.pre.bind");
    subDevices.restore("m.vanyx.ble.follower.bind");
    leader->setBehaviour([&] {
      auto b = leader->behaviour();
      b.bindVerdict = 0x00;
      b.bindReplySize = 20;
      return b;
    }());
    c.arrange();
    const auto lines = run([&](const FollowerOutcome& o) {
      manager().bindSlaveDeviceWithSlaveDeviceId(c.slave, c.master, o.ok(), o.fail());
    });
    EXPECT_EQ(lines, std::vector<std::string>{c.expected});
    preBinds += c.preBinds;
    EXPECT_EQ(subDevices.callsOf("m.vanyx.ble.follower.pre.bind").size(), preBinds);
  }
  // No failed bind linked the follower.
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(followerId(2))->localCommunicationNode(), "");
}

// Leader frames have no time-out of their own: a leader that drops the link while one waits for its reply
// ends the call at the drop, once, on the main queue, and nothing reports later.
TEST_F(BleFollowerTest, ALeaderDroppingTheLinkEndsTheFrameWaitingOnIt) {
  cacheFollower(1, true);
  cacheFollower(2, false);
  VanyxBLEOnlineStatus::sharedInstance().updateBleSlaveOnlineStatusWithDevId(followerId(1), true);
  leader->setBehaviour([&] {
    auto b = leader->behaviour();
    b.bindVerdict = std::nullopt;   // takes the bind frame, never replies
    b.dpQueryAnswer = std::nullopt;  // takes the DP query, never answers
    return b;
  }());
  FollowerOutcome bind;
  FollowerOutcome query;
  manager().bindSlaveDeviceWithSlaveDeviceId(followerId(2), kLeaderDevId, bind.ok(), bind.fail());
  manager().querySlaveDpsWithSlaveDeviceId(
      followerId(1), [query](const Value&) { query.add("ok"); }, query.fail());
  ASSERT_TRUE(pacedUntil([&] { return leader->relationFrames().size() == 1 && leader->dpQueries().size() == 1; }));
  advance(60.0);
  testbed::drainMainQueue();
  EXPECT_TRUE(bind.all().empty());
  EXPECT_TRUE(query.all().empty());
  leader->dropConnection();
  ASSERT_TRUE(pacedUntil([&] { return !bind.all().empty() && !query.all().empty(); }));
  advance(120.0);
  waitForCloud();
  EXPECT_EQ(bind.all(), std::vector<std::string>{"fail -1 -1"});
  EXPECT_EQ(query.all(), std::vector<std::string>{"fail 122 device is not connect"});
  EXPECT_TRUE(bind.onMain->load());
  EXPECT_TRUE(query.onMain->load());
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(followerId(2))->localCommunicationNode(), "");
}

// A sync frame the leader never answers, or one that cannot reach the leader at all, fails the sync once
// with -1, binds nobody again, and nothing reports later.
TEST_F(BleFollowerTest, ASyncThatCannotBeSentFailsOnceWithMinusOne) {
  cacheFollower(1, true);
  struct Case {
    const char* name;
    bool dropBeforeSync;  // else the leader takes the frame, stays silent and then drops the link
  };
  for (const Case& c : {Case{"silent leader drops the link", false}, Case{"leader gone before the sync", true}}) {
    SCOPED_TRACE(c.name);
    leader->setBehaviour([&] {
      auto b = leader->behaviour();
      b.syncStatus = std::nullopt;
      b.syncRebind = {follower(1)};
      return b;
    }());
    const size_t framesBefore = leader->relationFrames().size();
    if (c.dropBeforeSync) {
      leader->dropConnection();
      settle();
    }
    FollowerOutcome sync;
    manager().syncSlaveDeviceWithMasterDeviceId(kLeaderDevId, sync.ok(), sync.fail());
    if (!c.dropBeforeSync) {
      ASSERT_TRUE(pacedUntil([&] { return leader->relationFrames().size() == framesBefore + 1; }));
      advance(60.0);
      testbed::drainMainQueue();
      EXPECT_TRUE(sync.all().empty());
      leader->dropConnection();
    }
    ASSERT_TRUE(pacedUntil([&] { return !sync.all().empty(); }));
    advance(120.0);
    waitForCloud();
    EXPECT_EQ(sync.all(), std::vector<std::string>{"fail -1 -1"});
    EXPECT_TRUE(sync.onMain->load());
    EXPECT_EQ(leader->relationFrames().size(), framesBefore + (c.dropBeforeSync ? 0 : 1)) << "no re-bind";
  }
}

TEST_F(BleFollowerTest, UnbindTellsTheCloudAndThenTheLeader) {
  cacheFollower(1, true);
  VanyxBLEOnlineStatus::sharedInstance().updateBleSlaveOnlineStatusWithDevId(followerId(1), true);
  auto lines = run([&](const FollowerOutcome& o) { manager().unBindSlaveDeviceWithSlaveDeviceId(followerId(1), o.ok(), o.fail()); });
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  ASSERT_EQ(subDevices.callsOf("m.vanyx.ble.follower.unbind").size(), 1u);
  EXPECT_EQ(subDevices.callsOf("m.vanyx.ble.follower.unbind")[0],
            (Value{{"followers", Value::array({followerId(1)}).dump()}, {"leaderDevId", kLeaderDevId}}));
  ASSERT_TRUE(pacedUntil([&] { return leader->relationFrames().size() == 1; }));
  EXPECT_EQ(leader->relationFrames()[0].type, 2);
  EXPECT_EQ(leader->relationFrames()[0].uuids, std::vector<std::string>{follower(1)});
  EXPECT_TRUE(leader->relationFrames()[0].wellFormed);
  // An unlinked follower, and a cloud answer without result, fail with -1.
  cacheFollower(3, false);
  lines = run([&](const FollowerOutcome& o) { manager().unBindSlaveDeviceWithSlaveDeviceId(followerId(3), o.ok(), o.fail()); });
  EXPECT_EQ(lines, std::vector<std::string>{"fail -1 -1"});
  subDevices.answerWith("m.vanyx.ble.follower.unbind", Value());
  lines = run([&](const FollowerOutcome& o) { manager().unBindSlaveDeviceWithSlaveDeviceId(followerId(1), o.ok(), o.fail()); });
  EXPECT_EQ(lines, std::vector<std::string>{"fail -1 -1"});
}

TEST_F(BleFollowerTest, SyncNamesTheFollowersAndBindsAgainWhatTheLeaderAsks) {
  cacheFollower(1, true);
  cacheFollower(2, true);
  // The leader asks for two, but its reply is cut to 34 bytes: only the first record is whole.
  leader->setBehaviour([&] {
    auto b = leader->behaviour();
    b.syncRebind = {follower(2), follower(1)};
    b.syncReplySize = 34;
    return b;
  }());
  auto lines = run([&](const FollowerOutcome& o) { manager().syncSlaveDeviceWithMasterDeviceId(kLeaderDevId, o.ok(), o.fail()); });
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  auto frames = leader->relationFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, 0);
  EXPECT_EQ(frames[0].count, 2);
  EXPECT_TRUE(frames[0].wellFormed);
  EXPECT_TRUE(frames[0].keysMatch);
  EXPECT_EQ(frames[1].type, 1);
  EXPECT_EQ(frames[1].uuids, std::vector<std::string>{follower(2)});
  EXPECT_TRUE(frames[1].keysMatch);
  // A status other than 00 binds nobody again; a re-bind nobody answers ends the sync after 10 s.
  for (uint8_t status : {0x0A, 0x01}) {
    leader->setBehaviour([&] {
      auto b = leader->behaviour();
      b.syncStatus = status;
      b.syncReplySize = 0;
      return b;
    }());
    lines = run([&](const FollowerOutcome& o) { manager().syncSlaveDeviceWithMasterDeviceId(kLeaderDevId, o.ok(), o.fail()); });
    EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  }
  EXPECT_EQ(leader->relationFrames().size(), 4u);
  leader->setBehaviour([&] {
    auto b = leader->behaviour();
    b.syncStatus = 0;
    b.bindVerdict = std::nullopt;
    return b;
  }());
  FollowerOutcome slow;
  manager().syncSlaveDeviceWithMasterDeviceId(kLeaderDevId, slow.ok(), slow.fail());
  ASSERT_TRUE(pacedUntil([&] { return leader->relationFrames().size() == 7; }));
  advance(9.5);
  EXPECT_TRUE(slow.all().empty());
  advance(0.6);
  ASSERT_TRUE(pacedUntil([&] { return !slow.all().empty(); }));
  EXPECT_EQ(slow.all(), std::vector<std::string>{"ok"});
  // A device without leader support cannot be synced.
  cacheDevice("vdevplain00000000001", "plainuuid0000001");
  lines = run([&](const FollowerOutcome& o) { manager().syncSlaveDeviceWithMasterDeviceId("vdevplain00000000001", o.ok(), o.fail()); });
  EXPECT_EQ(lines, std::vector<std::string>{"fail -1 -1"});
}

TEST_F(BleFollowerTest, AFollowerReportFlagsOnlyThisLeadersFollowers) {
  cacheFollower(1, true);
  cacheFollower(2, true);
  // Follower 3 follows another leader, under the uuid this leader reports.
  cacheFollower(3, true, "vdevotherleader00001");
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  online.updateBleSlaveOnlineStatusWithDevId(followerId(2), true);
  testbed::SubDeviceRecord heard;
  heard.uuid = follower(1);
  testbed::SubDeviceRecord other;
  other.uuid = follower(3);
  leader->sendSubDeviceReport({}, {heard, other});
  ASSERT_TRUE(pacedUntil([&] { return bleEntry(followerId(1)).value("isSlaveOnline", false); }));
  ASSERT_TRUE(pacedUntil([&] { return !bleEntry(followerId(2)).value("isSlaveOnline", true); }));
  EXPECT_EQ(bleEntry(followerId(3)).value("isSlaveOnline", false), false);
  // A report without followers it hears changes no flag.
  testbed::SubDeviceRecord gone = heard;
  gone.status = 0;
  leader->sendSubDeviceReport({}, {gone});
  advance(0.5);
  EXPECT_EQ(bleEntry(followerId(1)).value("isSlaveOnline", false), true);
  // The follower info query brings the leader's report.
  leader->setBehaviour([&] {
    auto b = leader->behaviour();
    b.followerReport = {other};
    return b;
  }());
  auto lines = run([&](const FollowerOutcome& o) { manager().querySlaveInfoWithMasterDeviceId(kLeaderDevId, [o](const Value&) { o.add("ok"); }, o.fail()); });
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  EXPECT_EQ(leader->infoQueries().back(), (Bytes{0x00, 0x00}));
  ASSERT_TRUE(pacedUntil([&] { return !bleEntry(followerId(1)).value("isSlaveOnline", true); }));
}

TEST_F(BleFollowerTest, DpQueriesGoThroughTheLeaderOrTheFollowersOwnSession) {
  cacheFollower(1, true);
  cacheFollower(2, true);
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  online.updateBleSlaveOnlineStatusWithDevId(followerId(1), true);
  online.updateBLEOnlineStatusWithDevId(followerId(2), true);
  auto own = std::make_shared<FollowerOwnSession>();
  auto session = VanyxBLEDeviceInfo::initWithUUID(follower(2), "");
  session->setConfigManager(own);
  registry().addDeviceInfo(session);
  auto query = [&](int i) {
    return run([&](const FollowerOutcome& o) {
      manager().querySlaveDpsWithSlaveDeviceId(
          followerId(i), [o](const Value& v) { o.add(std::string("ok ") + (v == true ? "yes" : "no")); }, o.fail());
    });
  };
  EXPECT_EQ(query(1), std::vector<std::string>{"ok yes"});
  ASSERT_EQ(leader->dpQueries().size(), 1u);
  EXPECT_TRUE(leader->dpQueries()[0].wellFormed);
  EXPECT_EQ(leader->dpQueries()[0].target, 0x02);
  const std::string uuid = follower(1);
  EXPECT_EQ(leader->dpQueries()[0].nodeId, Bytes(uuid.begin(), uuid.end()));
  EXPECT_EQ(query(2), std::vector<std::string>{"ok yes"});
  ASSERT_EQ(own->commands.size(), 1u);
  EXPECT_EQ(own->commands[0], (std::pair<uint64_t, Bytes>{41, Bytes{0x00, 0x00, 0x00}}));
  EXPECT_EQ(leader->dpQueries().size(), 1u);
  // Another answer than the single byte 00 is a NO.
  leader->setBehaviour([&] {
    auto b = leader->behaviour();
    b.dpQueryAnswer = Bytes{0x01};
    return b;
  }());
  EXPECT_EQ(query(1), std::vector<std::string>{"ok no"});
}

TEST_F(BleFollowerTest, AFollowerRemovedThroughItsDeviceObjectIsDetachedFromTheLeader) {
  cacheFollower(1, true);
  VanyxBLEOnlineStatus::sharedInstance().updateBleSlaveOnlineStatusWithDevId(followerId(1), true);
  auto device = VanyxSmartDevice::deviceWithDeviceId(followerId(1));
  ASSERT_TRUE(device);
  auto done = std::make_shared<std::atomic<int>>(0);
  device->remove([done] { *done = 1; }, [done](const VanyxError&) { *done = 2; });
  ASSERT_TRUE(pacedUntil([&] { return leader->relationFrames().size() == 1; }));
  EXPECT_EQ(leader->relationFrames()[0].type, 3);
  EXPECT_EQ(leader->relationFrames()[0].uuids, std::vector<std::string>{follower(1)});
  pacedUntil([&] { return done->load() != 0; });
  waitForCloud();
}

TEST_F(BleFollowerTest, RelationFramesAndReplies) {
  auto model = [](const std::string& uuid, const std::string& localKey, const std::string& secKey, const std::string& mac) {
    auto m = std::make_shared<VanyxSmartDeviceModel>();
    m->setUuid(uuid);
    m->setLocalKey(localKey);
    m->setSecKey(secKey);
    m->setMac(mac);
    return m;
  };
  auto leaderModel = model("L", "", "", "");
  auto plain = model("followeruuid0001", "FollowerKey00001", "", "");
  for (uint64_t type = 0; type <= 3; ++type) {
    EXPECT_EQ(VanyxBLEMasterSlaveService::relationDataWithRelatonType(type, {}, leaderModel), (Bytes{0, 0, 0}));
    EXPECT_EQ(VanyxBLEMasterSlaveService::relationDataWithRelatonType(type, {plain}, nullptr), (Bytes{0, 0, 0}));
  }
  // 00 01 01, the uuid, the key, 16 zero bytes, 6 zero bytes: 57 bytes.
  Bytes bind{0x00, 0x01, 0x01};
  for (char c : std::string("followeruuid0001FollowerKey00001")) bind.push_back(static_cast<uint8_t>(c));
  bind.insert(bind.end(), 22, 0x00);
  EXPECT_EQ(VanyxBLEMasterSlaveService::relationDataWithRelatonType(1, {plain}, leaderModel), bind);
  EXPECT_EQ(bind.size(), 57u);
  // The key check agrees with the leader's own reading.
  auto keyed = model("followeruuid0002", "FollowerKey00002", "FollowerSec00002", "dc:23:4d:aa:bb:01");
  const Bytes check = testbed::SubDeviceHostBleDevice::keyCheck(
      {"followeruuid0002", "FollowerKey00002", "FollowerSec00002", Bytes{0xDC, 0x23, 0x4D, 0xAA, 0xBB, 0x01}});
  EXPECT_EQ(VanyxBLEMasterSlaveService::verifyKeyOfSlaveDevice(*keyed), check);
  Bytes sync{0x00, 0x00, 0x01};
  for (char c : std::string("followeruuid0002")) sync.push_back(static_cast<uint8_t>(c));
  sync.insert(sync.end(), check.begin(), check.end());
  EXPECT_EQ(VanyxBLEMasterSlaveService::relationDataWithRelatonType(0, {keyed}, leaderModel), sync);
  // Replies.
  Bytes reply(20, 0x00);
  EXPECT_EQ(VanyxBLEMasterSlaveService::bindReplyAccepted(reply), std::optional<bool>(true));
  reply.back() = 0x01;
  EXPECT_EQ(VanyxBLEMasterSlaveService::bindReplyAccepted(reply), std::optional<bool>(false));
  EXPECT_EQ(VanyxBLEMasterSlaveService::bindReplyAccepted(Bytes(19, 0x00)), std::nullopt);
  Bytes syncReply{0x00, 0x00, 0x02};
  for (char c : std::string("followeruuid0001followeruuid000")) syncReply.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(syncReply.size(), 34u);
  EXPECT_EQ(VanyxBLEMasterSlaveService::syncReplyUuids(syncReply), std::vector<std::string>{"followeruuid0001"});
  syncReply[0] = 0x0A;
  EXPECT_TRUE(VanyxBLEMasterSlaveService::syncReplyUuids(syncReply).empty());
  EXPECT_TRUE(VanyxBLEMasterSlaveService::syncReplyUuids(Bytes{0x00, 0x00, 0x00}).empty());
  // DP query payloads.
  EXPECT_EQ(VanyxBLEMasterSlaveService::slaveDpQueryData(std::string("ab"), Bytes{0x01, 0x02}),
            (Bytes{0x00, 0x02, 0x04, 0x00, 0x02, 'a', 'b', 0x00, 0x01, 0x02}));
  EXPECT_EQ(VanyxBLEMasterSlaveService::slaveDpQueryData(std::nullopt, std::nullopt), (Bytes{0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace vanyx::subdevicetest

namespace vanyx::subdevicetest {
namespace {

// The cloud refusing the bind (after the leader took the local bind) or the unbind: each operation fails
// once, on the main queue, and the follower stays as it was.
TEST_F(BleFollowerTest, TheCloudRefusingTheBindOrTheUnbindFailsItOnce) {
  cacheFollower(1, true);
  cacheFollower(2, false);
  struct Case {
    const char* name;
    const char* api;
    std::function<void(const FollowerOutcome&)> start;
    const char* followerNode;  // the follower's local node after the failure
  };
  const std::vector<Case> cases = {
      {"the bind refused", "m.vanyx.ble.follower.bind",
       [this](const FollowerOutcome& o) {
         manager().bindSlaveDeviceWithSlaveDeviceId(followerId(2), kLeaderDevId, o.ok(), o.fail());
       },
       ""},
      {"the unbind refused", "m.vanyx.ble.follower.unbind",
       [this](const FollowerOutcome& o) { manager().unBindSlaveDeviceWithSlaveDeviceId(followerId(1), o.ok(), o.fail()); },
       kLeaderDevId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    subDevices.failWith(c.api, "SERVICE_BUSY");
    const size_t frames = leader->relationFrames().size();
    const auto lines = run(c.start);
    advance(15);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("fail ", 0), 0u) << lines[0];
    EXPECT_EQ(subDevices.callsOf(c.api).size(), 1u);
    subDevices.restore(c.api);
    // The bind's frame went to the leader before the cloud refused; a refused unbind tells the leader nothing.
    const bool bind = std::string(c.api).find("unbind") == std::string::npos;
    EXPECT_EQ(leader->relationFrames().size(), frames + (bind ? 1 : 0));
  }
  auto node = [&](int i) {
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(followerId(i))->localCommunicationNode();
  };
  EXPECT_EQ(node(2), "");
  EXPECT_EQ(node(1), kLeaderDevId);
}

// A sync names at most 255 followers, the count the relation frame's one byte holds: the first 255 of 256.
TEST_F(BleFollowerTest, ASyncNamesAtMostTwoHundredAndFiftyFiveFollowers) {
  auto padded = [](int i) {
    const std::string n = std::to_string(i);
    return std::string(9 - n.size(), '0') + n;
  };
  for (int i = 0; i < 256; ++i) {
    linkedDevice("vdevsynccap" + padded(i), "capuuid" + padded(i), kLeaderDevId, "capuuid" + padded(i),
                 kVanyxBLEFollowerDataModel);
  }
  const auto lines = run([&](const FollowerOutcome& o) {
    manager().syncSlaveDeviceWithMasterDeviceId(kLeaderDevId, o.ok(), o.fail());
  });
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  const auto frames = leader->relationFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 0);
  EXPECT_EQ(frames[0].count, 255);
}

// A follower paired as a BLE device of its own and then bound by the three steps takes its DP commands through
// the leader, named by its uuid's text: the bind writes the link into the follower's plan beside the channels
// the cloud gave it, and the device's own data model stays as the cloud gave it.
TEST_F(BleFollowerTest, AFollowerBoundByTheThreeStepsTakesItsDpCommandsThroughTheLeader) {
  const std::string uuid = "followeruuid00000009";
  const std::string devId = "vdevfollower00000009";
  const auto keys = hostKeys(uuid, devId);
  const char* schema = R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])";
  auto own = pairedHost(keys, {}, Value::object(), Value{{"schema", schema}});
  leader->setBehaviour([&] {
    auto b = leader->behaviour();
    b.followers.push_back({uuid, keys.localKey, keys.secretKey, Bytes{}});
    return b;
  }());
  const auto lines = run([&](const FollowerOutcome& o) {
    manager().bindSlaveDeviceWithSlaveDeviceId(devId, kLeaderDevId, o.ok(), o.fail());
  });
  ASSERT_EQ(lines, std::vector<std::string>{"ok"});
  ASSERT_TRUE(leader->relationFrames().back().keysMatch);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  ASSERT_TRUE(model && model->communication());
  const auto plan = model->communication();
  EXPECT_EQ(plan->localCommunicationNode(), kLeaderDevId);
  EXPECT_EQ(plan->localNodeId(), uuid);
  EXPECT_EQ(plan->localDataModel(), kVanyxBLEFollowerDataModel);
  EXPECT_EQ(plan->dataModel(), 0);
  ASSERT_EQ(plan->communicationModes().size(), 1u);
  EXPECT_EQ(plan->communicationModes()[0]->type(), 3u);

  // The leader hears its new follower.
  testbed::SubDeviceRecord heard;
  heard.uuid = uuid;
  leader->sendSubDeviceReport({}, {heard});
  ASSERT_TRUE(pacedUntil([&] { return bleEntry(devId).value("isSlaveOnline", false); }));

  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  ASSERT_TRUE(device);
  const auto published = run([&](const FollowerOutcome& o) { device->publishDps(Value{{"1", true}}, o.ok(), o.fail()); });
  EXPECT_EQ(published, std::vector<std::string>{"ok"});
  const auto carried = leader->childDpPublishes();
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_TRUE(carried[0].wellFormed);
  EXPECT_EQ(carried[0].secType, 2);
  EXPECT_EQ(carried[0].idKind, 0x01);
  EXPECT_EQ(carried[0].nodeId, Bytes(uuid.begin(), uuid.end()));
  EXPECT_EQ(carried[0].klv, (Bytes{0x01, 0x01, 0x00, 0x01, 0x01}));
  EXPECT_TRUE(own->childDpPublishes().empty());
}

// Once a leader connects, the follower info query follows its sync only when the sync succeeded: a sync
// whose frame the leader refuses, its link staying up, is followed by no query.
TEST_F(BleFollowerTest, ALeaderIsAskedForItsFollowersOnlyAfterASyncThatSucceeded) {
  auto profile = hostProfile();
  profile.writeWithResponseOnly = true;  // a refused write reaches the phone only as the answer to one
  const std::string uuid = "strictleaderuuid0001";
  auto strict = pairedHost(hostKeys(uuid, "vdevstrictleader0001"), {}, Value{{"bluetoothLeadFollowAttr", 1}},
                           Value::object(), profile);
  auto state = [&] {
    auto session = registry().findDeviceInfoWithUUID(uuid);
    return session ? session->state() : uint64_t{VanyxBLEDeviceStateStored};
  };
  struct Case {
    const char* name;
    bool refused;
    size_t queries;
  };
  for (const Case& c : {Case{"sync accepted", false, 1}, Case{"sync refused", true, 0}}) {
    SCOPED_TRACE(c.name);
    strict->setWriteRefusal(c.refused ? std::optional(testbed::SubDeviceHostBleDevice::syncRefusal()) : std::nullopt);
    const size_t frames = strict->relationFrames().size();
    const size_t refused = strict->refusedCommands().size();
    const size_t queries = strict->infoQueries().size();
    strict->dropConnection();
    ASSERT_TRUE(pacedUntil([&] { return state() != VanyxBLEDeviceStateConnected; }));
    strict->readvertise();
    manager().startListening(false);
    ASSERT_TRUE(pacedUntil([&] {
      return c.refused ? strict->refusedCommands().size() == refused + 1 : strict->relationFrames().size() == frames + 1;
    }));
    advance(60.0);
    waitForCloud();
    advance(60.0);
    manager().stopListening(false);
    EXPECT_EQ(strict->relationFrames().size(), frames + (c.refused ? 0 : 1));
    EXPECT_EQ(strict->infoQueries().size(), queries + c.queries);
    EXPECT_EQ(state(), VanyxBLEDeviceStateConnected);
  }
}

// The device model's leader test reads the cached record of the model's id: the leader's, a plain device's,
// and a model the cache does not hold.
TEST_F(BleFollowerTest, TheLeaderTestReadsTheCachedRecordOfTheId) {
  auto plain = cacheDevice("vdevplainleader0001", "plainleaderuuid1");
  VanyxSmartDeviceModel uncached;
  uncached.setDevId("vdevnotcached000001");
  uncached.setMeta(Value{{"bluetoothLeadFollowAttr", 1}});
  auto leaderModel = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(kLeaderDevId);
  ASSERT_TRUE(leaderModel);
  EXPECT_TRUE(isSupportMasterDevice(*leaderModel));
  EXPECT_FALSE(isSupportMasterDevice(*plain));
  EXPECT_FALSE(isSupportMasterDevice(uncached));  // its own meta is not read
}

}  // namespace
}  // namespace vanyx::subdevicetest
