// The beacon task queue against simulated version 1 and quick beacons on the virtual air, on the manual
// clock: commands reach the devices, the devices' answers finish the running task, forged and replayed
// answers finish nothing, and the queue keeps its order through removals and Bluetooth changes.
#include "beacon/beacon_air_fixture.h"
#include "beacon/command/beacon_frame_utils.h"
#include "testbed/support/main_queue.h"

namespace vanyx::beacontest {
namespace {

using testbed::BeaconDp;
using testbed::BeaconFault;
using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;

// Adds only the simulated devices. What the phone knows of them is set separately with addV1Device
// or addQuickDevice, so a test can let the two sides disagree about a key.
class BeaconTaskQueueTest : public BeaconAirTest {
 protected:
  std::shared_ptr<SimulatedV1Beacon> v1Beacon(const std::string& mac = kSimV1Mac, const std::string& key = kSimV1Key) {
    return SimulatedV1Beacon::create(*air, {mac, key});
  }
  std::shared_ptr<SimulatedQuickBeacon> quickBeacon() {
    return SimulatedQuickBeacon::create(*air, {kSimQuickNode, kSimQuickKey, kSimHomeBeaconKey});
  }
};

// The phone's record is added with an upper-case MAC with colons while the device is made from
// kSimV1Mac. The device showing as online at the end therefore also proves that an answer finds
// its record whichever way the MAC is written.
TEST_F(BeaconTaskQueueTest, AVersion1DpCommandIsDecodedByTheDeviceAndFinishedByItsReport) {
  addV1Device("v1dev", "A1:B2:C3:D4:E5:F6", kSimV1Key);
  auto beacon = v1Beacon();
  Outcomes outcomes;
  // DP 1, bool, true; DP 2, value 0x00000105 would not fit beside it: one DP in the nine bytes.
  Bytes params = {0x01, 0x01, 0x01, 0x01, 0, 0, 0, 0, 0};
  manager->scheduleTask(v1Task(7, -1, params, 3.0, 0, outcomes, 1));
  run(1.0);
  ASSERT_EQ(outcomes.count(), 1u);
  EXPECT_TRUE(outcomes.first().success);
  ASSERT_EQ(beacon->dpCommands().size(), 1u);
  // The parameters read as id 1, type 1, length 1, value 1. The five zero bytes that fill up the
  // nine must not turn into further DPs.
  EXPECT_EQ(beacon->dpCommands()[0], (std::vector<BeaconDp>{{1, 1, {1}}}));
  EXPECT_TRUE(isOnline("v1dev"));
  // Four more seconds go past the 3.0 given to the task, so a late timer that completed it again
  // would show up in the count.
  run(4.0);
  EXPECT_EQ(outcomes.count(), 1u) << "a task completes once";
  EXPECT_FALSE(manager->isSchedulingTasks());
}

TEST_F(BeaconTaskQueueTest, ASerialNumberAnswerRestartsTheRunningTaskWithTheNextSerial) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto beacon = v1Beacon();
  beacon->setFault(BeaconFault::serialDrift);
  // Read before the task is scheduled, because the device's serial moves on when it accepts the
  // command. With a drifted serial of 100, the restarted command carries 101 and the phone's
  // generator offers 102 next, which is what the last two checks expect.
  const uint32_t drifted = beacon->deviceSn();
  Outcomes outcomes;
  // A DP command awaiting the device's report (a ping would end at the serial answer itself).
  manager->scheduleTask(v1Task(7, -1, Bytes{0x01, 0x01, 0x01, 0x00, 0, 0, 0, 0, 0}, 3.0, 5.0, outcomes, 1));
  run(2.0);
  ASSERT_EQ(outcomes.count(), 1u);
  EXPECT_TRUE(outcomes.first().success);
  // One command, although the task went on the air twice: the first try with the old serial only
  // brought the serial answer and was not carried out.
  EXPECT_EQ(beacon->dpCommands().size(), 1u);
  EXPECT_EQ(beacon->deviceSn(), drifted + 1) << "the command went out again with the serial after the device's";
  EXPECT_EQ(manager->serialNumGenerator().querySendSnWithMac(kSimV1Mac), drifted + 2);
}

TEST_F(BeaconTaskQueueTest, TheTwoPacketBeaconKeyGoesOutOnItsTimelineAndIsAnswered) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto beacon = v1Beacon();
  Outcomes outcomes;
  const std::string key = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  // The 32 hex digits are 16 bytes, more than the nine parameter bytes of one command, hence the
  // two packets.
  manager->scheduleTask(v1Task(2, -1, key, 3.0, 5.0, outcomes, 2));
  run(1.5);
  EXPECT_EQ(outcomes.count(), 0u) << "packet 2 goes on the air only 2 s after the start";
  EXPECT_FALSE(beacon->beaconKey());
  // This brings the clock to 3.0 s, one second past the start of packet 2. The 1.5 s checked
  // before lies between the two packets, when the device must not have installed half a key.
  run(1.5);
  ASSERT_EQ(outcomes.count(), 1u);
  EXPECT_TRUE(outcomes.first().success);
  // The device's own copy is compared, so the two halves must have been joined in the right order;
  // a successful outcome alone would not show that.
  const auto installed = beacon->beaconKey();
  ASSERT_TRUE(installed);
  EXPECT_EQ(testbed::beaconsim::toHex(Bytes(installed->begin(), installed->end())), key);
}

