// Beacon groups on the virtual air with the HTTPS test cloud, under the manual clock: creation in the
// cloud, adding devices by advert (a full device corrected against the cloud and asked once more),
// removing them, reading a device's slots, group DPs by one advert, clearing a group from its devices and
// dismissing it in the cloud. Every caller's block runs exactly once, on the main queue.
#include <gtest/gtest.h>

#include "beacon/beacon_group_support.h"
#include "beacon/beacon_module.h"
#include "beacon/beacon_operations_fixture.h"
#include "device/device_module.h"
#include "device_model/cache/group_model.h"
#include "mesh/sig/mesh_beacon_crc8.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_beacons.h"

namespace vanyx {
namespace {

using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;
using testbed::WorldBeacons;

// Runs the manager's group calls against a test cloud and simulated beacons, and compares three
// places that can differ: the cloud's membership, the cached group and the slots in the device. A
// test caches a group, sets slots and keys on the simulated beacons, makes its call and waits with
// until() or finish(), which move the manual clock. The blocks hold the address of their
// GroupCalls, so the wait has to come before that record goes out of scope. The SDK and its cloud
// start in this small base, ahead of everything that uses them.
struct GroupCloudBeforeAir {
  GroupCloudBeforeAir() { fixture.startSdk(); }
  testbed::SdkFixture fixture;
};

// The order of the bases matters: GroupCloudBeforeAir is built first and destroyed last, so the
// SDK is running for the whole life of the beacon fixture.
class BeaconGroupTest : public GroupCloudBeforeAir, public beacontest::BeaconOperationsTest {
 protected:
  // The members are initialised before this body runs, so world can already be told to answer
  // group calls. Each simulated beacon gets the same key as its cached record, so that the manager
  // and the device understand each other.
  BeaconGroupTest() : BeaconOperationsTest(true) {
    vanyxsdk_registerDeviceModule();
    vanyxsdk_registerBeaconModule();
    world.answerGroups();
    v1 = cachedV1("v1a", "A1:B2:C3:D4:E5:F6", beacontest::kSimV1Key);
    v1b = cachedV1("v1b", beacontest::kSimV1MacB, beacontest::kSimV1KeyB);
    quick = cachedQuick("qa", beacontest::kSimQuickNode, beacontest::kSimQuickKey, "c0ffee000001");
    cacheNodeRecord();
    simV1 = SimulatedV1Beacon::create(*air, {beacontest::kSimV1Mac, beacontest::kSimV1Key});
    simV1b = SimulatedV1Beacon::create(*air, {beacontest::kSimV1MacB, beacontest::kSimV1KeyB});
    simQuick = SimulatedQuickBeacon::create(
        *air, {beacontest::kSimQuickNode, beacontest::kSimQuickKey, beacontest::kSimHomeBeaconKey, 1, "c0ffee000001"});
  }
  // The members and the SDK are still alive in this body, so cloud calls in flight can end and
  // their queued blocks can run before anything they refer to is destroyed.
  ~BeaconGroupTest() override {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
  }
  // Time passes only while no cloud call is in flight, so the manual clock never times one out.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // The condition is tested before the clock moves, so manual time stands still once it holds.
    // The limit is real time and ends the wait even if a cloud call stays open.
    return testbed::waitUntil(
        [&] {
          testbed::drainMainQueue();
          if (done()) return true;
          if (HttpSession::shared()->activeCount() == 0) {
            // Small steps, each followed by settle(), let the devices react in between; one long
            // step could run past a time-out.
            clock.advanceSeconds(0.1);
            settle();
          }
          return false;
        },
        limit);
  }
  // Waits for the call's answer, then lets a while pass to show no second one comes.
  void finish(GroupCalls& calls) {
    ASSERT_TRUE(until([&] { return calls.total() > 0; }));
    run(6.0);
    testbed::drainMainQueue();
    EXPECT_EQ(calls.total(), 1);
  }
  // An unknown group gives an empty list, the same as a group without members.
  static std::vector<std::string> members(int64_t groupId) {
    testbed::waitForCoreCacheWrites();
    std::vector<std::string> ids;
    if (auto g = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(groupId))
      for (const auto& d : g->deviceList()) ids.push_back(d->devId());
    return ids;
  }
  // Counts what the cloud recorded since the last clearCalls, so the table tests clear it at the
  // start of each case.
  size_t callsTo(const char* api) { return fixture.cloud().callsTo(api).size(); }

