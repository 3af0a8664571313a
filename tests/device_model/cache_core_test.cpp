/*
 * Drives the core device cache through its public calls and checks what comes out: hook calls,
 * notifications, delegate calls and lookup results. The fixture hands the cache a dispatch queue,
 * so a write may land after the call returns; tests call settle() before they rely on it. take()
 * then returns and clears what the hooks and observers logged, while the delegate keeps a separate
 * list that grows for the whole test. The index tests also change stored records in place and look
 * them up at once, without settle(), because a setter reaches the index directly.
 */
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "device_model/cache/device_utils.h"
#include "foundation/notification_center.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// A node id as a gateway sends it.
VanyxGatewayNodeId sent(const std::string& text) { return VanyxGatewayNodeId::fromGateway(text); }

// Callbacks may come from a thread other than the test's, so record() locks around the list.
struct RecordingCacheDelegate : VanyxCoreCacheServiceDelegate {
  std::mutex m;
  std::vector<std::string> calls;
  void record(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
  void deviceDidAdd(const VanyxDeviceModelPtr& model) override { record("add " + model->devId()); }
  void deviceListDidAdd(const std::vector<VanyxDeviceModelPtr>& models) override {
    record("list " + std::to_string(models.size()));
  }
  void deviceDidRemove(const std::string& devId) override { record("remove " + devId); }
  void groupDidAdd(const VanyxGroupModelPtr& group) override { record("group+ " + group->groupId()); }
  void groupDidRemove(int64_t groupId) override { record("group- " + std::to_string(groupId)); }
};

class CoreCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = DispatchQueue::create("com.vanyx.kVPHomeDeviceServiceQueueName");
    cache.setCacheHandlerQueue(queue);
    cache.setDelegate(delegate);
    auto& h = cache.hooks();
    h.subscribeForDeviceModel = [this](const VanyxDeviceModelPtr& m) { log("sub " + m->devId()); };
    h.unsubscribeForDeviceModel = [this](const VanyxDeviceModelPtr& m) { log("unsub " + m->devId()); };
    h.subscribeToTopic = [this](const std::string& topic, const Value& info) { log("topic+ " + topic + " " + info.dump()); };
    h.unsubscribeToTopic = [this](const std::string& topic) { log("topic- " + topic); };
    for (auto name : {kNotificationCheckBLEDevice, kNotificationGroupUpdate}) {
      observers.push_back(NotificationCenter::defaultCenter().addObserver(
          std::string(name), [this](const Notification& n) { log("note " + n.name + " " + n.object.dump()); }));
    }
  }
  // The empty sync block returns after the writes queued before it have run. The main queue is
  // drained second, so that work those writes passed on to it is done as well; in the other order
  // it could still be pending.
  void settle() {
    queue->sync([] {});
    testbed::drainMainQueue();
  }
  void log(std::string s) {
    std::lock_guard l(m);
    events.push_back(std::move(s));
  }
  // Moves the log out and leaves it empty under one lock, so a check sees just the events since
  // the previous take().
  std::vector<std::string> take() {
    std::lock_guard l(m);
    return std::exchange(events, {});
  }
  // Static, so that the captureless lambdas in the tests can call it. The default activation time
  // of 0 puts a device behind those with a later time in the home list.
  static VanyxDeviceModelPtr device(const std::string& id, int64_t homeId = 1, double activeTime = 0) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(id);
    model->setHomeId(homeId);
    model->setActiveTime(activeTime);
    return model;
  }
  static VanyxGroupModelPtr group(const std::string& id) {
    auto g = std::make_shared<VanyxSmartGroupModel>();
    g->setGroupId(id);
    g->setLocalKey("k");
    g->setPv(2.2);
    return g;
  }

  VanyxCoreCacheService cache;
  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<RecordingCacheDelegate> delegate = std::make_shared<RecordingCacheDelegate>();
  std::mutex m;
  std::vector<std::string> events;
  // Declared last, so the tokens are destroyed before the log and mutex that the observer lambdas
  // write to.
  std::vector<ObserverToken> observers;
};