TEST_F(BeaconTaskQueueTest, ChannelRequestsEndByTheDevicesAnswerOrItsFault) {
  struct Case {
    const char* what;
    uint8_t cmd;
    uint8_t sub;
    double timeout;
    BeaconFault fault;
    bool success;
    int64_t code;
  };
  // A ping ends at any answer of its device, so the CRC-error answer is shown on a DP command.
  const Case cases[] = {
      {"ping", 3, 2, 5.0, BeaconFault::none, true, 0},
      {"reset", 3, 3, 0, BeaconFault::none, true, 0},
      {"activation success", 3, 1, 5.0, BeaconFault::none, true, 0},
      {"CRC error answer", 7, 0, 5.0, BeaconFault::crcErrorAnswer, false, VanyxBeaconErrorCrcCheck},
      {"silence", 3, 2, 5.0, BeaconFault::silence, false, VanyxBeaconErrorResponseTimeout},
  };
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  // Each round makes a new simulated device but keeps the manager, so anything the manager
  // remembers for this MAC carries over from round to round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto beacon = v1Beacon();
    beacon->setFault(c.fault);
    // The new device counts from its own start, so the phone's send serial for the MAC is set back
    // to go with it.
    manager->serialNumGenerator().resetSendSnWithMac(kSimV1Mac);
    Outcomes outcomes;
    const Bytes params = c.cmd == 7 ? Bytes{0x01, 0x01, 0x01, 0x01, 0, 0, 0, 0, 0} : channelParams(c.sub);
    // Command 7 takes a DP as its parameters and has no sub-command, so -1 is passed and the 0 in
    // its row is not used.
    manager->scheduleTask(v1Task(c.cmd, c.cmd == 7 ? -1 : c.sub, params, 3.0, c.timeout, outcomes));
    // Six seconds go past the longest time-out in the table, 5.0, so the silent device's task has
    // ended by then too. The reset row passes a time-out of 0 and must still end with the device's
    // answer.
    run(6.0);
    ASSERT_EQ(outcomes.count(), 1u);
    EXPECT_EQ(outcomes.first().success, c.success);
    EXPECT_EQ(outcomes.errorCode(), c.code);
    if (c.sub == 3 && c.success) { EXPECT_TRUE(beacon->wasReset()); }
    EXPECT_FALSE(manager->isSchedulingTasks());
  }
}

