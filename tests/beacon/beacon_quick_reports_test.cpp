// The acknowledgement of a quick beacon's reports, what its window keeps and what that costs the disk, against
// a simulated quick beacon
// on the virtual air (manual clock) that obeys every command it hears, acknowledgements among them: one whose
// payload is not the report it awaits it obeys as a command. The attacker within radio range holds no key:
// it plays the device's recorded frames back under a rewritten clear serial, the frame's CRC-8 fixed up.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "beacon/beacon_air_fixture.h"
#include "foundation/file_durability.h"
#include "foundation/kept_marks.h"
#include "platform/system/keychain.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::beacontest {
namespace {

namespace sim = testbed::beaconsim;
using testbed::SimulatedQuickBeacon;

class BeaconQuickReportsTest : public BeaconAirTest {
 protected:
  void playBack(const Bytes& frame) {
    BleAdvertisementData advert;
    for (size_t i = 0; i < 13; ++i) {
      advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(frame[2 * i + 1] << 8 | frame[2 * i])));
    }
    attacker->advertise(advert);
    run(0.5);
  }
  // The quick device "qdev" in the home and the device cache, on the air, counting from serial 1000.
  std::shared_ptr<SimulatedQuickBeacon> quickDeviceFrom1000() {
    addQuickDevice("qdev", kSimQuickNode, kSimQuickKey);
    cacheNodeRecord();
    SimulatedQuickBeacon::Config beaconConfig{kSimQuickNode, kSimQuickKey, kSimHomeBeaconKey};
    beaconConfig.firstSn = 1000;
    return SimulatedQuickBeacon::create(*air, beaconConfig);
  }
  std::vector<uint64_t> uploadedSerialsFrom(size_t first) {
    std::vector<uint64_t> serials;
    const auto uploads = upload->uploads();
    for (size_t i = first; i < uploads.size(); ++i) serials.push_back(uploads[i].sn);
    return serials;
  }

  // A clean stop of the manager (its kept windows written), then a new one on the same data folder.
  void restartManager() {
    receiver->removeDelegate(manager.get());
    manager->flushKeptWindows();
    manager.reset();
    manager = VanyxBPeripheralManager::create();
    manager->setNodeSnConfig(config);
    manager->setCloudUpload(upload);
    receiver->addDelegate(manager);
  }

  // Twenty reports of the device from serial 1000, then a run of a hundred copies (each a recording of one
  // of its last sixteen, under the serial after the last one: 1020 to 1119), then (after a restart of the
  // manager, when asked) the device's next 120 reports, each with a payload of its own. Answers how many of
  // those were lost (not uploaded exactly once, in order).
  size_t devicesReportsLostAfterARunOfCopies(bool restart) {
    auto beacon = quickDeviceFrom1000();
    for (uint8_t value = 0; value < 20; ++value) {
      beacon->report(11, {0x01, 0x11, value});
      run(0.5);
    }
    constexpr uint16_t kCopies = 100;
    for (uint16_t i = 1; i <= kCopies; ++i) playBack(sim::withSerial(beacon->sentFrame(5 + (i - 1) % 15), 1019 + i));
    const size_t afterCopies = upload->uploads().size();
    EXPECT_EQ(afterCopies, 20u + kCopies) << "each copy is taken as the device's next report";
    if (restart) {
      restartManager();
    } else {
      // A copy played again under its serial is that copy: not uploaded again.
      playBack(sim::withSerial(beacon->sentFrame(5 + 49 % 15), 1019 + 50));
      EXPECT_EQ(upload->uploads().size(), afterCopies) << "a copy under its own serial, uploaded again";
    }
    constexpr uint8_t kReports = 120;
    std::vector<uint64_t> expected;
    size_t acknowledged = 20;
    for (uint8_t value = 0; value < kReports; ++value) {
      beacon->report(11, {0x03, 0x11, value});
      run(0.5);
      const Bytes sent = beacon->sentFrame(beacon->framesSent() - 1);
      expected.push_back(static_cast<uint64_t>(sent[5] << 8 | sent[6]));
      // Held under the serials the copies took, none is acknowledged: confirmed later, it is no longer the
      // device's last. The ones after them are steps of the track again, each acknowledged.
      if (expected.back() > 1019 + kCopies) ++acknowledged;
      EXPECT_EQ(beacon->acknowledgementsChecked(), acknowledged) << "serial " << expected.back();
    }
    EXPECT_GE(acknowledged, 20u + kReports - kCopies - 1) << "the device's reports lay under the copies' serials";
    EXPECT_EQ(beacon->managementCodes().size(), 0u) << "the device obeyed an acknowledgement as a command";
    const auto uploaded = uploadedSerialsFrom(afterCopies);
    size_t lost = 0;
    for (uint64_t sn : expected) lost += std::count(uploaded.begin(), uploaded.end(), sn) == 1 ? 0 : 1;
    EXPECT_EQ(uploaded, expected);
    std::printf("the device's reports lost after a run of %u copies%s: %zu of %zu\n", kCopies,
                restart ? " and a restart" : "", lost, expected.size());
    return lost;
  }

  std::shared_ptr<testbed::SimulatedBlePeripheral> attacker = testbed::SimulatedBlePeripheral::create(*air);
};