TEST_F(CoreCacheTest, AddAndRemoveSubscribeAndTellTheDelegate) {
  auto a = device("a");
  cache.addDeviceModel(a);
  cache.addDeviceModel(device("a"));  // same id: replaces and subscribes again
  cache.addDeviceModel(device(""));   // no id: ignored
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"sub a", "sub a"}));
  // The second add put a new object under "a" instead of updating the first, so a pointer fetched
  // earlier can be a record that is no longer stored. Groups behave otherwise: they are merged
  // into the cached object.
  EXPECT_NE(cache.getDeviceInfoWithDevId("a"), a);

  bool completed = false;
  cache.addDeviceModelList({device("b", 1, 10), device("c", 2, 5), device("d", 1, 20)},
                           [&](const auto& list) { completed = list.size() == 3; });
  cache.updateDeviceGroupRelationWithDeviceList({"b", "zz", "a"}, 42, false);
  settle();
  EXPECT_TRUE(completed);
  std::vector<std::string> home1;
  for (auto& model : cache.getDeviceListWithHomeId(1)) home1.push_back(model->devId());
  // Ordered by activation time, latest first: d has 20, b 10 and a 0. c is left out because it
  // belongs to home 2.
  EXPECT_EQ(home1, (std::vector<std::string>{"d", "b", "a"}));
  EXPECT_EQ(cache.getDeviceListWithGroupId(42).size(), 2u);  // the uncached id is skipped
  take();

  cache.removeDeviceWithDevId("missing");
  cache.removeDeviceWithDevId("b");
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"unsub b", "note kNotificationCheckBLEDevice null"}));
  EXPECT_EQ(cache.getDeviceInfoWithDevId("b"), nullptr);
  ASSERT_EQ(cache.getDeviceListWithGroupId(42).size(), 1u);  // membership removed
  // The batch add of b, c and d ran its completion but made no delegate call, neither one "list 3"
  // nor three "add" entries. Removing the unknown id left no entry either.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"add a", "add a", "remove b"}));

  cache.reset();
  settle();
  EXPECT_TRUE(cache.getAllDeviceList().empty());
}

TEST_F(CoreCacheTest, GroupsMergeSubscribeOnceAndFreeTheirMeshAddress) {
  auto first = group("42");
  first->setRoomId(5);
  first->setType(1);
  first->setMeshId("mesh1");
  // The local id is the mesh address in decimal text, here "32769" for 0x8001. Together with the
  // mesh id it lets the removal below free the address.
  first->setLocalId(std::to_string(0x8001));
  cache.addGroupModel(first);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{R"(topic+ m/dg/42 {"gwId":"42","localKey":"k","pv":2.2})"}));

  auto update = group("42");
  update->setName("Lights");
  update->setDps(Value{{"1", true}});
  VanyxGroupModelPtr merged;
  cache.addGroupModel(update, [&](const VanyxGroupModelPtr& g) { merged = g; });
  settle();
  EXPECT_TRUE(take().empty());  // no second subscription
  // The merge writes into the object already cached and hands that one to the callback, so
  // pointers held by callers stay current. The name and DPs are taken from the update; the room id
  // it left unset stays 5.
  EXPECT_EQ(merged, first);
  EXPECT_EQ(first->name(), "Lights");
  EXPECT_EQ(first->roomId(), 5);
  EXPECT_EQ(first->dps(), (Value{{"1", true}}));

  // In MQTT "/" separates topic levels and "#" is a wildcard for the levels below, so m/dg/4/#
  // would match more than one group's topic. The delegate is still told of the group, as the final
  // list shows.
  cache.addGroupModel(group("4/#"));  // never becomes a topic
  // The cached group with local id 0x8001 does not block the address: this call is what reserves
  // it.
  EXPECT_EQ(cache.getMeshGroupAddressFromLocalWithMeshId("mesh1"), 0x8001);
  cache.updateDeviceGroupRelationWithDeviceList({"x"}, 42);
  settle();
  // The count comes from the ids passed in, not from cached devices: "x" was never added, yet the
  // group now has 1.
  EXPECT_EQ(first->deviceNum(), 1);
  EXPECT_EQ(take(), (std::vector<std::string>{R"(note kNotificationGroupUpdate {"groupId":"42"})"}));

  cache.removeGroupWithGroupId(42);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"topic- m/dg/42"}));
  EXPECT_EQ(cache.getGroupInfoWithGroupId(42), nullptr);
  EXPECT_EQ(cache.getMeshGroupCountFromLocalWithMeshId("mesh1"), 0);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"group+ 42", "group+ 4/#", "group- 42"}));
}