TEST_F(BeaconTaskQueueTest, ForgedAnswersFinishNothingAndMarkNothingOnline) {
  struct Case {
    const char* what;
    const char* deviceKey;  // the key the phone knows for the device
    bool cached;
  };
  const Case cases[] = {
      {"answer under another key", "OtherDeviceKey01", true},
      {"MAC of no known device", kSimV1Key, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cached) addV1Device("forged", kSimV1Mac, c.deviceKey);
    auto beacon = v1Beacon();
    Outcomes outcomes;
    // The phone sends under the key it knows; the device obeys only its own, so the test device speaks its
    // own key while the phone expects another.
    auto t = v1Task(3, 2, channelParams(2), 3.0, 5.0, outcomes, 0, kSimV1Mac, kSimV1Key);
    // In the first row the task carries the device's real key, so the device obeys and answers.
    // The phone's record holds OtherDeviceKey01, and the answer is checked against the record, so
    // it cannot be opened and the task is left to its 5 s time-out.
    manager->scheduleTask(t);
    run(6.0);
    ASSERT_EQ(outcomes.count(), 1u);
    EXPECT_EQ(outcomes.errorCode(), VanyxBeaconErrorResponseTimeout);
    EXPECT_FALSE(isOnline("forged"));
  }
}

TEST_F(BeaconTaskQueueTest, AReplayedVersion1AnswerFinishesNothing) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto beacon = v1Beacon();
  // The first ping has to succeed: it gives the device a genuine answer to repeat, and it makes
  // the manager remember that answer's serial.
  Outcomes first;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, first));
  run(1.0);
  ASSERT_EQ(first.count(), 1u);
  ASSERT_TRUE(first.first().success);
  // From here on the device repeats an earlier answer. It is under the right key, so only its
  // already heard serial gives it away, and the second task must run to its time-out.
  beacon->setFault(BeaconFault::replayAnswer);
  Outcomes second;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, second));
  run(6.0);
  ASSERT_EQ(second.count(), 1u);
  EXPECT_EQ(second.errorCode(), VanyxBeaconErrorResponseTimeout);
}

TEST_F(BeaconTaskQueueTest, QuickManagementPingAndResetAreAnsweredByTheDevice) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  auto record = cacheNodeRecord();
  auto beacon = quickBeacon();
  // Both codes go to the same device, so its lists of codes and serials grow over the two rounds
  // and are checked together after the loop.
  for (uint8_t code : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(code));
    Outcomes outcomes;
    Bytes plain(16, 0);
    // The first plain byte repeats the code given to the task. The device's answer starts with the
    // same code, seen below as the first two hex digits of the response string.
    plain[0] = code;
    manager->scheduleTask(quickTask(1, code, plain, 3.0, outcomes, record));
    run(1.0);
    ASSERT_EQ(outcomes.count(), 1u);
    EXPECT_TRUE(outcomes.first().success);
    ASSERT_TRUE(outcomes.first().response.is_string());
    EXPECT_EQ(outcomes.first().response.get<std::string>().substr(0, 2), code == 1 ? "01" : "02");
  }
  EXPECT_EQ(beacon->managementCodes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(beacon->phoneSerials(), (std::vector<uint16_t>{1, 2})) << "one node serial per start";
  EXPECT_TRUE(isOnline("qdev"));
}

TEST_F(BeaconTaskQueueTest, AQuickAnswerUnderAnotherKeyFinishesNothingAndMarksNothingOnline) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  auto record = cacheNodeRecord();
  auto beacon = quickBeacon();
  beacon->setFault(BeaconFault::wrongKey);
  Outcomes outcomes;
  Bytes plain(16, 0);
  plain[0] = 1;
  // The device still answers, but under another key. The error after 3.0 s must be the plain
  // time-out, so an answer that cannot be opened neither ends the task early nor changes the
  // reason it failed.
  manager->scheduleTask(quickTask(1, 1, plain, 3.0, outcomes, record));
  run(4.0);
  ASSERT_EQ(outcomes.count(), 1u);
  EXPECT_EQ(outcomes.errorCode(), VanyxBeaconErrorResponseTimeout);
  EXPECT_FALSE(isOnline("qdev"));
}