  // Needs fixture.cloud(), which exists by now because bases are built before members.
  WorldBeacons world{fixture.cloud()};
  std::shared_ptr<VanyxSmartDeviceModel> v1, v1b, quick;
  std::shared_ptr<SimulatedV1Beacon> simV1, simV1b;
  std::shared_ptr<SimulatedQuickBeacon> simQuick;
};

// The local checks come first and cost no cloud call; only then is the group created and cached
// under the id the cloud gives.
TEST_F(BeaconGroupTest, CreationChecksItsParametersAndCachesTheCloudsGroup) {
  struct Case {
    const char* what;
    VanyxSmartBeaconGroupParamsModel params;
    std::optional<std::string> failure;  // none: created
    // Type 7 gives version 2 and type 4 gives version 1. The refused rows hold 0, which is not
    // compared.
    int64_t beaconVersion;
  };
  // With named false the groupName stays unset, which is the only thing wrong in the last row.
  auto params = [](uint64_t type, int64_t home, bool named = true) {
    VanyxSmartBeaconGroupParamsModel p;
    if (named) p.groupName = "lights";
    p.homeId = home;
    p.productId = "pgroup";
    p.beaconCategory = "dj";
    p.groupType = type;
    return p;
  };
  const Case cases[] = {
      {"a quick-beacon group", params(7, beacontest::kSimHome), std::nullopt, 2},
      {"a version 1 group", params(4, beacontest::kSimHome), std::nullopt, 1},
      {"home 0", params(7, 0), "Invalid homeId to create group", 0},
      {"type 4 without a name", params(4, beacontest::kSimHome, false), "Invalid params to create group", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture.cloud().clearCalls();
    GroupCalls calls;
    VanyxSmartBeaconManager::createBeaconGroupWithGroupParams(c.params, calls.withId(), calls.failure());
    ASSERT_TRUE(until([&] { return calls.total() > 0; }));
    testbed::drainMainQueue();
    EXPECT_EQ(calls.total(), 1);
    if (c.failure) {
      ASSERT_TRUE(calls.error);
      EXPECT_EQ(calls.error->domain, "com.vanyx.beacon.group");
      EXPECT_EQ(calls.error->code, -1);
      EXPECT_EQ(calls.error->message, *c.failure);
      EXPECT_EQ(callsTo(WorldBeacons::kGroupAddApi), 0u) << "refused before the cloud";
      continue;
    }
    ASSERT_FALSE(calls.groupId.empty());
    const auto sent = fixture.cloud().callsTo(WorldBeacons::kGroupAddApi);
    ASSERT_EQ(sent.size(), 1u);
    // The category travels inside options and is found again as pcc in the cached group.
    EXPECT_EQ(sent[0].postData["options"], (Value{{"category", "dj"}}));
    EXPECT_EQ(sent[0].postData["groupType"], c.params.groupType);
    // The block may run before the cache write is done, so the group is read only after the wait.
    testbed::waitForCoreCacheWrites();
    auto group = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(std::stoll(calls.groupId));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name(), "lights");
    EXPECT_EQ(group->pcc(), "dj");
    EXPECT_EQ(group->homeId(), beacontest::kSimHome);
    EXPECT_FALSE(group->localId().empty());
    EXPECT_EQ(group->groupMetaDictionary().value("beaconVersion", 0), c.beaconVersion);
  }
  // The cloud's refusal is passed on.
  world.failApi(WorldBeacons::kGroupAddApi, "GROUP_LIMIT");
  GroupCalls refused;
  VanyxSmartBeaconManager::createBeaconGroupWithGroupName("x", beacontest::kSimHome, "pgroup", "dj", refused.withId(),
                                                          refused.failure());
  ASSERT_TRUE(until([&] { return refused.total() > 0; }));
  EXPECT_EQ(refused.failures, 1);
  // The old entry without a home never reaches the cloud.
  GroupCalls legacy;
  VanyxSmartBeaconManager::createBeaconGroupWithGroupName("x", "pgroup", "dj", legacy.withId(), legacy.failure());
  ASSERT_TRUE(until([&] { return legacy.total() > 0; }));
  ASSERT_TRUE(legacy.error);
  EXPECT_EQ(legacy.error->code, 1501);
}

// A full device costs three requests: the add, a delete of the stale addresses and a single
// resend. The cloud is asked which slots are stale only after the device has proved full.
TEST_F(BeaconGroupTest, AddingByAdvertCorrectsAFullDeviceOnceAgainstTheCloud) {
  cachedGroup(601, "1A", 4, {});
  cachedGroup(701, "2B", 7, {});
  struct Case {
    const char* what;
    std::string devId;
    std::string groupId;
    // Zero is a free slot. A short list is filled up with zeros, so {0x05} leaves seven of the
    // eight free.
    std::array<uint8_t, 8> slots;
    std::vector<std::string> stale;
    std::optional<std::pair<int64_t, std::string>> failure;  // code, message
    size_t validations;
  };
  // None of the eight is zero, so neither 1a nor 2b finds room.
  const std::array<uint8_t, 8> full{0x01, 0x02, 0x03, 0x04, 0x05, 0x0a, 0x0b, 0x08};
  // In the second row the cloud calls 0a and 0b stale, both are deleted and 1a takes a freed slot.
  // With nothing stale nothing can be freed, and the addition ends with 205501, the code that a
  // gateway's limit gives too.
  const Case cases[] = {
      {"version 1 with room", "v1a", "601", {0x05}, {}, std::nullopt, 0},
      {"version 1 full, two stale", "v1a", "601", full, {"0a", "0b"}, std::nullopt, 1},
      {"version 1 full, nothing stale", "v1a", "601", full, {}, std::make_pair(int64_t{205501}, std::string("no groups need correct")), 1},
      {"quick beacon with room", "qa", "701", {}, {}, std::nullopt, 0},
      {"quick beacon full, one stale", "qa", "701", full, {"05"}, std::nullopt, 1},
      {"quick beacon full, nothing stale", "qa", "701", full, {}, std::make_pair(int64_t{205501}, std::string("no groups need correct")), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture.cloud().clearCalls();
    const bool isV1 = c.devId == "v1a";
    if (isV1) simV1->setGroupSlots(c.slots); else simQuick->setGroupSlots(c.slots);
    // Set in each case, even to an empty list, so that no stale address of the case before
    // remains.
    world.setStaleAddresses(c.devId, c.stale);
    // The simulated beacon keeps its requests across the cases, so the new ones are found from
    // this index on.
    const size_t before = simV1->groupRequests().size();
    GroupCalls calls;
    beacon->addDeviceToGroupWithDevId(c.devId, c.groupId, calls.withData(), calls.failure());
    finish(calls);
    EXPECT_TRUE(calls.allOnMain);
    EXPECT_EQ(callsTo(WorldBeacons::kGroupValidateApi), c.validations);
    const auto slots = isV1 ? simV1->groupSlots() : simQuick->groupSlots();
    const uint8_t address = isV1 ? 0x1A : 0x2B;
    if (c.failure) {
      ASSERT_TRUE(calls.error);
      EXPECT_EQ(calls.error->code, c.failure->first);
      EXPECT_EQ(calls.error->message, c.failure->second);
      EXPECT_EQ(std::count(slots.begin(), slots.end(), address), 0);
      continue;
    }
    EXPECT_EQ(calls.successes, 1) << (calls.error ? calls.error->message : "");
    // Exactly one: the resend must not fill a second slot with the same address.
    EXPECT_EQ(std::count(slots.begin(), slots.end(), address), 1);
    // The success carries the answer that lists the group.
    const auto answered = groupAddressListFromParams(vanyxsdk_dataFromHexString(calls.data.get<std::string>()));
    ASSERT_TRUE(answered);
    EXPECT_NE(std::find(answered->begin(), answered->end(), isV1 ? "1a" : "2b"), answered->end());
    if (isV1 && !c.stale.empty()) {
      // Add, one delete of both stale addresses, one resend.
      const auto requests = simV1->groupRequests();
      // The add is at index before, the delete at before + 1 and the resend at before + 2.
      ASSERT_EQ(requests.size() - before, 3u);
      // Byte 0 is the action, 1 for a delete, and the addresses follow with one byte each, so a
      // single request frees both slots.
      EXPECT_EQ(requests[before + 1][0], 1);
      EXPECT_EQ(Bytes(requests[before + 1].begin() + 1, requests[before + 1].begin() + 3), (Bytes{0x0a, 0x0b}));
      EXPECT_EQ(std::count(slots.begin(), slots.end(), 0x0b), 0);
    }
  }
}

// Cloud and device membership are separate: addDeviceWithGroupId and removeDeviceWithGroupId
// change the cloud's list, while deleteDeviceFromGroupWithDevId frees the slot in the device.
TEST_F(BeaconGroupTest, CloudMembershipRemovalAndTheSlotQuery) {
  cachedGroup(601, "1A", 4, {"v1b"});
  // The cloud relation; a device already listed stays listed once.
  const std::string groupId = [&] {
    GroupCalls made;
    VanyxSmartBeaconManager::createBeaconGroupWithGroupName("g", beacontest::kSimHome, "pgroup", "dj", made.withId(),
                                                            made.failure());
    // EXPECT and not ASSERT, because a fatal assertion returns void and this lambda returns a
    // string.
    EXPECT_TRUE(until([&] { return made.total() > 0; }));
    return made.groupId;
  }();
  // The second pass repeats the same addition. It succeeds too, and both lists still hold v1a
  // once.
  for (int i = 0; i < 2; ++i) {
    GroupCalls add;
    VanyxSmartBeaconManager::addDeviceWithGroupId(groupId, "v1a", add.plain(), add.failure());
    ASSERT_TRUE(until([&] { return add.total() > 0; }));
    EXPECT_EQ(add.successes, 1);
  }
  EXPECT_EQ(members(std::stoll(groupId)), std::vector<std::string>{"v1a"});
  EXPECT_EQ(world.groupMembers(groupId), std::vector<std::string>{"v1a"});
  GroupCalls drop;
  beacon->removeDeviceWithGroupId(groupId, "v1a", drop.plain(), drop.failure());
  ASSERT_TRUE(until([&] { return drop.total() > 0; }));
  EXPECT_EQ(drop.successes, 1);
  EXPECT_EQ(world.groupMembers(groupId), std::vector<std::string>{});
  EXPECT_EQ(members(std::stoll(groupId)), std::vector<std::string>{"v1a"}) << "the cache is the caller's";
  world.failApi(WorldBeacons::kRelationAddApi, "ILLEGAL");
  GroupCalls refused;
  VanyxSmartBeaconManager::addDeviceWithGroupId(groupId, "v1b", refused.plain(), refused.failure());
  ASSERT_TRUE(until([&] { return refused.total() > 0; }));
  EXPECT_EQ(refused.failures, 1);

  // The device side: removal by advert drops the member from the cache, the query reads the slots.
  simV1b->setGroupSlots({0x1A, 0x07});
  GroupCalls removed;
  beacon->deleteDeviceFromGroupWithDevId("v1b", "601", removed.withData(), removed.failure());
  finish(removed);
  EXPECT_EQ(removed.successes, 1);
  // The slot is zeroed in place and the rest does not move up, so the query below still finds 07
  // at index 1.
  EXPECT_EQ(simV1b->groupSlots()[0], 0);
  EXPECT_TRUE(members(601).empty());
  GroupCalls query;
  beacon->queryGroupsWithDevId("v1b", query.withData(), query.failure());
  finish(query);
  const auto slots = groupAddressListFromParams(vanyxsdk_dataFromHexString(query.data.get<std::string>()));
  ASSERT_TRUE(slots);
  EXPECT_EQ((*slots)[1], "07");

  // Refusals before the air: each answers once, on main, nothing advertised.
  cachedGroup(602, "ff", 4, {"v1b"});
  struct Refusal {
    const char* what;
    // Takes the record by reference, because the blocks point at it and each case needs a fresh
    // one.
    std::function<void(GroupCalls&)> call;
    std::string message;
  };
  // The address ff is 255, one above the largest allowed, 254. An unknown and an empty device id
  // give the same message.
  const Refusal refusals[] = {
      {"removal at address ff", [&](GroupCalls& c) { beacon->deleteLocalDeviceFromGroupWithDevId("v1b", "602", c.withData(), c.failure()); },
       "group address Max 254"},
      {"removal of an unknown device", [&](GroupCalls& c) { beacon->deleteLocalDeviceFromGroupWithDevId("nobody", "601", c.withData(), c.failure()); },
       "invaild devId"},
      {"addition of an unknown device", [&](GroupCalls& c) { beacon->addDevice("nobody", "601", c.withData(), c.failure()); },
       "invaild devId"},
      {"query of an unknown device", [&](GroupCalls& c) { beacon->queryGroupsWithDevId("", c.withData(), c.failure()); },
       "invaild devId"},
  };
  // Counted here and not from zero, since the removal above already reached v1b.
  const size_t requests = simV1b->groupRequests().size();
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    GroupCalls c;
    r.call(c);
    finish(c);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->domain, "com.vanyx.modelsubscription");
    EXPECT_EQ(c.error->message, r.message);
    EXPECT_TRUE(c.allOnMain);
  }
  EXPECT_EQ(simV1b->groupRequests().size(), requests);
}