TEST_F(CoreCacheTest, MeshGroupAddressesRunFrom8001To8009ThenReportExhaustion) {
  for (int64_t expected = 0x8001; expected <= 0x8009; ++expected) {
    EXPECT_EQ(cache.getMeshGroupAddressFromLocalWithMeshId("m"), expected);
  }
  // The tenth request fails without wrapping round or taking a place, which is why the count stays
  // at 9.
  EXPECT_EQ(cache.getMeshGroupAddressFromLocalWithMeshId("m"), std::nullopt);
  EXPECT_EQ(cache.getMeshGroupCountFromLocalWithMeshId("m"), 9);
  cache.removeMeshGroupWithAddress(0x8004, "m");
  settle();
  EXPECT_EQ(cache.getMeshGroupAddressFromLocalWithMeshId("m"), 0x8004);
}

TEST_F(CoreCacheTest, FirmwareRecordsCarryConnectionTimesIntoTheModel) {
  std::vector<std::string> corrected;
  cache.hooks().tryCorrectCloudOnline = [&](const VanyxDeviceModelPtr& m) { corrected.push_back(m->devId()); };
  cache.addDeviceModel(device("a"));
  auto withTimes = std::make_shared<VanyxSmartDeviceOTAModel>();
  withTimes->setDevId("a");
  withTimes->setCloudConnectLastUpdateTime(1700000000000);
  withTimes->setLocalConnectLastUpdateTime(1700000000500);
  // This record belongs to no cached device. It is stored and counted like the first, but there is
  // no model to copy its times into, and tryCorrectCloudOnline is not run for it.
  auto uncached = std::make_shared<VanyxSmartDeviceOTAModel>();
  uncached->setDevId("ghost");
  uncached->setCloudConnectLastUpdateTime(-1);
  size_t stored = 0;
  cache.updateDeviceOtaInfoWithList({withTimes, uncached}, [&](const auto& list) { stored = list.size(); });
  settle();
  EXPECT_EQ(stored, 2u);
  EXPECT_EQ(corrected, std::vector<std::string>{"a"});
  EXPECT_EQ(cache.getDeviceInfoWithDevId("a")->localConnectLastUpdateTime(), 1700000000500);
  EXPECT_EQ(cache.getDeviceOtaInfoWithDevId("ghost"), uncached);
}

TEST_F(CoreCacheTest, RoamingMessagesFollowActivationTimeThenSequence) {
  auto roamer = device("r", 1, 100);
  roamer->setUuid("u1");
  cache.addDeviceModel(roamer);
  settle();
  struct Case {
    const char* cid;
    int seq;
    double activeTime;
    bool accepted;
  };
  // The rows run in order and share what the cache has recorded. The third row records time 100
  // with seq 7; the same pair is then refused, seq 8 is accepted, and time 200 is accepted with
  // seq 1 because a later activation starts the numbering anew. After that, time 150 is older than
  // 200 and seq 9 does not help.
  const Case cases[] = {
      {"dev1", 1, 100, false},    // not a roaming message
      {"roam_other", 1, 100, true},  // unknown device
      {"roam_u1", 7, 100, true},  // newer activation than recorded
      {"roam_u1", 7, 100, false}, // equal time, same seq
      {"roam_u1", 8, 100, true},  // equal time, higher seq
      {"roam_u1", 1, 200, true},  // re-activated: any seq
      {"roam_u1", 9, 150, false}, // older activation than recorded
  };
  for (const auto& c : cases) {
    // The activation time is taken from the cached record found by the uuid after "roam_", not
    // from the message, so it is set on the model before each call.
    roamer->setActiveTime(c.activeTime);
    EXPECT_EQ(cache.validateCachRoamDeviceSN(Value{{"cid", c.cid}, {"seq", c.seq}}), c.accepted) << c.cid << " " << c.seq;
  }
  // The reset drops the device, so it is added again; otherwise the message would pass as one from
  // an unknown device. The recorded pair, time 200 and seq 1, is still held and refuses the
  // repeat.
  cache.reset();
  cache.addDeviceModel(roamer);
  settle();
  roamer->setActiveTime(200);
  EXPECT_FALSE(cache.validateCachRoamDeviceSN(Value{{"cid", "roam_u1"}, {"seq", 1}}));  // survives reset
}