// The serials are 16 bits wide and compared round the wrap: from 65535 to 3 is four steps forward,
// while from 40000 to 39999 is one step back. An equal serial is refused as a repeat, and a large
// forward jump such as 100 to 60000 is accepted.
TEST_F(BeaconTaskQueueTest, TheReplayWindowAcceptsAWrappedCounterAndRefusesOlderSerials) {
  struct Case {
    uint64_t stored, next;
    bool accepted;
  };
  const Case cases[] = {{65535, 3, true}, {40000, 39999, false}, {500, 500, false}, {500, 501, true}, {100, 60000, true}};
  int node = 0;
  for (const auto& c : cases) {
    // A fresh node id for each row gives it an empty window, so the first serial is accepted and
    // no row depends on another.
    const std::string nodeId = "n" + std::to_string(node++);
    ASSERT_TRUE(manager->snValidateWithSn(c.stored, kSimHome, nodeId));
    EXPECT_EQ(manager->snValidateWithSn(c.next, kSimHome, nodeId), c.accepted) << c.stored << " then " << c.next;
  }
}

// Unlike the pairs in the test before, these are whole sequences: each step is judged against
// everything its node has heard so far, so the order of the steps is part of the case.
TEST_F(BeaconTaskQueueTest, TheReplayWindowKeepsOldSerialsRefusedAcrossTheWrapAndPerWholeHome) {
  struct Step {
    int64_t home;
    uint64_t sn;
    bool accepted;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  constexpr int64_t kHome = 5;
  // The value is 4294967301. Cut down to 32 bits it would be 5, the two homes would share one
  // counter, and the second home's serial 100 would be refused as a repeat.
  constexpr int64_t kOtherHome = (int64_t{1} << 32) + 5;  // the same low 32 bits
  // The distances sit close together on purpose. From 60000 to 4463 is 65536 - 60000 + 4463 =
  // 9,999 steps forward, yet the first row refuses it because 4463 was heard before. The third row
  // takes 4462, 9,998 steps forward, because that serial was never heard.
  const Case cases[] = {
      {"a serial heard before the stored one is no wrap", {{kHome, 4463, true}, {kHome, 60000, true}, {kHome, 4463, false}}},
      {"a wrap counts on a track of its own: the serials before it are still the device's next",
       {{kHome, 60000, true}, {kHome, 3, true}, {kHome, 60000, false}, {kHome, 60001, true}, {kHome, 3, false},
        {kHome, 4, true}}},
      {"a genuine wrap 9,998 past the wrap point", {{kHome, 10000, true}, {kHome, 60000, true}, {kHome, 4462, true}}},
      {"the whole home id keys the counter", {{kHome, 100, true}, {kOtherHome, 100, true}, {kOtherHome, 100, false},
                                              {kHome, 101, true}}},
  };
  int node = 0;
  for (const auto& c : cases) {
    // One node id for all steps of a row, so they build on the same history, and a new one for the
    // next row.
    const std::string nodeId = "w" + std::to_string(node++);
    for (const auto& step : c.steps) {
      EXPECT_EQ(manager->snValidateWithSn(step.sn, step.home, nodeId), step.accepted) << c.what << ": " << step.sn;
    }
  }
}

TEST_F(BeaconTaskQueueTest, AReportAskingForAnAnswerIsAcknowledgedEveryTimeAndUploadedOnce) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  // The seen-advert list holds a single entry, so one other report is enough to push the first one
  // out. With more room the recording would be dropped there and never reach the replay check this
  // test is about.
  receiver->setSeenAdvertLimit(1);
  auto beacon = quickBeacon();
  const Bytes report = {0x01, 0x11, 0x01, 0x01};
  beacon->report(11, report);
  run(1.0);
  // The device has opened and checked the acknowledgement itself, so this covers its key and
  // content and not just that something was sent.
  EXPECT_EQ(beacon->acknowledgementsChecked(), 1u) << "the device checked the phone's acknowledgement";
  ASSERT_EQ(upload->uploads().size(), 1u);
  EXPECT_EQ(upload->uploads()[0].devId, "qdev");
  EXPECT_TRUE(isOnline("qdev"));
  // Another report in between pushes the first out of the seen-advert list; then the recording comes back.
  beacon->report(10, {0x02, 0x11, 0x01, 0x00});
  run(1.0);
  // Sends the first recorded report again, byte for byte, so it carries the serial the manager has
  // already accepted.
  beacon->replay(0);
  run(1.0);
  EXPECT_EQ(beacon->acknowledgementsChecked(), 2u) << "a device that missed the acknowledgement sends again";
  // The count stays at 1 for two reasons: the report with code 10 arrived while no quick task was
  // running, and the recording has an old serial. The acknowledgement does not depend on the
  // upload and goes out again.
  EXPECT_EQ(upload->uploads().size(), 1u) << "the replayed report goes no further";
  run(6.0);  // the acknowledgement tasks end by their own time-out
  EXPECT_FALSE(manager->isSchedulingTasks());
}