TEST_F(BeaconGroupTest, GroupDpsGoOutAsOneAdvertAndAreRecordedOnlyWhenSent) {
  // Observes from its construction on, so it has to exist before the first publish.
  GroupDpsRecorder recorded;
  cachedGroup(601, "1A", 4, {"v1a", "v1b"});
  for (auto& b : {simV1, simV1b}) {
    // Both beacons hold the group's address in a slot and know its key, the state of a device that
    // has joined.
    b->setGroupSlots({0x1A});
    b->knowGroupKey(0x1A, beacontest::kSimGroupKey);
  }
  GroupCalls sent;
  beacon->publishGroupDps(Value{{"1", true}}, "v1a", "601", sent.plain(), sent.failure());
  finish(sent);
  EXPECT_EQ(sent.successes, 1);
  EXPECT_EQ(simV1->groupDpCommands().size(), 1u);
  EXPECT_EQ(simV1b->groupDpCommands().size(), 1u) << "one advert reaches every member";
  testbed::drainMainQueue();
  EXPECT_EQ(recorded.of("601").size(), 1u) << "the DPs become the group's state once";

  // Refused before any road: nothing recorded.
  cachedGroup(603, "100", 4, {"v1a"});
  // Address 1C is valid and v1a is a member, so the rows for 604 fail only by the device id or the
  // DPs they pass.
  cachedGroup(604, "1C", 4, {"v1a"});
  // The local id 100 is hexadecimal, so it is 256 and above the limit. An empty message means that
  // the text is not compared.
  const struct {
    const char* what;
    Value dps;
    std::string devId, groupId, message;
  } refusals[] = {
      {"address 256", Value{{"1", true}}, "v1a", "603", "group address Max 254"},
      {"no first device", Value{{"1", true}}, "", "604", "invaild devId"},
      {"unknown first device", Value{{"1", true}}, "nobody", "604", "invaild device id"},
      {"unknown group", Value{{"1", true}}, "v1a", "999", "invaild group key"},
      {"DPs the schema lacks", Value{{"9", true}}, "v1a", "604", ""},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    GroupCalls c;
    beacon->publishGroupDps(r.dps, r.devId, r.groupId, c.plain(), c.failure());
    finish(c);
    ASSERT_TRUE(c.error);
    if (!r.message.empty()) { EXPECT_EQ(c.error->message, r.message); }
    testbed::drainMainQueue();
    // The command that succeeded went to 601, which no refusal names, so the recorder needs no
    // clearing between the cases.
    EXPECT_TRUE(recorded.of(r.groupId).empty()) << "refused before any road: nothing recorded";
  }
}

