// What an attacker within radio range does, without any key, against simulated beacons on the virtual air
// (manual clock): a quick beacon's recorded frames played back under a rewritten clear serial, the frame's
// CRC-8 fixed up (it has no initial or final XOR, so it is linear: the fix is the CRC of the difference); a
// forged jump of the serial; a quick beacon paired again that counts from 1; and a version 1 device's
// recorded answer played back to finish a later task. Beside them the device's own gaps (reports it sent
// unheard), and clean restarts of the road between what was played and what the device says next.
#include "beacon/beacon_air_fixture.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/receiver/b_window_tag.h"
#include "foundation/kept_marks.h"
#include "platform/system/keychain.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::beacontest {
namespace {

namespace sim = testbed::beaconsim;
using testbed::BeaconFault;
using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;

BleAdvertisementData quickAdvert(const Bytes& frame) {
  BleAdvertisementData advert;
  for (size_t i = 0; i < 13; ++i) {
    advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(frame[2 * i + 1] << 8 | frame[2 * i])));
  }
  return advert;
}

class BeaconReplayAttackTest : public BeaconAirTest {
 protected:
  std::shared_ptr<SimulatedQuickBeacon> quickBeacon(uint16_t firstSn = 1) {
    SimulatedQuickBeacon::Config config{kSimQuickNode, kSimQuickKey, kSimHomeBeaconKey};
    config.firstSn = firstSn;
    return SimulatedQuickBeacon::create(*air, config);
  }
  void playBack(const Bytes& frame) {
    attacker->advertise(quickAdvert(frame));
    run(0.5);
  }
  // Twenty reports of different content (`subCmd` 10: reports that ask for no acknowledgement).
  void reportTwenty(SimulatedQuickBeacon& beacon, uint8_t subCmd = 11) {
    for (uint8_t value = 0; value < 20; ++value) {
      beacon.report(subCmd, {0x02, 0x21, value});
      run(0.5);
    }
  }
  // The serials of the reports that reached the cloud.
  std::vector<uint64_t> uploadedSerials() {
    std::vector<uint64_t> serials;
    for (const auto& u : upload->uploads()) serials.push_back(u.sn);
    return serials;
  }

  // The quick device "qdev" of the home, its record cached, counting from serial 500.
  std::shared_ptr<SimulatedQuickBeacon> pairedQuickBeacon() {
    addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
    cacheNodeRecord();
    return quickBeacon(500);
  }
  // A clean stop of the manager: its kept windows written, then gone.
  void stopManager() {
    receiver->removeDelegate(manager.get());
    manager->flushKeptWindows();
    manager.reset();
  }
  // A new manager wired as before, reading the data folder's kept windows; the receiver is wired to it.
  void startManager() {
    manager = VanyxBPeripheralManager::create();
    manager->setNodeSnConfig(config);
    manager->setCloudUpload(upload);
    receiver->addDelegate(manager);
  }
  // After a restart of the manager, with one report uploaded before it: a recording of that report, heard
  // first, is refused (its window outlived the restart), and the device's next report is taken.
  void expectTheRecordingRefusedAndTheNextReportTaken(SimulatedQuickBeacon& beacon, const Bytes& recorded) {
    playBack(recorded);
    EXPECT_EQ(upload->uploads().size(), 1u) << "the recorded report, heard first after the restart";
    beacon.report(11, {0x01, 0x11, 0x00});
    run(0.5);
    EXPECT_EQ(upload->uploads().size(), 2u) << "the device's next report";
  }
  // A clean stop of the road (its kept windows written), then a new receiver and manager on the same data
  // folder, wired as before.
  void restartRoad() {
    settle();
    receiver->removeAllDelegates();
    receiver->flushKeptWindows();
    manager->flushKeptWindows();
    receiver = VanyxBAdverstingReceiver::create();
    startManager();
    forward = std::make_shared<ScanToReceiver>(receiver);
    scanner->setDelegate(forward);
    run(2.1);
  }
  void playBackV1(const Bytes& manufacturerData) {
    BleAdvertisementData advert;
    advert.manufacturerData = manufacturerData;
    attacker->advertise(advert);
    run(0.5);
  }