// The report is sent twice, without and with a quick task running, and only the second may reach
// the upload.
TEST_F(BeaconTaskQueueTest, AutoReportsAreUploadedOnlyWhileAQuickTaskRuns) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  auto record = cacheNodeRecord();
  auto beacon = quickBeacon();
  beacon->report(10, {0x01, 0x11, 0x01, 0x01});
  run(1.0);
  EXPECT_TRUE(upload->uploads().empty()) << "no quick task: another phone is talking to the home";
  Outcomes outcomes;
  // A DP query that this device never answers keeps a quick task running.
  manager->scheduleTask(quickTask(3, 0, Bytes(16, 0), 5.0, outcomes, record));
  // Gives the task time to be started, so it holds the running slot when the next report arrives.
  run(0.5);
  beacon->report(10, {0x01, 0x11, 0x01, 0x00});
  run(1.0);
  ASSERT_EQ(upload->uploads().size(), 1u);
  // The last report byte tells the two apart: 0x01 was sent before the task and 0x00 during it.
  // The value 0x00 proves that the first report was dropped and not merely held back until a task
  // ran.
  EXPECT_EQ(upload->uploads()[0].data.at(3), 0x00);
}

TEST_F(BeaconTaskQueueTest, TwoBeaconsAnswerInTurnAndAnAcknowledgementGoesOutBesideTheRunningTask) {
  // The two version 1 devices have different keys, so each answer can only be opened with the
  // record belonging to its own MAC.
  addV1Device("v1a", "a1b2c3d4e5f6", kSimV1Key);
  addV1Device("v1b", "0a0b0c0d0e0f", "V1LocalKey000002");
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  auto a = v1Beacon("a1b2c3d4e5f6", kSimV1Key);
  auto b = v1Beacon("0a0b0c0d0e0f", "V1LocalKey000002");
  auto quick = quickBeacon();
  Outcomes first, second;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, first, 0, "a1b2c3d4e5f6", kSimV1Key));
  // Waits behind the first task. Both end within the one second below because the first device's
  // answer frees the slot long before its 5 s time-out.
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, second, 0, "0a0b0c0d0e0f", "V1LocalKey000002"));
  run(1.0);
  ASSERT_EQ(first.count(), 1u);
  ASSERT_EQ(second.count(), 1u);
  EXPECT_TRUE(first.first().success);
  EXPECT_TRUE(second.first().success);

  // A silent device keeps a task on the air; a report asking for an answer arrives meanwhile.
  b->setFault(BeaconFault::silence);
  Outcomes third;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, third, 0, "0a0b0c0d0e0f", "V1LocalKey000002"));
  run(0.5);
  // Forgets the adverts of the tasks so far, so that the count below covers only what follows the
  // report.
  air->clearTraffic();
  quick->report(11, {0x01, 0x11, 0x01, 0x01});
  run(1.0);
  EXPECT_EQ(quick->acknowledgementsChecked(), 1u);
  // The silent device's task is 1.5 s into its 5 s time-out and must still be the running one
  // after the acknowledgement has gone out.
  EXPECT_EQ(manager->runningTask() != nullptr, true) << "the acknowledgement never takes the running slot";
  size_t quickAdverts = 0;
  for (const auto& event : air->traffic()) {
    // A quick advert is told by its 13 service UUIDs; a version 1 command carries a single one.
    if (event.kind == AirEvent::Kind::phoneAdvertisingStarted && event.advertisement.serviceUuids.size() == 13) {
      ++quickAdverts;
    }
  }
  EXPECT_EQ(quickAdverts, 1u);
}