// Clearing and dismissing are separate steps: the first frees the slots in the devices, the second
// ends the group in the cloud and touches neither the cache nor a device.
TEST_F(BeaconGroupTest, AWholeGroupIsClearedFromItsDevicesAndDismissedInTheCloud) {
  cachedGroup(601, "1A", 4, {"v1a", "v1b"});
  for (auto& b : {simV1, simV1b}) {
    b->setGroupSlots({0x1A, 0x03});
    b->knowGroupKey(0x1A, beacontest::kSimGroupKey);
  }
  GroupCalls cleared;
  beacon->removeDeviceGroupWithGroupId("601", cleared.plain(), cleared.failure());
  finish(cleared);
  EXPECT_EQ(cleared.successes, 1) << "every road it used succeeded";
  // Slot 0 held 1A in both beacons. The caller hears once for the whole group, not once per
  // member.
  for (auto& b : {simV1, simV1b}) EXPECT_EQ(b->groupSlots()[0], 0);
  // A group without members, or unknown: one failure.
  cachedGroup(605, "1D", 4, {});
  // 605 is cached without members and 999 was never cached; the message does not tell the two
  // apart.
  for (const char* id : {"605", "999"}) {
    GroupCalls c;
    beacon->removeDeviceGroupWithGroupId(id, c.plain(), c.failure());
    finish(c);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->message, "remove device from groupId failure");
  }
  // The cloud dismissal leaves the cache alone.
  GroupCalls made;
  VanyxSmartBeaconManager::createBeaconGroupWithGroupName("g", beacontest::kSimHome, "pgroup", "dj", made.withId(),
                                                          made.failure());
  ASSERT_TRUE(until([&] { return made.total() > 0; }));
  GroupCalls dismissed;
  VanyxSmartBeaconManager::removeBeaconGroupGroupId(made.groupId, dismissed.plain(), dismissed.failure());
  ASSERT_TRUE(until([&] { return dismissed.total() > 0; }));
  EXPECT_EQ(dismissed.successes, 1);
  // No value at all means that the cloud no longer knows the group; a group that has only lost its
  // members gives an empty list.
  EXPECT_FALSE(world.groupMembers(made.groupId));
  // The cached group outlives the dismissal, so dropping it is left to the caller.
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(std::stoll(made.groupId)));
  GroupCalls again;
  // The cloud has no such group any more, so a repeated dismissal is a failure and not a silent
  // success.
  VanyxSmartBeaconManager::removeBeaconGroupGroupId(made.groupId, again.plain(), again.failure());
  ASSERT_TRUE(until([&] { return again.total() > 0; }));
  EXPECT_EQ(again.failures, 1);
}