TEST_F(CoreCacheTest, SubDevicesAreFoundByGatewayAndNodeAmongManyAndFollowMovesAndRemovals) {
  auto subDevice = [](const std::string& id, const std::string& gateway, const std::string& node) {
    auto model = device(id);
    model->setParentId(gateway);
    model->setNodeId(node);
    return model;
  };
  // 300 sub-devices behind three gateways; node ids repeat across gateways, as they do in a home.
  for (int i = 0; i < 300; ++i) {
    // Device i sits behind gateway i % 3 as node i / 3. So s125 is gw2/n41 and s123 is gw0/n41,
    // and the nodes run from n0 to n99, which leaves n100 unknown.
    cache.addDeviceModel(subDevice("s" + std::to_string(i), "gw" + std::to_string(i % 3), "n" + std::to_string(i / 3)));
  }
  cache.addDeviceModel(device("gw0"));
  settle();
  ASSERT_TRUE(cache.getSubDeviceWithGatewayId("gw2", sent("n41")));
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw2", sent("n41"))->devId(), "s125");
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw0", sent("n41"))->devId(), "s123");
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw3", sent("n41")));
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw0", sent("n100")));
  EXPECT_EQ(cache.getSubDeviceListWithGatewayId("gw1").size(), 100u);
  EXPECT_TRUE(cache.getSubDeviceListWithGatewayId("s5").empty());

  // The device moves to another gateway under a new node id: found there, no longer under the old names.
  auto moved = cache.getDeviceInfoWithDevId("s125");
  // Each setter moves the record in the index by itself: after the first call s125 is at gw0/n41
  // beside s123, after the second at gw0/n900.
  moved->setParentId("gw0");
  moved->setNodeId("n900");
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw2", sent("n41")));
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw0", sent("n900")), moved);
  EXPECT_EQ(cache.getSubDeviceListWithGatewayId("gw0").size(), 101u);
  EXPECT_EQ(cache.getSubDeviceListWithGatewayId("gw2").size(), 99u);

  // A replaced record of the same id is the one found; a removed one is not found any more.
  auto replacement = subDevice("s125", "gw1", "n777");
  // The test still holds the old record, which still says gw0/n900, but being replaced takes it
  // out of the index.
  cache.addDeviceModel(replacement);
  settle();
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw1", sent("n777")), replacement);
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw0", sent("n900")));
  cache.removeDeviceWithDevId("s125");
  settle();
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw1", sent("n777")));
  EXPECT_EQ(cache.getSubDeviceListWithGatewayId("gw1").size(), 100u);
  cache.reset();
  settle();
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw0", sent("n0")));
  EXPECT_TRUE(cache.getSubDeviceListWithGatewayId("gw0").empty());
}