// ---- the queue itself: no device answers, time stands still unless moved ----

TEST_F(BeaconTaskQueueTest, WaitingTasksStartByPriorityThenCreationTime) {
  // One Outcomes serves all tasks here, since only the order of the queue is checked and no
  // completion is counted.
  Outcomes o;
  auto running = v1Task(3, 2, channelParams(2), 3.0, 5.0, o);
  // Scheduled first and never answered, this task holds the running slot, so all later ones stay
  // in the list where their order can be read.
  manager->scheduleTask(running);
  auto older = v1Task(3, 2, channelParams(2), 3.0, 5.0, o, 0, "000000000001");
  // Tells the creation times apart by 10 ms. The newer task is then scheduled before the older
  // one, so a queue that kept the order of scheduling would fail the check.
  clock.advanceSeconds(0.01);
  auto newer = v1Task(3, 2, channelParams(2), 3.0, 5.0, o, 0, "000000000002");
  auto urgent = v1Task(2, -1, std::string(32, 'a'), 3.0, 5.0, o, 2, "000000000003");
  manager->scheduleTask(newer);
  manager->scheduleTask(older);
  manager->scheduleTask(urgent);
  EXPECT_EQ(manager->runningTask(), running);
  EXPECT_EQ(manager->queuedTasks(), (std::vector<std::shared_ptr<VanyxBAdverstingTask>>{urgent, older, newer}));

  auto pairing = v1Task(3, 1, channelParams(1), 3.0, 5.0, o, 5, "000000000004");
  // With this flag the task is put at the end of the list without sorting, in spite of its
  // priority of 5.
  pairing->bActivingDevice = true;
  manager->scheduleTask(pairing);
  EXPECT_EQ(manager->queuedTasks().back(), pairing) << "a pairing task waits at the end until the next sort";
  auto later = v1Task(3, 2, channelParams(2), 3.0, 5.0, o, 0, "000000000005");
  // Scheduling an ordinary task sorts the whole list again. The pairing task then moves to the
  // front by its priority, and the new one, with priority 0, goes last.
  manager->scheduleTask(later);
  EXPECT_EQ(manager->queuedTasks().front(), pairing);
  EXPECT_EQ(manager->queuedTasks().back(), later);
}