// A quick beacon answers to the same calls as version 1. Removing one device updates the cached
// members, while clearing the whole group leaves them.
TEST_F(BeaconGroupTest, AQuickBeaconLeavesItsGroupByAdvertAndAQuickGroupIsClearedWhole) {
  cachedGroup(701, "2B", 7, {"qa"});
  // 2B is the address of group 701; 09 is a second membership that the removal must leave alone.
  simQuick->setGroupSlots({0x2B, 0x09});
  simQuick->knowGroupKey(0x2B, beacontest::kSimGroupKey);
  GroupCalls removed;
  beacon->deleteDeviceFromGroupWithDevId("qa", "701", removed.withData(), removed.failure());
  finish(removed);
  EXPECT_EQ(removed.successes, 1) << (removed.error ? removed.error->message : "");
  EXPECT_EQ(simQuick->groupSlots()[0], 0);
  EXPECT_EQ(simQuick->groupSlots()[1], 0x09);
  EXPECT_TRUE(members(701).empty());

  // The whole group: one advert to the group's address; the cached members stay as they are.
  cachedGroup(702, "2E", 7, {"qa"});
  simQuick->setGroupSlots({0x2E});
  // Keys are known per group address, so the new address 2E needs its own entry even though the
  // key is the same.
  simQuick->knowGroupKey(0x2E, beacontest::kSimGroupKey);
  GroupCalls cleared;
  beacon->removeDeviceGroupWithGroupId("702", cleared.plain(), cleared.failure());
  finish(cleared);
  EXPECT_EQ(cleared.successes, 1) << (cleared.error ? cleared.error->message : "");
  // The list of group 701 above became empty when its one member was removed; here qa is still
  // listed after a successful clearing.
  EXPECT_EQ(members(702), std::vector<std::string>{"qa"});
}

}  // namespace
}  // namespace vanyx