// A run of copies moves the track the device counts on, each copy a step of one as the device's own next
// report is; the device's reports under the serials the copies took carry payloads none of the copies did,
// so each is held (as from the serial before it) and confirmed by the next, none refused: not one lost, also
// when the manager restarts between the copies and the device's reports (the copies' serials are kept).
TEST_F(BeaconQuickReportsTest, ARunOfCopiesCostsTheDeviceNoReport) {
  EXPECT_EQ(devicesReportsLostAfterARunOfCopies(false), 0u);
}
TEST_F(BeaconQuickReportsTest, ARunOfCopiesCostsTheDeviceNoReportAcrossARestart) {
  EXPECT_EQ(devicesReportsLostAfterARunOfCopies(true), 0u);
}

// A recording older than the device's last sixteen payloads, given a serial far ahead, opens a track of its
// own; the recording of a report whose payload begins with a management code (2: reset), given the serial
// after it, is a step of that track. It is uploaded (nothing tells it from the device after a gap), but
// never acknowledged: the device, which awaits the answer to its own last report, would obey it.
TEST_F(BeaconQuickReportsTest, AStepOfATrackARecordingOpenedIsNeverAnsweredToTheDevice) {
  auto beacon = quickDeviceFrom1000();
  for (uint8_t value = 0; value < 20; ++value) {
    beacon->report(11, {0x02, 0x21, value});
    run(0.5);
  }
  ASSERT_EQ(beacon->acknowledgementsChecked(), 20u) << "the device's own reports are each acknowledged";
  const size_t before = upload->uploads().size();
  playBack(sim::withSerial(beacon->sentFrame(0), 1019 + 501));
  playBack(sim::withSerial(beacon->sentFrame(1), 1019 + 502));
  run(6.0);
  EXPECT_EQ(beacon->managementCodes().size(), 0u) << "the device obeyed an acknowledgement as a command";
  for (uint8_t value = 0; value < 3; ++value) {
    beacon->report(11, {0x03, 0x11, value});
    run(0.5);
  }
  EXPECT_EQ(uploadedSerialsFrom(before), (std::vector<uint64_t>{1520, 1521, 1020, 1021, 1022}));
  EXPECT_EQ(beacon->acknowledgementsChecked(), 23u) << "the device's next reports, acknowledged";
  EXPECT_EQ(beacon->managementCodes().size(), 0u);
}

// Two tracks that meet count on as one, and the one that went leaves no mark on disk: kept, it would come
// back after a restart and refuse what lies just behind where it stood.
TEST_F(BeaconQuickReportsTest, ATrackThatWentLeavesNoKeptMark) {
  // 1002 opens a track of its own ahead of 1000; the device's 1001 and 1002 then step onto it.
  for (uint64_t sn : {1000, 1002, 1001, 1002}) EXPECT_TRUE(manager->snValidateWithSn(sn, kSimHome, "0777")) << sn;
  receiver->removeDelegate(manager.get());
  manager->flushKeptWindows();
  manager.reset();
  VanyxKeptMarks kept(std::string(VanyxBPeripheralManager::kKeptWindowsRecordKey),
                      std::string(VanyxBPeripheralManager::kKeptWindowsPurpose),
                      VanyxKeychain::shared()->secret(VanyxBPeripheralManager::kKeptWindowsSecretName),
                      VanyxBPeripheralManager::kKeptWindowsStep);
  const std::string key = "q/" + std::to_string(kSimHome) + "-0777#";
  EXPECT_EQ(kept.keptMark(key + "0"), 1002u);
  EXPECT_FALSE(kept.keptMark(key + "1").has_value()) << "the track that went was kept";
}

// A flood of doubtful frames 50 ms apart, each held in place of the oldest far from every track: the held
// frames are kept for a restart, within the marks' write slice, not with a write to the disk per frame.
TEST_F(BeaconQuickReportsTest, AFloodOfHeldFramesCostsTheDiskAWritePerSliceNotPerFrame) {
  auto beacon = quickDeviceFrom1000();
  beacon->report(11, {0x01, 0x11, 0x01});
  run(0.5);
  const Bytes recent = beacon->sentFrame(0);
  std::atomic<size_t> flushes{0};
  vanyxsdk_setFileWritesWaitForDisk(true);
  vanyxsdk_setDiskFlushHookForTesting([&] { ++flushes; });
  constexpr int kFrames = 200;
  constexpr double kApart = 0.05;  // 200 frames, ten seconds
  for (int i = 0; i < kFrames; ++i) {
    BleAdvertisementData advert;
    const Bytes frame = sim::withSerial(recent, static_cast<uint16_t>(30'000 + 2 * i));
    for (size_t b = 0; b < 13; ++b) {
      advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(frame[2 * b + 1] << 8 | frame[2 * b])));
    }
    attacker->advertise(advert);
    run(kApart);
  }
  settle();
  vanyxsdk_setDiskFlushHookForTesting({});
  vanyxsdk_setFileWritesWaitForDisk(false);
  // Forty slices: a write and its flushes in each, a fold of the log now and then (a write per frame made
  // 222 flushes).
  EXPECT_LT(flushes.load(), static_cast<size_t>(kFrames / 2)) << "a held frame cost a write of its own";
  EXPECT_EQ(upload->uploads().size(), 1u) << "a recording of the device's last report";
}

}  // namespace
}  // namespace vanyx::beacontest