TEST_F(BeaconTaskQueueTest, StopAndRemoveAnswersEachRemovedTaskOnceWithCancelled) {
  struct Case {
    const char* what;
    std::function<void(VanyxBPeripheralManager&)> remove;
    size_t cancelled;  // of: running (cmd 3, mac 1), waiting cmd 3 mac 1, cmd 3 mac 1, cmd 7 mac 1
    size_t leftWaiting;
  };
  // By command and MAC, the running task and just one of the two waiting matches are cancelled: 2
  // cancelled and 2 left waiting make up all four, so nothing has taken the running slot yet. By
  // command alone, all three tasks of command 3 go and command 7 stays. In the last row nothing
  // matches, so one task keeps running and three wait.
  const Case cases[] = {
      {"by command and MAC", [](auto& m) { m.stopAndRemoveTaskByCommandType(3, "00:00:00:00:00:01"); }, 2, 2},
      {"by command", [](auto& m) { m.stopAndRemoveTaskByCommandType(3); }, 3, 1},
      {"by a quick command nobody waits for", [](auto& m) { m.stopAndRemoveTaskByActivation(false, "0001", 5, "0105"); }, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Outcomes>> outcomes;
    auto task = [&](uint8_t cmd) {
      outcomes.push_back(std::make_unique<Outcomes>());
      return v1Task(cmd, 2, channelParams(2), 3.0, 5.0, *outcomes.back(), 0, "000000000001");
    };
    // The first of the four takes the running slot and the other three wait, which is the starting
    // point the expected numbers count from.
    for (uint8_t cmd : {3, 3, 3, 7}) manager->scheduleTask(task(cmd));
    c.remove(*manager);
    // Completions may still be waiting on the main queue, so it is drained before they are
    // counted.
    testbed::drainMainQueue();
    size_t cancelled = 0;
    for (auto& o : outcomes) {
      EXPECT_LE(o->count(), 1u);
      if (o->count() == 1 && o->errorCode() == VanyxBeaconErrorTaskCancelled) ++cancelled;
    }
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(manager->queuedTasks().size(), c.leftWaiting);
    // Ends whatever the case left behind. The manager must be empty for the next round, and the
    // Outcomes the tasks report to are destroyed at the end of this one.
    manager->stopAndRemoveTaskByCommandType(3);
    manager->stopAndRemoveTaskByCommandType(7);
    testbed::drainMainQueue();
    for (auto& o : outcomes) EXPECT_EQ(o->count(), 1u) << "every task completes once";
  }
}

TEST_F(BeaconTaskQueueTest, BluetoothOffPastTwoSecondsFailsTheRunningAndTheWaitingTasks) {
  // Both tasks below get a time-out of 30 s, so nothing but the power loss can end them within the
  // 2.5 s of the test.
  Outcomes running, waiting;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 30.0, running));
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 30.0, waiting, 0, "000000000001"));
  air->setPhoneState(BleManagerState::poweredOff);
  run(1.5);
  EXPECT_EQ(running.count(), 0u);
  // The phone has now been off for 2.5 s, and the limit of two seconds fell between the two
  // checks.
  run(1.0);
  ASSERT_EQ(running.count(), 1u);
  ASSERT_EQ(waiting.count(), 1u);
  EXPECT_EQ(running.errorCode(), VanyxBeaconErrorBlePoweredOffDuringTask);
  EXPECT_EQ(waiting.errorCode(), VanyxBeaconErrorBlePoweredOffDuringTask);
  EXPECT_FALSE(manager->isSchedulingTasks());
  EXPECT_FALSE(manager->hasTasksInQueue());
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
}

TEST_F(BeaconTaskQueueTest, BluetoothBackWithinTwoSecondsRestartsTheRunningTaskAndKeepsTheList) {
  Outcomes running, waiting;
  auto task = v1Task(3, 2, channelParams(2), 3.0, 30.0, running);
  manager->scheduleTask(task);
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 30.0, waiting, 0, "000000000001"));
  // Kept from before the power loss, because the restart writes a new serial into the same task
  // object.
  const uint32_t firstSn = task->sn;
  air->setPhoneState(BleManagerState::poweredOff);
  run(1.0);
  air->setPhoneState(BleManagerState::poweredOn);
  // Ends 2.5 s after the power went off. A power-off timer still active after Bluetooth came back
  // would have failed both tasks at 2 s.
  run(1.5);
  EXPECT_EQ(running.count(), 0u);
  EXPECT_EQ(manager->runningTask(), task);
  EXPECT_GT(task->sn, firstSn) << "started again with a new serial";
  EXPECT_EQ(manager->queuedTasks().size(), 1u);
}

}  // namespace
}  // namespace vanyx::beacontest
