// Every command a beacon device can receive, from the peripheral manager's operations to simulated version
// 1 and quick beacons on the virtual air, on the manual clock: what each device obeyed, the one result each
// caller hears (on the main queue), which commands supersede which, and what is refused before the air.
#include "beacon/beacon_operations_fixture.h"
#include "beacon/cloud/b_dp_upload_limit_cache.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "device_model/device_errors.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx::beacontest {
namespace {

using testbed::BeaconDp;
using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;
using Slots = std::vector<std::string>;

constexpr const char* kQuickMacA = "c0ffee000001";
constexpr const char* kQuickMacB = "c0ffee000002";

Slots slots(std::initializer_list<const char*> held) {
  Slots out(held.begin(), held.end());
  out.resize(8, "00");
  return out;
}

Bytes hexBytes(const char* hex) { return vanyxsdk_dataFromHexString(hex); }

// Two devices of each generation in one home, a group of each generation holding both, the phone's node
// record cached.
class BeaconOperationsAirTest : public BeaconOperationsTest {
 protected:
  BeaconOperationsAirTest() {
    cachedV1("v1a", "A1:B2:C3:D4:E5:F6", kSimV1Key);
    cachedV1("v1b", kSimV1MacB, kSimV1KeyB);
    cachedQuick("qa", kSimQuickNode, kSimQuickKey, kQuickMacA);
    cachedQuick("qb", kSimQuickNodeB, kSimQuickKeyB, kQuickMacB);
    cachedGroup(601, "1A", 4, {"v1a", "v1b"});
    cachedGroup(701, "2B", 7, {"qa", "qb"});
    record = cacheNodeRecord();
    v1a = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
    v1b = SimulatedV1Beacon::create(*air, {kSimV1MacB, kSimV1KeyB});
    qa = SimulatedQuickBeacon::create(*air, {kSimQuickNode, kSimQuickKey, kSimHomeBeaconKey, 1, kQuickMacA});
    qb = SimulatedQuickBeacon::create(*air, {kSimQuickNodeB, kSimQuickKeyB, kSimHomeBeaconKey, 1, kQuickMacB});
  }
  // Both members of each group hold it and its key.
  void joinGroups() {
    for (auto& b : {v1a, v1b}) {
      b->setGroupSlots({0x1A});
      b->knowGroupKey(0x1A, kSimGroupKey);
    }
    for (auto& b : {qa, qb}) {
      b->setGroupSlots({0x2B});
      b->knowGroupKey(0x2B, kSimGroupKey);
    }
  }
  static Value on() { return Value{{"1", true}}; }
  static Value off() { return Value{{"1", false}}; }