// A gateway names a vendor mesh sub-device by its node in hex of either letter case ("0a" or "0A" for node
// 10, whose record holds "10"), every other sub-device by its record's id exactly; the gateway's "10" is
// vendor node 16. The index
// follows a record that becomes a vendor mesh record after it was stored.
TEST_F(CoreCacheTest, SubDevicesAreFoundByTheIdTheirGatewayNamesThemBy) {
  auto subDevice = [](const std::string& id, uint64_t type, const std::string& node) {
    auto model = device(id);
    model->setDeviceType(type);
    model->setParentId("gw");
    model->setNodeId(node);
    return model;
  };
  cache.addDeviceModel(subDevice("vendor10", 6, "10"));
  cache.addDeviceModel(subDevice("zigbee", 5, "0b"));
  auto later = subDevice("later", 5, "12");
  cache.addDeviceModel(later);
  settle();
  // Letter case is ignored for the vendor record only: "0A" finds vendor10, but "0B" misses the
  // other record's "0b". While "later" has type 5, "12" finds it by exact text and "0c" finds
  // nothing.
  const struct {
    const char* node;
    const char* found;  // empty: none
  } rows[] = {{"0a", "vendor10"}, {"0A", "vendor10"}, {"10", ""}, {"0b", "zigbee"}, {"0B", ""}, {"12", "later"}, {"0c", ""}};
  for (const auto& row : rows) {
    auto found = cache.getSubDeviceWithGatewayId("gw", sent(row.node));
    EXPECT_EQ(found ? found->devId() : "", row.found) << row.node;
  }
  later->setDeviceType(6);  // now vendor node 12, "0c" to the gateway
  // The old key has to go too: for a vendor node "12" is hex for 18, which no record holds.
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw", sent("12")));
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw", sent("0c")), later);
}