  // The version 1 tasks that the device's answer finishes (channel sub-commands).
  static constexpr std::pair<const char*, uint8_t> kAnsweredTasks[] = {
      {"reset", 3}, {"ping", 2}, {"activation success", 1}};
  // The device answers the task once; `between` runs; then, the device silent (gone, or never told), the
  // attacker plays the answer back to the same task asked again: it must time out and mark nothing online.
  void answerThenPlayBack(SimulatedV1Beacon& beacon, uint8_t sub, const std::function<void()>& between) {
    beacon.setFault(BeaconFault::none);
    Outcomes answered;
    manager->scheduleTask(v1Task(3, sub, channelParams(sub), 3.0, 5.0, answered));
    run(6.0);
    ASSERT_EQ(answered.count(), 1u);
    ASSERT_TRUE(answered.first().success);
    const Bytes recorded = beacon.sentAnswer(beacon.answersSent() - 1);
    between();
    VanyxBeaconOnlineStatus::sharedInstance().updateAllBeaconOnlineStatus(false);
    beacon.setFault(BeaconFault::silence);
    Outcomes replayed;
    manager->scheduleTask(v1Task(3, sub, channelParams(sub), 3.0, 5.0, replayed));
    run(0.5);
    playBackV1(recorded);
    run(6.0);
    ASSERT_EQ(replayed.count(), 1u);
    EXPECT_FALSE(replayed.first().success) << "a recorded answer finished the task";
    EXPECT_EQ(replayed.errorCode(), VanyxBeaconErrorResponseTimeout);
    EXPECT_FALSE(isOnline("v1dev")) << "a recorded answer marked the device online";
  }

  std::shared_ptr<testbed::SimulatedBlePeripheral> attacker = testbed::SimulatedBlePeripheral::create(*air);
};