  std::shared_ptr<VanyxBNodeSnModel> record;
  std::shared_ptr<SimulatedV1Beacon> v1a, v1b;
  std::shared_ptr<SimulatedQuickBeacon> qa, qb;
};

TEST_F(BeaconOperationsAirTest, EveryOneDeviceOperationOfBothGenerationsIsObeyedAndAnsweredOnce) {
  const std::string key = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  struct Case {
    const char* what;
    std::function<void(VanyxBTaskHandler)> call;
    std::function<void(Results&)> check;
  };
  const Case cases[] = {
      {"version 1 DP command", [&](auto r) { manager->sendDps(on(), "v1a", r); },
       [&](Results&) { EXPECT_EQ(v1a->dpCommands().back(), (std::vector<BeaconDp>{{1, 1, {1}}})); }},
      {"version 1 ping", [&](auto r) { manager->sendPING("v1a", r); },
       [&](Results&) { EXPECT_EQ(v1a->channelRequests().back(), 2); }},
      {"version 1 serial query", [&](auto r) { manager->querySerialNumber("v1a", r); },
       [&](Results& r) {
         EXPECT_EQ(v1a->channelRequests().back(), 0);
         const Bytes answer = r.responseBytes();
         ASSERT_GE(answer.size(), 4u);
         EXPECT_EQ(answer[0], 0) << "the serial-number answer's parameters";
       }},
      {"version 1 activation success", [&](auto r) { manager->sendActiveSuccess("v1a", r); },
       [&](Results&) { EXPECT_EQ(v1a->channelRequests().back(), 1); }},
      {"version 1 reset", [&](auto r) { manager->resetDevice("v1a", r); },
       [&](Results&) { EXPECT_TRUE(v1a->wasReset()); }},
      {"version 1 beacon key", [&](auto r) { manager->sendBeaconKey(key, "v1a", r); },
       [&](Results&) {
         const auto installed = v1a->beaconKey();
         ASSERT_TRUE(installed);
         EXPECT_EQ(testbed::beaconsim::toHex(Bytes(installed->begin(), installed->end())), key);
       }},
      {"quick DP command", [&](auto r) { manager->sendDps(Value{{"1", true}, {"2", 261}}, "qa", r); },
       [&](Results&) {
         const auto commands = qa->dpCommands();
         ASSERT_FALSE(commands.empty());
         // Short form: id, type and length in one byte, value.
         EXPECT_EQ(Bytes(commands.back().begin(), commands.back().begin() + 9), hexBytes("011101022400000105"));
       }},
      {"quick ping", [&](auto r) { manager->sendPING("qa", r); },
       [&](Results& r) {
         EXPECT_EQ(qa->managementCodes().back(), 1);
         EXPECT_EQ(r.responseBytes().at(0), 1) << "the decrypted management answer";
       }},
      {"quick reset", [&](auto r) { manager->resetDevice("qa", r); },
       [&](Results& r) {
         EXPECT_EQ(qa->managementCodes().back(), 2);
         EXPECT_EQ(r.responseBytes().at(0), 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Results results;
    c.call(results.handler());
    run(9.0);
    ASSERT_EQ(results.count(), 1u);
    EXPECT_TRUE(results.first().success);
    EXPECT_TRUE(results.first().onMain);
    c.check(results);
    EXPECT_TRUE(nothingScheduled());
  }
}

TEST_F(BeaconOperationsAirTest, EachGuardRefusesOnceOnTheMainQueueWithNothingOnAir) {
  struct Case {
    const char* what;
    std::function<void(VanyxBTaskHandler)> call;
    int64_t code;
    std::optional<int64_t> operationCode;
  };
  const Case cases[] = {
      {"DP command with Bluetooth off", [&](auto r) { manager->sendDps(on(), "v1a", r); }, VanyxBeaconErrorPeripheralState,
       106},
      {"ping of an unknown device", [&](auto r) { manager->sendPING("nobody", r); }, VanyxBeaconErrorInvalidDevice, {}},
      {"DP command to an unknown device", [&](auto r) { manager->sendDps(on(), "nobody", r); },
       VanyxBeaconErrorInvalidDevice, {}},
      {"serial query without a device id", [&](auto r) { manager->querySerialNumber(std::nullopt, r); },
       VanyxBeaconErrorInvalidParameter, {}},
      {"empty DP dictionary", [&](auto r) { manager->sendDps(Value::object(), "v1a", r); },
       VanyxBeaconErrorInvalidParameter, {}},
      {"DPs that are no dictionary", [&](auto r) { manager->sendDps(Value::array({1}), "v1a", r); },
       VanyxBeaconErrorInvalidDps, 108},
      {"a quick beacon of a home without node record", [&](auto r) { manager->sendPING("homeless", r); },
       VanyxBeaconErrorInvalidParameter, {}},
  };
  auto homeless = addQuickDevice("homeless", "0107", kSimQuickKey);
  homeless->setMac("c0ffee000007");
  homeless->setHomeId(0);
  cache(homeless);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool off = c.code == VanyxBeaconErrorPeripheralState;
    if (off) {
      air->setPhoneState(BleManagerState::poweredOff);
      settle();
    }
    Results results;
    c.call(results.handler());
    EXPECT_TRUE(nothingScheduled());
    run(1.0);
    ASSERT_EQ(results.count(), 1u);
    EXPECT_FALSE(results.first().success);
    EXPECT_TRUE(results.first().onMain);
    EXPECT_EQ(results.code(), c.code);
    if (c.operationCode) {
      EXPECT_EQ(results.first().error->userInfo.value(std::string(VanyxErrorDpEventOptCodeKey), 0), *c.operationCode);
    }
    if (off) {
      air->setPhoneState(BleManagerState::poweredOn);
      run(2.5);
    }
  }
  EXPECT_TRUE(v1a->dpCommands().empty());
  EXPECT_TRUE(qa->managementCodes().empty());
}

TEST_F(BeaconOperationsAirTest, ANewerCommandSupersedesOnlyTheUnfinishedCommandToTheSameTarget) {
  joinGroups();
  struct Case {
    const char* what;
    std::function<void(VanyxBTaskHandler)> older;
    std::function<void(VanyxBTaskHandler)> newer;
    bool superseded;
  };
  const Case cases[] = {
      {"two DPs to one version 1 device", [&](auto r) { manager->sendDps(on(), "v1a", r); },
       [&](auto r) { manager->sendDps(off(), "v1a", r); }, true},
      {"DPs to two version 1 devices", [&](auto r) { manager->sendDps(on(), "v1a", r); },
       [&](auto r) { manager->sendDps(on(), "v1b", r); }, false},
      {"a version 1 group DP, then a DP to a member", [&](auto r) { manager->sendGroupDps(on(), "v1a", "601", r); },
       [&](auto r) { manager->sendDps(off(), "v1a", r); }, false},
      {"two DPs to one version 1 group", [&](auto r) { manager->sendGroupDps(on(), "v1a", "601", r); },
       [&](auto r) { manager->sendGroupDps(off(), "v1a", "601", r); }, true},
      {"two DPs to one quick beacon", [&](auto r) { manager->sendDps(on(), "qa", r); },
       [&](auto r) { manager->sendDps(off(), "qa", r); }, true},
      {"DPs to two quick beacons", [&](auto r) { manager->sendDps(on(), "qa", r); },
       [&](auto r) { manager->sendDps(on(), "qb", r); }, false},
      {"a quick group DP, then a DP to a member", [&](auto r) { manager->sendGroupDps(on(), "qa", "701", r); },
       [&](auto r) { manager->sendDps(off(), "qa", r); }, false},
      {"two pings of one quick beacon", [&](auto r) { manager->sendPING("qa", r); },
       [&](auto r) { manager->sendPING("qa", r); }, true},
      {"two beacon keys to one version 1 device",
       [&](auto r) { manager->sendBeaconKey(std::string("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), "v1a", r); },
       [&](auto r) { manager->sendBeaconKey(std::string(kSimHomeBeaconKey), "v1a", r); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Results older, newer;
    // A version 1 device answers within one advert, without the clock moving: until the newer command is
    // queued, its answers stay off the air, so the older command is still unfinished when it comes.
    for (auto& b : {v1a, v1b}) b->holdAnswers(true);
    c.older(older.handler());
    settle();
    c.newer(newer.handler());
    settle();
    for (auto& b : {v1a, v1b}) b->holdAnswers(false);
    run(8.0);
    ASSERT_EQ(older.count(), 1u);
    ASSERT_EQ(newer.count(), 1u);
    EXPECT_TRUE(newer.first().success);
    if (c.superseded) {
      EXPECT_EQ(older.code(), VanyxBeaconErrorTaskCancelled);
    } else {
      EXPECT_TRUE(older.first().success);
    }
  }
  // The commands that were not superseded reached their targets.
  EXPECT_EQ(v1b->dpCommands().size(), 1u);
  EXPECT_EQ(qb->dpCommands().size(), 1u);
  EXPECT_FALSE(v1a->groupDpCommands().empty());
  EXPECT_FALSE(qa->groupDpCommands().empty());
}

TEST_F(BeaconOperationsAirTest, AWithdrawnBeaconKeyAnswersOnceAndNeverReachesTheDevice) {
  Results results;
  manager->sendBeaconKey(std::string(kSimHomeBeaconKey), "v1a", results.handler());
  run(0.5);
  manager->stopSendingBeaconKeyToDevice("v1a");
  run(9.0);
  ASSERT_EQ(results.count(), 1u);
  EXPECT_EQ(results.code(), VanyxBeaconErrorTaskCancelled);
  EXPECT_FALSE(v1a->beaconKey()) << "the second packet never went on air";
  EXPECT_TRUE(nothingScheduled());
}

TEST_F(BeaconOperationsAirTest, ADuplicateJoinsTheCommandOnItsWayWithOneAdvert) {
  joinGroups();
  struct Case {
    const char* what;
    std::function<void(VanyxBTaskHandler)> call;
    std::function<size_t()> obeyed;
  };
  const Case cases[] = {
      {"authorisation result", [&](auto r) { manager->sendAgentAuthResult(true, 2, "112233445566", "v1a", r); },
       [&] { return v1a->channelParams().size(); }},
      {"version 1 group DP", [&](auto r) { manager->sendGroupDps(on(), "v1a", "601", r); },
       [&] { return v1b->groupDpCommands().size(); }},
      {"removal of a version 1 group", [&](auto r) { manager->deleteGroupFromAllAssociatedDevices("601", r); },
       [&] { return v1b->groupRequests().size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = c.obeyed();
    Results first, second;
    c.call(first.handler());
    c.call(second.handler());
    run(4.0);
    ASSERT_EQ(first.count(), 1u);
    ASSERT_EQ(second.count(), 1u);
    EXPECT_TRUE(first.first().success);
    EXPECT_TRUE(second.first().success);
    EXPECT_EQ(c.obeyed(), before + 1);
  }
  EXPECT_EQ(v1a->channelParams().front(), hexBytes("060111223344556602"));
  EXPECT_EQ(v1b->groupRequests().back(), hexBytes("011a00000000000000"));
  EXPECT_EQ(v1b->groupSlots()[0], 0) << "the members left the group";
}

TEST_F(BeaconOperationsAirTest, PingsToEveryDeviceEndWithTheTimeOutWhileTheDevicesAnswer) {
  Results key;
  manager->sendBeaconKey(std::string(kSimHomeBeaconKey), "v1a", key.handler());
  run(9.0);
  ASSERT_TRUE(key.count() == 1 && key.first().success);
  for (const char* devId : {"v1a", "qa"}) {
    SCOPED_TRACE(devId);
    Results results;
    manager->sendAllPINGWithDeviceId(devId, results.handler());
    run(4.5);
    EXPECT_EQ(results.count(), 0u);
    run(1.0);
    ASSERT_EQ(results.count(), 1u);
    EXPECT_EQ(results.code(), VanyxBeaconErrorResponseTimeout);
  }
  EXPECT_EQ(v1a->broadcastPings(), 1u) << "heard under the home's beacon key";
  EXPECT_EQ(qa->managementCodes(), std::vector<uint8_t>{1});
  EXPECT_EQ(qb->managementCodes(), std::vector<uint8_t>{1});
}

TEST_F(BeaconOperationsAirTest, Version1GroupTableAndCodeMatchingRequestsAreAnsweredWithTheTables) {
  cachedGroup(602, "1a", 4, {});
  struct Step {
    const char* what;
    std::function<void(VanyxBTaskHandler)> call;
    Slots expected;
  };
  const Step steps[] = {
      {"add a group", [&](auto r) { manager->addGroupToDevice("602", "v1a", r); }, slots({"1a"})},
      {"add addresses", [&](auto r) { manager->addGroupWithAddress("0b0c", "v1a", r); }, slots({"1a", "0b", "0c"})},
      {"query", [&](auto r) { manager->queryGroupFromDevice("v1a", r); }, slots({"1a", "0b", "0c"})},
      {"delete", [&](auto r) { manager->deleteGroupFromDevice("0b", "v1a", r); }, slots({"1a", "00", "0c"})},
      {"add by code matching", [&](auto r) { manager->codeMatchToAddGroup("0d", "v1a", r); },
       slots({"1a", "0d", "0c"})},
      {"delete by code matching", [&](auto r) { manager->codeMatchToDeleteGroup("1a", "v1a", r); },
       slots({"00", "0d", "0c"})},
      {"add a code-matching address", [&](auto r) { manager->addCodeMatchingAddress("21", "v1a", r); }, slots({"21"})},
      {"query the code-matching address", [&](auto r) { manager->queryCodeMatchingAdress("v1a", r); }, slots({"21"})},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    Results results;
    s.call(results.handler());
    run(2.0);
    ASSERT_EQ(results.count(), 1u);
    ASSERT_TRUE(results.first().success);
    EXPECT_EQ(groupAddressListFromParams(results.responseBytes()), s.expected);
  }
  // Nine addresses: the first eight go out.
  Results nine;
  manager->deleteGroupFromDevice("010203040506070809", "v1b", nine.handler());
  run(2.0);
  ASSERT_EQ(nine.count(), 1u);
  EXPECT_EQ(v1b->groupRequests().back(), hexBytes("010102030405060708"));
  // Argument errors of the table.
  Results empty, codeEmpty;
  manager->queryGroupFromDevice("", empty.handler());
  manager->queryCodeMatchingAdress("", codeEmpty.handler());
  run(0.5);
  EXPECT_EQ(empty.code(), VanyxBeaconErrorInvalidParameter);
  EXPECT_EQ(codeEmpty.code(), VanyxBeaconErrorInvalidDevice) << "an empty id passes on to the device guard";
}

TEST_F(BeaconOperationsAirTest, AGroupDpReachesEveryMemberOfEachGenerationAndSucceeds) {
  joinGroups();
  for (const char* groupId : {"601", "701"}) {
    SCOPED_TRACE(groupId);
    Results results;
    manager->sendGroupDps(on(), groupId[0] == '6' ? "v1a" : "qa", groupId, results.handler());
    run(4.0);
    ASSERT_EQ(results.count(), 1u);
    EXPECT_TRUE(results.first().success) << "no member answers a group command";
  }
  for (auto& b : {v1a, v1b}) {
    EXPECT_EQ(b->groupDpCommands(), (std::vector<std::pair<uint8_t, std::vector<BeaconDp>>>{{0x1A, {{1, 1, {1}}}}}));
    EXPECT_TRUE(b->dpCommands().empty());
  }
  for (auto& b : {qa, qb}) {
    const auto commands = b->groupDpCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, 0x2B);
    EXPECT_EQ(Bytes(commands[0].second.begin(), commands[0].second.begin() + 3), hexBytes("011101"));
  }
}

TEST_F(BeaconOperationsAirTest, AQuickBeaconsGroupTableIsAddedDeletedAndRead) {
  cachedGroup(702, "2C", 7, {});
  struct Step {
    const char* what;
    std::function<void(VanyxBTaskHandler)> call;
    uint8_t answerCode;
    std::array<uint8_t, 8> table;
  };
  const Step steps[] = {
      {"add", [&](auto r) { manager->addGroupToQuickBeaconDevice("701", "qa", r); }, 0xA1, {0x2B}},
      {"add another", [&](auto r) { manager->addGroupToQuickBeaconDevice("702", "qa", r); }, 0xA1, {0x2B, 0x2C}},
      {"query", [&](auto r) { manager->queryGroupFromQucikBeaconDevice("qa", r); }, 0xA3, {0x2B, 0x2C}},
      {"delete", [&](auto r) { manager->deleteGroupFromQuickBeaconDevice("701", "qa", r); }, 0xA3, {0x00, 0x2C}},
      {"delete a list", [&](auto r) { manager->deleteGroupListFromQuickBeaconDevice("2c0a", "qa", r); }, 0xA3, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    Results results;
    s.call(results.handler());
    run(2.0);
    ASSERT_EQ(results.count(), 1u);
    ASSERT_TRUE(results.first().success);
    const Bytes answer = results.responseBytes();
    ASSERT_GE(answer.size(), 9u);
    EXPECT_EQ(answer[0], s.answerCode);
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.begin() + 9), Bytes(s.table.begin(), s.table.end()));
    EXPECT_EQ(qa->groupSlots(), s.table);
  }
  // The query is sent as a delete without addresses.
  EXPECT_EQ(qa->managementCodes(), (std::vector<uint8_t>{0xA1, 0xA1, 0xA2, 0xA2, 0xA2}));
}

TEST_F(BeaconOperationsAirTest, AGroupIsRemovedFromEveryQuickMemberInOneAdvert) {
  joinGroups();
  Results results;
  manager->deleteGroupFromAllQuickBeaconDevicesWithGroupId("701", results.handler());
  run(4.0);
  ASSERT_EQ(results.count(), 1u);
  EXPECT_TRUE(results.first().success);
  EXPECT_EQ(qa->groupSlots(), (std::array<uint8_t, 8>{}));
  EXPECT_EQ(qb->groupSlots(), (std::array<uint8_t, 8>{}));
  EXPECT_TRUE(qa->managementCodes().empty()) << "obeyed as a group command, without an answer";
}

TEST_F(BeaconOperationsAirTest, GroupsWithoutAUsableLocalAddressOrMembersAreRefusedBeforeTheAir) {
  cachedGroup(610, "00", 4, {"v1a"});
  cachedGroup(611, "FF", 7, {"qa"});
  cachedGroup(612, "", 7, {"qa"});
  cachedGroup(613, "2D", 7, {});
  struct Case {
    const char* what;
    std::function<void(VanyxBTaskHandler)> call;
    int64_t code;
  };
  const Case cases[] = {
      {"group DP to address 00", [&](auto r) { manager->sendGroupDps(on(), "v1a", "610", r); },
       VanyxBeaconErrorInvalidGroupParameter},
      {"quick add of address FF", [&](auto r) { manager->addGroupToQuickBeaconDevice("611", "qa", r); },
       VanyxBeaconErrorQuickGroup},
      {"group DP to a group not cached", [&](auto r) { manager->sendGroupDps(on(), "v1a", "699", r); },
       VanyxBeaconErrorInvalidGroupParameter},
      {"quick removal of a group without local id",
       [&](auto r) { manager->deleteGroupFromAllQuickBeaconDevicesWithGroupId("612", r); },
       VanyxBeaconErrorInvalidGroupParameter},
      {"quick removal of a group without members",
       [&](auto r) { manager->deleteGroupFromAllQuickBeaconDevicesWithGroupId("613", r); },
       VanyxBeaconErrorInvalidGroupParameter},
      {"quick removal of a group not cached",
       [&](auto r) { manager->deleteGroupFromAllQuickBeaconDevicesWithGroupId("699", r); },
       VanyxBeaconErrorInvalidGroupParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Results results;
    c.call(results.handler());
    EXPECT_TRUE(nothingScheduled());
    run(0.5);
    ASSERT_EQ(results.count(), 1u);
    EXPECT_EQ(results.code(), c.code);
    EXPECT_TRUE(results.first().onMain);
  }
}

TEST_F(BeaconOperationsAirTest, TheRemoteControlGroupIsFinishedOnlyByTheEchoOfItsAction) {
  Results handled;
  manager->deleteRemoteControlGroup("112233445566", 2, "v1a", handled.handler());
  run(1.0);
  ASSERT_EQ(handled.count(), 1u);
  EXPECT_TRUE(handled.first().success);
  EXPECT_EQ(handled.first().response, Value(0)) << "the answer's first byte";
  EXPECT_EQ(v1a->channelParams().back(), hexBytes("080111223344556602"));

  v1a->setRemoteControlEcho(2);
  Results ignored;
  manager->deleteRemoteControlGroup("1122", 3, "v1a", ignored.handler());
  run(4.5);
  EXPECT_EQ(ignored.count(), 0u) << "an answer echoing another action finishes nothing";
  run(1.0);
  ASSERT_EQ(ignored.count(), 1u);
  EXPECT_EQ(ignored.code(), VanyxBeaconErrorResponseTimeout);
  EXPECT_EQ(v1a->channelParams().back(), hexBytes("080111220000000003")) << "a short MAC leaves zero bytes";

  Results check, noMac;
  manager->sendAgentCheckResult(false, 5, "a1a2a3a4a5a6a7", "v1a", check.handler());
  manager->sendAgentAuthResult(true, 5, std::nullopt, "v1a", noMac.handler());
  run(3.5);
  ASSERT_EQ(check.count(), 1u);
  EXPECT_TRUE(check.first().success);
  EXPECT_EQ(v1a->channelParams().back(), hexBytes("0700a1a2a3a4a5a605")) << "a long MAC is cut after six bytes";
  EXPECT_EQ(noMac.code(), VanyxBeaconErrorInvalidParameter);
}

// ---- the quick-beacon pairing key ----

class QuickBeaconPairingKeyTest : public BeaconOperationsTest {
 protected:
  static constexpr const char* kMac = "c0ffee0000aa";
  static std::string hexKey(const char* key) { return vanyxsdk_hexString(std::string_view(key)); }
  std::shared_ptr<SimulatedQuickBeacon> unpaired() {
    return SimulatedQuickBeacon::create(*air, {"", kSimQuickKey, "", 1, kMac});
  }
};

TEST_F(QuickBeaconPairingKeyTest, TheDeviceChecksTheKeyTakesItsAddressAndItsAnswerFinishesTheCommand) {
  auto device = unpaired();
  Results results;
  const std::string localKey = hexKey(kSimQuickKey);
  manager->sendBeaconKey(std::string(kSimHomeBeaconKey), localKey, kSimHome, std::string("C0:FF:EE:00:00:AA"), "0002",
                         localKey, 0, results.handler());
  run(1.0);
  ASSERT_EQ(results.count(), 1u);
  ASSERT_TRUE(results.first().success);
  ASSERT_EQ(device->pairings().size(), 1u);
  EXPECT_EQ(device->pairings()[0].nodeId, "0002");
  EXPECT_EQ(device->pairings()[0].beaconKey, kSimHomeBeaconKey);
  EXPECT_EQ(device->pairings()[0].sn, 0);
  // The response is the answer's encrypted payload, which pairing reads under the beacon key.
  const auto answer = VanyxBAdverstingQuickFrame::decryptDataWithKey(kSimHomeBeaconKey, results.responseBytes());
  ASSERT_TRUE(answer);
  EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4), hexBytes("5a010203"));
}

TEST_F(QuickBeaconPairingKeyTest, AKeyTheDeviceCannotReadIsRefusedByItAndTheCommandTimesOut) {
  auto device = unpaired();
  Results results;
  const std::string otherKey = hexKey("NotTheDevicesKey");
  manager->sendBeaconKey(std::string(kSimHomeBeaconKey), otherKey, kSimHome, std::string(kMac), "0002", otherKey, 1,
                         results.handler());
  run(2.5);
  EXPECT_EQ(results.count(), 0u);
  run(1.0);
  ASSERT_EQ(results.count(), 1u);
  EXPECT_EQ(results.code(), VanyxBeaconErrorResponseTimeout);
  EXPECT_TRUE(device->pairings().empty());
  EXPECT_EQ(device->pairingsRefused(), 1u);
}

TEST_F(QuickBeaconPairingKeyTest, WhatTheFrameOrTheCipherCannotCarryIsRefusedBeforeTheAir) {
  auto device = unpaired();
  const std::string key = kSimHomeBeaconKey;
  const std::string local = hexKey(kSimQuickKey);
  struct Case {
    const char* what;
    std::optional<std::string> beaconKey;
    std::string localKey;
    std::optional<std::string> mac;
    std::string node;
    uint32_t sn;
  };
  const Case cases[] = {
      {"no beacon key", std::nullopt, local, kMac, "0002", 0},
      {"no MAC", key, local, std::nullopt, "0002", 0},
      {"a beacon key of 15 bytes", key.substr(0, 30), local, kMac, "0002", 0},
      {"a local key of 16 characters", key, kSimQuickKey, kMac, "0002", 0},
      {"a node address of three digits", key, local, kMac, "002", 0},
      {"a serial above 255", key, local, kMac, "0002", 256},
      {"a MAC shorter than four bytes", key, local, std::string("aabbcc"), "0002", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Results results;
    manager->sendBeaconKey(c.beaconKey, c.localKey, kSimHome, c.mac, c.node, c.localKey, c.sn, results.handler());
    EXPECT_TRUE(nothingScheduled());
    run(0.5);
    ASSERT_EQ(results.count(), 1u);
    EXPECT_EQ(results.code(), 407);
    EXPECT_EQ(results.first().error->domain, "com.ble.www");
    EXPECT_TRUE(results.first().onMain);
    EXPECT_EQ(results.first().error->message.find(key), std::string::npos) << "the key never shows in the clear";
  }
  EXPECT_TRUE(device->pairings().empty());
  EXPECT_EQ(device->pairingsRefused(), 0u);
}

TEST(BeaconDpUploadLimitCacheTest, OneDictionaryPerDeviceKeptUnderTheLock) {
  VanyxBeaconDpUploadLimitCache().resetForTesting();
  EXPECT_FALSE(VanyxBeaconDpUploadLimitCacheForDevice(std::nullopt, [](Value&) { FAIL(); }));
  EXPECT_FALSE(VanyxBeaconDpUploadLimitCache().entries("dev1"));
  EXPECT_TRUE(VanyxBeaconDpUploadLimitCacheForDevice("dev1", [](Value& entries) {
    EXPECT_TRUE(entries.is_object() && entries.empty());
    entries["1"] = 10;
  }));
  VanyxBeaconDpUploadLimitCacheForDevice("dev1", [](Value& entries) { EXPECT_EQ(entries.value("1", 0), 10); });
  EXPECT_EQ(*VanyxBeaconDpUploadLimitCache().entries("dev1"), (Value{{"1", 10}}));
  EXPECT_FALSE(VanyxBeaconDpUploadLimitCache().entries(std::nullopt));
}

}  // namespace
}  // namespace vanyx::beacontest