// The MAC index answers a MAC in its matching form (lower case, no colons) among many cached devices, and
// follows each write of the store and each MAC change of a stored record; of two devices with one MAC the
// id stored later is found, also after the earlier id's record is replaced.
TEST_F(CoreCacheTest, TheMacIndexFollowsAddsRemovalsAndMacChanges) {
  auto withMac = [](const std::string& id, const std::string& mac) {
    auto model = device(id);
    model->setMac(mac);
    return model;
  };
  auto macOf = [](int i) {
    // Room for 17 characters and the terminating null. With i = 300, which is 0x012C, the text
    // ends in 01:2C and is looked up as aabbccdd012c.
    char text[18];
    std::snprintf(text, sizeof text, "AA:BB:CC:DD:%02X:%02X", (i >> 8) & 0xff, i & 0xff);
    return std::string(text);
  };
  for (int i = 0; i < 500; ++i) cache.addDeviceModel(withMac("m" + std::to_string(i), macOf(i)));
  cache.addDeviceModel(withMac("twin-old", "11:22:33:44:55:66"));
  cache.addDeviceModel(withMac("twin-new", "112233445566"));
  cache.addDeviceModel(withMac("no-mac", ""));
  settle();
  auto found = [&](const std::string& mac) {
    auto model = cache.getDeviceWithMatchingMac(mac);
    return model ? model->devId() : std::string("(none)");
  };
  auto changed = cache.getDeviceInfoWithDevId("m300");
  // One change and the lookups that must hold after it. The steps run in order on one cache and
  // build on each other. A change that adds or removes calls settle() itself; setMac() needs none.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<std::string, std::string>> expected;  // MAC -> device id found
  };
  const Step steps[] = {
      {"stored",
       [] {},
       {{"aabbccdd012c", "m300"}, {"aabbccdd0000", "m0"}, {"AABBCCDD012C", "(none)"}, {"aa:bb:cc:dd:01:2c", "(none)"},
        {"112233445566", "twin-new"}, {"", "(none)"}}},
      {"a stored record's MAC changes", [&] { changed->setMac("0A:0B:0C:0D:0E:0F"); },
       {{"aabbccdd012c", "(none)"}, {"0a0b0c0d0e0f", "m300"}}},
      {"the earlier twin is stored again: the later id still wins",
       [&] {
         // Storing an id again keeps its place in the order: twin-old gets a new record but still
         // counts as stored before twin-new.
         cache.addDeviceModel(withMac("twin-old", "11:22:33:44:55:66"));
         settle();
       },
       {{"112233445566", "twin-new"}}},
      {"the later twin is removed",
       [&] {
         // The index has to keep the losing device of a shared MAC as well, since it is the answer
         // once the other is gone.
         cache.removeDeviceWithDevId("twin-new");
         settle();
       },
       {{"112233445566", "twin-old"}}},
      {"a removed record's MAC change is not followed",
       [&] {
         // Holding the pointer keeps the record alive past its removal, so its setter can still
         // run and show that the link to the index is cut.
         auto gone = cache.getDeviceInfoWithDevId("m7");
         cache.removeDeviceWithDevId("m7");
         settle();
         gone->setMac("77:77:77:77:77:77");
       },
       {{"aabbccdd0007", "(none)"}, {"777777777777", "(none)"}}},
      {"a MAC emptied", [&] { cache.getDeviceInfoWithDevId("m8")->setMac(""); }, {{"aabbccdd0008", "(none)"}}},
      {"a MAC given to the device without one",
       [&] { cache.getDeviceInfoWithDevId("no-mac")->setMac("AB:CD:EF:01:02:03"); },
       {{"abcdef010203", "no-mac"}}},
      {"reset",
       [&] {
         cache.reset();
         settle();
       },
       {{"0a0b0c0d0e0f", "(none)"}, {"112233445566", "(none)"}, {"aabbccdd0000", "(none)"}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (const auto& [mac, devId] : step.expected) EXPECT_EQ(found(mac), devId) << mac;
  }
}

// The index follows each stored record as it changes, also a record two caches hold, and never a record
// that is not stored; among sub-devices of one gateway and node id the one stored first is found.
TEST_F(CoreCacheTest, TheSubDeviceIndexFollowsEachStoredRecordAndOnlyThose) {
  auto subDevice = [](const std::string& id, const std::string& gateway, const std::string& node) {
    auto model = device(id);
    model->setParentId(gateway);
    model->setNodeId(node);
    return model;
  };
  VanyxCoreCacheService other;  // no queue: writes land at once
  auto shared = subDevice("s1", "gw1", "n1");
  // One record in two caches: a single setter call has to update both indexes, and removal from
  // one must leave the other following.
  cache.addDeviceModel(shared);
  other.addDeviceModel(shared);
  settle();
  shared->setParentId("gw2");
  for (auto* held : {&cache, &other}) {
    EXPECT_EQ(held->getSubDeviceWithGatewayId("gw2", sent("n1")), shared);
    EXPECT_TRUE(held->getSubDeviceListWithGatewayId("gw1").empty());
  }
  other.removeDeviceWithDevId("s1");
  shared->setNodeId("n2");
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw2", sent("n2")), shared);
  EXPECT_FALSE(other.getSubDeviceWithGatewayId("gw2", sent("n2")));

  auto loose = subDevice("loose", "gw3", "n1");  // never stored
  loose->setNodeId("n3");
  EXPECT_FALSE(cache.getSubDeviceWithGatewayId("gw3", sent("n3")));

  auto first = subDevice("d1", "gw4", "n9");
  auto second = subDevice("d2", "gw4", "n8");
  cache.addDeviceModel(first);
  cache.addDeviceModel(second);
  settle();
  second->setNodeId("n9");  // now both answer to n9: the one stored first is found
  // The earlier record wins here, the reverse of the MAC index, where the later id does.
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw4", sent("n9")), first);
  EXPECT_EQ(cache.getSubDeviceListWithGatewayId("gw4"), (std::vector<VanyxDeviceModelPtr>{first, second}));
  cache.removeDeviceWithDevId("d1");
  settle();
  EXPECT_EQ(cache.getSubDeviceWithGatewayId("gw4", sent("n9")), second);
}

TEST_F(CoreCacheTest, ReadersOnSeveralThreadsSeeWholeModels) {
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        for (auto& model : cache.getAllDeviceList()) {
          if (model && !model->devId().empty()) ++seen;
        }
        cache.getDeviceInfoWithDevId("d7");
        cache.getDeviceListWithHomeId(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    cache.addDeviceModel(device("d" + std::to_string(i % 20)));
    // The twenty ids are added ten times over and every third add is followed by a removal, so
    // readers meet records being replaced as well as vanishing.
    if (i % 3 == 0) cache.removeDeviceWithDevId("d" + std::to_string(i % 20));
    // A read from inside the cache queue itself must not wait on itself.
    queue->async([this] { cache.getAllDeviceList(); });
  }
  settle();
  // Must be set before join(), which would otherwise never return. The joins in turn come before
  // the atomics the threads refer to go out of scope.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_GT(seen.load(), 0);
  EXPECT_LE(cache.getAllDeviceList().size(), 20u);
}

}  // namespace
}  // namespace vanyx