TEST_F(BeaconReplayAttackTest, ARecordedQuickReportUnderARewrittenSerialIsNotUploadedAgain) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  auto beacon = quickBeacon();
  beacon->report(11, {0x01, 0x11, 0x01});  // serial 1: the door opened
  run(0.5);
  beacon->report(11, {0x01, 0x11, 0x00});  // serial 2: it closed
  run(0.5);
  ASSERT_EQ(uploadedSerials(), (std::vector<uint64_t>{1, 2}));
  const Bytes opened = beacon->sentFrame(0);
  // Each rewritten copy passes the frame CRC and decrypts under the home key: only the serial rules.
  for (uint16_t serial : {uint16_t{5}, uint16_t{40}, uint16_t{30'002}}) {
    playBack(sim::withSerial(opened, serial));
    EXPECT_EQ(uploadedSerials().size(), 2u) << "the recording as serial " << serial;
  }
  // The device's own next reports still count.
  beacon->report(11, {0x01, 0x11, 0x01});
  run(0.5);
  beacon->report(11, {0x01, 0x11, 0x00});
  run(0.5);
  EXPECT_EQ(uploadedSerials().size(), 4u);
}

TEST_F(BeaconReplayAttackTest, AForgedSerialJumpLocksOutNoneOfTheDevicesOwnReports) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  auto beacon = quickBeacon(1000);
  // Reports of other content than the device's last few: a recording from long ago.
  for (uint8_t value = 0; value < 20; ++value) {
    beacon->report(11, {0x02, 0x21, value});
    run(0.5);
  }
  ASSERT_EQ(upload->uploads().size(), 20u);
  playBack(sim::withSerial(beacon->sentFrame(0), 1019 + 30'000));
  const size_t afterJump = upload->uploads().size();
  EXPECT_LE(afterJump, 21u);
  for (uint8_t value = 0; value < 3; ++value) {
    beacon->report(11, {0x03, 0x11, value});
    run(0.5);
  }
  EXPECT_EQ(upload->uploads().size(), afterJump + 3) << "the device's next reports after the jump";
  EXPECT_LT(uploadedSerials().back(), 1100u);
}

TEST_F(BeaconReplayAttackTest, ADoorSensorThatMissedAReportHasEveryLaterReportUploaded) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  auto beacon = quickBeacon();
  // Open and closed in turn; report 3 goes unheard (out of range, a scan gap).
  std::vector<uint64_t> heard;
  for (uint16_t sn = 1; sn <= 26; ++sn) {
    if (sn == 3) continue;
    heard.push_back(sn);
    beacon->report(11, {0x01, 0x11, static_cast<uint8_t>(sn % 2)}, sn);
    run(0.5);
  }
  EXPECT_EQ(uploadedSerials(), heard) << "25 reports heard, each uploaded once";
}

TEST_F(BeaconReplayAttackTest, TheAcknowledgementOfAForgedJumpCostsTheDeviceNoSerial) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  auto beacon = quickBeacon(1000);
  reportTwenty(*beacon);
  // A report recorded long ago, its first byte a management code, as a jump far ahead.
  playBack(sim::withSerial(beacon->sentFrame(0), 1019 + 20'000));
  for (uint8_t value = 0; value < 3; ++value) {
    beacon->report(11, {0x03, 0x11, value});
    run(0.5);
  }
  const auto serials = uploadedSerials();
  ASSERT_GE(serials.size(), 3u);
  EXPECT_EQ(std::vector<uint64_t>(serials.end() - 3, serials.end()), (std::vector<uint64_t>{1020, 1021, 1022}))
      << "the device's next reports, under its next serials";
  EXPECT_TRUE(beacon->managementCodes().empty()) << "the device was sent a command it obeyed";
}

// The acknowledgement is a command carrying the report's payload, which the device obeys unless it is the
// report it awaits an answer for. Each row plays a device's reports (their first byte a management code, 2:
// reset) and then frames the phone takes; none may reach the device as a command.
TEST_F(BeaconReplayAttackTest, NoAcknowledgementIsACommandTheDeviceObeys) {
  cacheNodeRecord();
  struct Row {
    const char* what;
    const char* node;
    std::function<void(SimulatedQuickBeacon& beacon)> play;
    std::vector<uint64_t> uploaded;  // the serials uploaded after the device's twenty reports (1000-1019)
  };
  const Row rows[] = {
      {"a recording of its report before last under its next serial", "0301",
       [&](SimulatedQuickBeacon& beacon) { playBack(sim::withSerial(beacon.sentFrame(18), 1020)); }, {1020}},
      {"a held report confirmed by the device's next one", "0302",
       [&](SimulatedQuickBeacon& beacon) {
         // Two reports unheard; the next repeats a recent payload and waits for the one after it.
         for (uint16_t sn = 1022; sn <= 1023; ++sn) {
           beacon.report(11, {0x02, 0x21, static_cast<uint8_t>(sn - 1022 + 10)}, sn);
           run(0.5);
         }
       },
       {1022, 1023}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    addQuickDevice(std::string("q") + row.node, row.node, kSimQuickKey);
    SimulatedQuickBeacon::Config beaconConfig{row.node, kSimQuickKey, kSimHomeBeaconKey};
    beaconConfig.firstSn = 1000;
    auto beacon = SimulatedQuickBeacon::create(*air, beaconConfig);
    reportTwenty(*beacon);
    const size_t before = upload->uploads().size();
    const size_t checked = beacon->acknowledgementsChecked();
    ASSERT_EQ(checked, 20u);
    row.play(*beacon);
    run(6.0);
    std::vector<uint64_t> uploaded;
    for (size_t i = before; i < upload->uploads().size(); ++i) uploaded.push_back(upload->uploads()[i].sn);
    EXPECT_EQ(uploaded, row.uploaded);
    EXPECT_TRUE(beacon->managementCodes().empty()) << "the device obeyed an acknowledgement as a command";
  }
}

// A report held for its confirmation outlives a clean restart: the device's next report uploads both.
TEST_F(BeaconReplayAttackTest, AHeldReportOutlivesARestart) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  auto beacon = quickBeacon();
  for (uint16_t sn = 1; sn <= 5; ++sn) {
    beacon->report(11, {0x01, 0x11, static_cast<uint8_t>(sn % 2)}, sn);
    run(0.5);
  }
  // Reports 6 and 7 unheard; 8 repeats a recent state and waits.
  beacon->report(11, {0x01, 0x11, 0x00}, 8);
  run(0.5);
  ASSERT_EQ(uploadedSerials(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  restartRoad();
  beacon->report(11, {0x01, 0x11, 0x01}, 9);
  run(0.5);
  EXPECT_EQ(uploadedSerials(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 8, 9}));
  EXPECT_EQ(upload->uploads().back().data.at(2), 0x01);
  EXPECT_EQ(upload->uploads()[5].data.at(2), 0x00);
}

// Each row plays its frames to a device of its own, stops the road cleanly and starts a new one on the same
// data folder; the device's next reports must each be uploaded at once.
TEST_F(BeaconReplayAttackTest, NoForgedTrackKeptAcrossARestartLocksTheDeviceOut) {
  cacheNodeRecord();
  struct Row {
    const char* what;
    const char* node;
    uint16_t firstSn;
    // Before the restart: the device's reports and the attacker's frames.
    std::function<void(SimulatedQuickBeacon& beacon)> before;
    // After it: a device paired again under this local key, counting from 1 (none: the same device).
    const char* newKey;
  };
  const Row rows[] = {
      {"two forged jumps with no genuine frame between", "0201", 1000,
       [&](SimulatedQuickBeacon& beacon) {
         // Recordings older than the device's last sixteen payloads: a jump, sixteen copies on it, a jump.
         // Reports that ask for no acknowledgement: the device says nothing in between.
         reportTwenty(beacon, 10);
         playBack(sim::withSerial(beacon.sentFrame(0), 21'000));
         for (uint16_t sn = 21'001; sn <= 21'016; ++sn) playBack(sim::withSerial(beacon.sentFrame(sn - 21'000), sn));
         playBack(sim::withSerial(beacon.sentFrame(18), 41'000));
       },
       nullptr},
      {"the device's own jump took the place of a forged one", "0202", 2000,
       [&](SimulatedQuickBeacon& beacon) {
         reportTwenty(beacon);
         playBack(sim::withSerial(beacon.sentFrame(0), 32'000));
         // A hundred reports unheard, then two heard: the first is held until the second confirms it.
         for (uint16_t sn = 2120; sn <= 2121; ++sn) {
           beacon.report(11, {0x01, 0x11, static_cast<uint8_t>(sn % 2)}, sn);
           run(0.5);
         }
       },
       nullptr},
      {"paired again under a new key", "0203", 30'000,
       [&](SimulatedQuickBeacon& beacon) {
         beacon.report(11, {0x01, 0x11, 0x01});
         run(0.5);
       },
       "QkLocalKey000002"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto device = addQuickDevice(std::string("q") + row.node, row.node, kSimQuickKey);
    SimulatedQuickBeacon::Config beaconConfig{row.node, kSimQuickKey, kSimHomeBeaconKey};
    beaconConfig.firstSn = row.firstSn;
    auto beacon = SimulatedQuickBeacon::create(*air, beaconConfig);
    row.before(*beacon);
    restartRoad();
    uint16_t next = static_cast<uint16_t>(beacon->sentFrame(beacon->framesSent() - 1)[5] << 8 |
                                          beacon->sentFrame(beacon->framesSent() - 1)[6]) + 1;
    if (row.newKey) {
      device->setLocalKey(row.newKey);
      beacon.reset();
      beacon = SimulatedQuickBeacon::create(*air, {row.node, row.newKey, kSimHomeBeaconKey});
      next = 1;
    }
    for (uint16_t sn = next; sn < next + 3; ++sn) {
      const size_t before = upload->uploads().size();
      beacon->report(11, {0x04, 0x11, static_cast<uint8_t>(sn)}, sn);
      run(0.5);
      EXPECT_EQ(upload->uploads().size(), before + 1) << "the device's report " << sn << " after the restart";
    }
  }
}

TEST_F(BeaconReplayAttackTest, AQuickBeaconPairedAgainCountsFromOneAfresh) {
  auto device = addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  {
    auto before = quickBeacon(30'000);
    before->report(11, {0x01, 0x11, 0x01});
    run(0.5);
  }
  ASSERT_EQ(uploadedSerials(), (std::vector<uint64_t>{30'000}));
  // Paired again under the same node id: a new local key for the device, and its counter starts at 1.
  device->setLocalKey("QkLocalKey000002");
  auto after = SimulatedQuickBeacon::create(*air, {kSimQuickNode, "QkLocalKey000002", kSimHomeBeaconKey});
  for (uint8_t value = 0; value < 3; ++value) {
    after->report(11, {0x01, 0x11, value});
    run(0.5);
  }
  EXPECT_EQ(uploadedSerials(), (std::vector<uint64_t>{30'000, 1, 2, 3}));
}

TEST_F(BeaconReplayAttackTest, ARecordedVersion1AnswerFinishesNoLaterTaskAndMarksNothingOnline) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  receiver->setSeenAdvertLimit(1);
  auto beacon = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  for (const auto& [what, sub] : kAnsweredTasks) {
    SCOPED_TRACE(what);
    answerThenPlayBack(*beacon, sub, [&] {
      // Junk from a MAC nobody owns pushes the answer out of the seen-advert list.
      BleAdvertisementData junk;
      junk.manufacturerData = Bytes{0x07, 0xD0, 0x04, 0x0b, 0xad, 0xba, 0xdb, 0xad, 0x00, 0, 0, 0, 9,
                                    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      attacker->advertise(junk);
      run(0.5);
    });
  }
}

TEST_F(BeaconReplayAttackTest, RecordedVersion1AnswersFinishNoTaskAfterARestart) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto beacon = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  for (const auto& [what, sub] : kAnsweredTasks) {
    SCOPED_TRACE(what);
    answerThenPlayBack(*beacon, sub, [&] { restartRoad(); });
  }
  // The device's own next answer still finishes a task.
  beacon->setFault(BeaconFault::none);
  Outcomes answered;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, answered));
  run(6.0);
  ASSERT_EQ(answered.count(), 1u);
  EXPECT_TRUE(answered.first().success);
  EXPECT_TRUE(isOnline("v1dev"));
}

// Recordings older than the receiver's memory of the device's last answers: one played with no task
// running must not lower the serial the next task counts from, or another then finishes it.
TEST_F(BeaconReplayAttackTest, AnOlderVersion1AnswerLeavesTheNextTasksFloorWhereItWas) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  receiver->setSeenAdvertLimit(1);
  auto beacon = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  for (int i = 0; i < 40; ++i) {
    beacon->sendAnswer(VanyxBAdvFrameCommandChannelResponse, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    run(0.2);
  }
  beacon->setFault(BeaconFault::silence);
  playBackV1(beacon->sentAnswer(0));
  Outcomes pinged;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, pinged));
  run(0.5);
  playBackV1(beacon->sentAnswer(1));
  run(6.0);
  ASSERT_EQ(pinged.count(), 1u);
  EXPECT_FALSE(pinged.first().success) << "a recording older than the last answer finished the task";
}

TEST_F(BeaconReplayAttackTest, AVersion1DevicePairedAgainAfterARestartCountsAfresh) {
  auto device = addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  {
    auto before = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
    for (uint8_t value = 0; value < 10; ++value) {
      before->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x01, value});
      run(0.5);
    }
  }
  restartRoad();
  struct Heard : VanyxBAdverstingReceiverProtocol {
    void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) override { ++reports; }
    std::atomic<int> reports{0};
  };
  auto heard = std::make_shared<Heard>();
  receiver->addDelegate(heard);
  // Paired again: a new local key, and its counter starts low again.
  device->setLocalKey("V1LocalKey000002");
  auto after = SimulatedV1Beacon::create(*air, {kSimV1Mac, "V1LocalKey000002"});
  for (uint8_t value = 0; value < 2; ++value) {
    after->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x01, value});
    run(0.5);
  }
  EXPECT_EQ(heard->reports.load(), 2) << "the reports under the new key";
}

// After a restart (a new receiver or manager over the same settings store) a window still refuses what it
// refused before; the first serial heard is no longer new by default.
TEST_F(BeaconReplayAttackTest, ReplayWindowsOutliveARestart) {
  auto beacon = pairedQuickBeacon();
  beacon->report(11, {0x01, 0x11, 0x01});
  run(0.5);
  ASSERT_EQ(upload->uploads().size(), 1u);
  const Bytes recorded = beacon->sentFrame(0);
  // A clean stop, then a new road over the same store.
  stopManager();
  startManager();
  expectTheRecordingRefusedAndTheNextReportTaken(*beacon, recorded);

  // The same for the serial alone, and for the version 1 report windows of the receiver.
  for (uint64_t sn : {uint64_t{40'000}, uint64_t{40'001}}) {
    auto before = VanyxBPeripheralManager::create();
    EXPECT_TRUE(before->snValidateWithSn(sn, kSimHome, "0777"));
    before->flushKeptWindows();
  }
  auto after = VanyxBPeripheralManager::create();
  EXPECT_FALSE(after->snValidateWithSn(40'001, kSimHome, "0777"));
  EXPECT_FALSE(after->snValidateWithSn(39'990, kSimHome, "0777"));
  EXPECT_TRUE(after->snValidateWithSn(40'002, kSimHome, "0777"));
}

TEST_F(BeaconReplayAttackTest, Version1ReportWindowsOutliveARestart) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto beacon = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  std::vector<Bytes> recorded;
  for (uint8_t value = 0; value < 2; ++value) {
    beacon->sendAnswer(6, {0x01, 0x01, 0x01, value});
    run(0.5);
    recorded.push_back(beacon->sentAnswer(beacon->answersSent() - 1));
  }
  struct Heard : VanyxBAdverstingReceiverProtocol {
    void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) override { ++reports; }
    std::atomic<int> reports{0};
  };
  auto heard = std::make_shared<Heard>();
  // A clean stop of the receiver, then a new one over the same store: the recordings count no more.
  receiver->flushKeptWindows();
  auto restarted = VanyxBAdverstingReceiver::create();
  restarted->addDelegate(heard);
  for (const auto& data : recorded) {
    BleAdvertisementData advert;
    advert.manufacturerData = data;
    restarted->didReceivedAdverstingData(advert);
  }
  run(0.5);
  EXPECT_EQ(heard->reports.load(), 0) << "a report recorded before the restart";
  beacon->sendAnswer(6, {0x01, 0x01, 0x01, 0x02});
  run(0.5);
  BleAdvertisementData next;
  next.manufacturerData = beacon->sentAnswer(beacon->answersSent() - 1);
  restarted->didReceivedAdverstingData(next);
  run(0.5);
  EXPECT_EQ(heard->reports.load(), 1) << "the device's next report";
}


// What a device's version 1 reports reach the receiver with.
struct HeardReports : VanyxBAdverstingReceiverProtocol {
  void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes&, const VanyxBFramePtr&) override { ++reports; }
  std::atomic<int> reports{0};
};

// An answer the phone never heard (out of hearing, recorded by someone in range) sits below the device's
// next report; after a restart only the report's kept mark says the device gave it.
TEST_F(BeaconReplayAttackTest, AnUnheardVersion1AnswerBelowAKeptReportFinishesNoTaskAfterARestart) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  auto heard = std::make_shared<HeardReports>();
  receiver->addDelegate(heard);
  auto beacon = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  scanner->stopScanning();
  settle();
  beacon->sendAnswer(VanyxBAdvFrameCommandChannelResponse, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  run(0.5);
  const Bytes recorded = beacon->sentAnswer(beacon->answersSent() - 1);
  beacon->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x01, 0x01});
  scanner->startScanning();
  run(0.5);
  ASSERT_EQ(heard->reports.load(), 1) << "the report the phone heard";
  restartRoad();
  VanyxBeaconOnlineStatus::sharedInstance().updateAllBeaconOnlineStatus(false);
  beacon->setFault(BeaconFault::silence);
  Outcomes pinged;
  manager->scheduleTask(v1Task(3, 2, channelParams(2), 3.0, 5.0, pinged));
  run(0.5);
  playBackV1(recorded);
  run(6.0);
  ASSERT_EQ(pinged.count(), 1u);
  EXPECT_FALSE(pinged.first().success) << "an answer older than the kept report finished the task";
  EXPECT_FALSE(isOnline("v1dev"));
}

// The version 1 marks across each kind of restart, each row on a data folder of its own: the reports heard
// before it stay refused, and the device's own reports count again at once after a clean stop, after at
// most the marks' step after a crash.
TEST_F(BeaconReplayAttackTest, Version1MarksOutliveEveryKindOfRestart) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  struct Row {
    const char* what;
    const char* folder;  // below the test's data folder; made before the first write unless `noFolder`
    bool noFolder;
    bool crash;
    uint64_t mayRefuse;  // the device's own next reports that may be refused once
  };
  const Row rows[] = {
      {"no data folder at all before the first write", "absent/below", true, false, 0},
      {"a clean stop", "clean", false, false, 0},
      {"a crash", "crash", false, true, VanyxBAdverstingReceiver::kKeptWindowsStep},
  };
  // The rows' receivers alone hear the device.
  scanner->stopScanning();
  settle();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::filesystem::path folder = data_.path() / row.folder;
    if (!row.noFolder) std::filesystem::create_directories(folder);
    VanyxSDKPaths::setDataDirectory(folder);
    auto beacon = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
    auto before = VanyxBAdverstingReceiver::create();
    auto heardBefore = std::make_shared<HeardReports>();
    before->addDelegate(heardBefore);
    std::vector<Bytes> recorded;
    auto hear = [&](VanyxBAdverstingReceiver& r, const Bytes& data) {
      BleAdvertisementData advert;
      advert.manufacturerData = data;
      r.didReceivedAdverstingData(advert);
      run(0.2);
    };
    for (uint8_t value = 0; value < 3; ++value) {
      beacon->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x01, value});
      recorded.push_back(beacon->sentAnswer(beacon->answersSent() - 1));
      hear(*before, recorded.back());
    }
    ASSERT_EQ(heardBefore->reports.load(), 3);
    if (row.crash) {
      before->crashKeptWindowsForTesting();
    } else {
      before->flushKeptWindows();
    }
    before.reset();
    auto after = VanyxBAdverstingReceiver::create();
    auto heard = std::make_shared<HeardReports>();
    after->addDelegate(heard);
    for (const auto& data : recorded) hear(*after, data);
    EXPECT_EQ(heard->reports.load(), 0) << "reports recorded before the restart";
    uint64_t refused = 0;
    for (uint8_t value = 0; heard->reports.load() == 0 && refused <= row.mayRefuse; ++value) {
      beacon->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x02, value});
      hear(*after, beacon->sentAnswer(beacon->answersSent() - 1));
      if (heard->reports.load() == 0) ++refused;
    }
    EXPECT_LE(refused, row.mayRefuse) << "the device's own reports refused after the restart";
    for (uint8_t value = 0; value < 3; ++value) {
      beacon->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x03, value});
      hear(*after, beacon->sentAnswer(beacon->answersSent() - 1));
    }
    EXPECT_EQ(heard->reports.load(), 4) << "every later report of the device";
    after->flushKeptWindows();
  }
  VanyxSDKPaths::setDataDirectory(data_.path());
}

// A window kept by an earlier build carries std::hash of its key as its tag: it is read as this pairing's,
// and written again under the stable tag, which the next build reads whatever its standard library.
TEST_F(BeaconReplayAttackTest, WindowsKeptUnderAnEarlierBuildsTagAreReadAndKeptUnderTheStableOne) {
  addV1Device("v1dev", kSimV1Mac, kSimV1Key);
  const std::string keptKey = std::string("r/") + kSimV1Mac;
  auto keeper = [] {
    return std::make_unique<VanyxKeptMarks>(
        std::string(VanyxBAdverstingReceiver::kKeptWindowsRecordKey),
        std::string(VanyxBAdverstingReceiver::kKeptWindowsPurpose),
        VanyxKeychain::shared()->secret(VanyxBAdverstingReceiver::kKeptWindowsSecretName),
        VanyxBAdverstingReceiver::kKeptWindowsStep);
  };
  struct Row {
    const char* what;
    uint64_t tag;
    bool kept;  // the recording stays refused
  };
  const Row rows[] = {
      {"the stable tag of the key", vanyxbStableDigest(kSimV1Key), true},
      {"an earlier build's tag of the key", std::hash<std::string_view>{}(kSimV1Key), true},
      {"the stable tag of another key", vanyxbStableDigest("V1LocalKey000002"), false},
  };
  // The rows' receivers alone hear the device.
  scanner->stopScanning();
  settle();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto beacon = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
    beacon->sendAnswer(VanyxBAdvFrameCommandDpReport, {0x01, 0x01, 0x01, 0x01});
    const Bytes recorded = beacon->sentAnswer(0);
    {
      // What the earlier process left: the report's serial, under the row's tag.
      auto earlier = keeper();
      earlier->forgetAll();
      earlier->note(keptKey, 101);
      earlier->setExtra(keptKey, Value(row.tag));
      earlier->flush();
    }
    auto restarted = VanyxBAdverstingReceiver::create();
    auto heard = std::make_shared<HeardReports>();
    restarted->addDelegate(heard);
    BleAdvertisementData advert;
    advert.manufacturerData = recorded;
    restarted->didReceivedAdverstingData(advert);
    run(0.2);
    EXPECT_EQ(heard->reports.load(), row.kept ? 0 : 1) << "the recording";
    restarted->flushKeptWindows();
    restarted.reset();
    EXPECT_EQ(keeper()->keptExtra(keptKey), Value(vanyxbStableDigest(kSimV1Key))) << "the tag kept now";
  }
}

TEST_F(BeaconReplayAttackTest, AQuickWindowKeptUnderAnEarlierBuildsTagIsReadAndKeptUnderTheStableOne) {
  auto beacon = pairedQuickBeacon();
  beacon->report(11, {0x01, 0x11, 0x01});
  run(0.5);
  ASSERT_EQ(upload->uploads().size(), 1u);
  const Bytes recorded = beacon->sentFrame(0);
  const std::string pairingKey = std::to_string(kSimHome) + "-" + kSimQuickNode;
  const std::string pairing = std::string("qdev/") + kSimQuickKey + "/" + kSimHomeBeaconKey;
  auto keeper = [] {
    return std::make_unique<VanyxKeptMarks>(
        std::string(VanyxBPeripheralManager::kKeptWindowsRecordKey),
        std::string(VanyxBPeripheralManager::kKeptWindowsPurpose),
        VanyxKeychain::shared()->secret(VanyxBPeripheralManager::kKeptWindowsSecretName),
        VanyxBPeripheralManager::kKeptWindowsStep);
  };
  stopManager();
  {
    auto earlier = keeper();
    ASSERT_EQ(earlier->keptExtra("q/" + pairingKey + "/pairing"), Value(vanyxbStableDigest(pairing)));
    earlier->setExtra("q/" + pairingKey + "/pairing", Value(uint64_t{std::hash<std::string_view>{}(pairing)}));
    earlier->flush();
  }
  startManager();
  expectTheRecordingRefusedAndTheNextReportTaken(*beacon, recorded);
  stopManager();
  EXPECT_EQ(keeper()->keptExtra("q/" + pairingKey + "/pairing"), Value(vanyxbStableDigest(pairing)));
}

}  // namespace
}  // namespace vanyx::beacontest
