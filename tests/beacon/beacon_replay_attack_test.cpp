// What an attacker within radio range does, without any key, against simulated beacons on the virtual air
// (manual clock): a quick beacon's recorded frames played back under a rewritten clear serial, the frame's
// CRC-8 fixed up (it has no initial or final XOR, so it is linear: the fix is the CRC of the difference); a
// forged jump of the serial; a quick beacon paired again that counts from 1; and a version 1 device's
// recorded answer played back to finish a later task.
#include "beacon/beacon_air_fixture.h"
#include "beacon/command/beacon_frame_utils.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::beacontest {
namespace {

namespace sim = testbed::beaconsim;
using testbed::BeaconFault;
using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;

// The recorded 26-byte frame with another serial in its clear bytes 5-6, its CRC made right again: the CRC
// covers the header (ttl bits left out), bytes 1 to 8 and the ciphertext, 25 bytes in all.
Bytes withSerial(Bytes frame, uint16_t serial) {
  Bytes difference(25, 0);
  difference[5] = static_cast<uint8_t>(frame[5] ^ (serial >> 8));
  difference[6] = static_cast<uint8_t>(frame[6] ^ (serial & 0xFF));
  frame[5] = static_cast<uint8_t>(serial >> 8);
  frame[6] = static_cast<uint8_t>(serial & 0xFF);
  frame[25] ^= sim::crc8(difference);
  return frame;
}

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
  // The serials of the reports that reached the cloud.
  std::vector<uint64_t> uploadedSerials() {
    std::vector<uint64_t> serials;
    for (const auto& u : upload->uploads()) serials.push_back(u.sn);
    return serials;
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
    playBack(withSerial(opened, serial));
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
  playBack(withSerial(beacon->sentFrame(0), 1019 + 30'000));
  const size_t afterJump = upload->uploads().size();
  EXPECT_LE(afterJump, 21u);
  for (uint8_t value = 0; value < 3; ++value) {
    beacon->report(11, {0x03, 0x11, value});
    run(0.5);
  }
  EXPECT_EQ(upload->uploads().size(), afterJump + 3) << "the device's next reports after the jump";
  EXPECT_LT(uploadedSerials().back(), 1100u);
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
  struct Row {
    const char* what;
    uint8_t sub;
  };
  // Each task is answered once; then the device stays silent and the attacker plays its answer back.
  const Row rows[] = {{"reset", 3}, {"ping", 2}, {"activation success", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    beacon->setFault(BeaconFault::none);
    Outcomes answered;
    manager->scheduleTask(v1Task(3, row.sub, channelParams(row.sub), 3.0, 5.0, answered));
    run(6.0);
    ASSERT_EQ(answered.count(), 1u);
    ASSERT_TRUE(answered.first().success);
    const Bytes recorded = beacon->sentAnswer(beacon->answersSent() - 1);
    // Junk from a MAC nobody owns pushes the answer out of the seen-advert list.
    BleAdvertisementData junk;
    junk.manufacturerData = Bytes{0x07, 0xD0, 0x04, 0x0b, 0xad, 0xba, 0xdb, 0xad, 0x00, 0, 0, 0, 9,
                                  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    attacker->advertise(junk);
    run(0.5);
    VanyxBeaconOnlineStatus::sharedInstance().updateAllBeaconOnlineStatus(false);
    beacon->setFault(BeaconFault::silence);  // gone, or never told
    Outcomes replayed;
    manager->scheduleTask(v1Task(3, row.sub, channelParams(row.sub), 3.0, 5.0, replayed));
    run(0.5);
    BleAdvertisementData playedBack;
    playedBack.manufacturerData = recorded;
    attacker->advertise(playedBack);
    run(6.0);
    ASSERT_EQ(replayed.count(), 1u);
    EXPECT_FALSE(replayed.first().success) << "a recorded answer finished the task";
    EXPECT_EQ(replayed.errorCode(), VanyxBeaconErrorResponseTimeout);
    EXPECT_FALSE(isOnline("v1dev")) << "a recorded answer marked the device online";
  }
}

// After a restart (a new receiver or manager over the same settings store) a window still refuses what it
// refused before; the first serial heard is no longer new by default.
TEST_F(BeaconReplayAttackTest, ReplayWindowsOutliveARestart) {
  addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
  cacheNodeRecord();
  auto beacon = quickBeacon(500);
  beacon->report(11, {0x01, 0x11, 0x01});
  run(0.5);
  ASSERT_EQ(upload->uploads().size(), 1u);
  const Bytes recorded = beacon->sentFrame(0);
  // A clean stop, then a new road over the same store.
  receiver->removeDelegate(manager.get());
  manager->flushKeptWindows();
  manager.reset();
  manager = VanyxBPeripheralManager::create();
  manager->setNodeSnConfig(config);
  manager->setCloudUpload(upload);
  receiver->addDelegate(manager);
  playBack(recorded);
  EXPECT_EQ(upload->uploads().size(), 1u) << "the recorded report, heard first after the restart";
  beacon->report(11, {0x01, 0x11, 0x00});
  run(0.5);
  EXPECT_EQ(upload->uploads().size(), 2u) << "the device's next report";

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

}  // namespace
}  // namespace vanyx::beacontest
