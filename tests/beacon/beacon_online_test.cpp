// The beacon online table refreshed on demand by the beacon manager, on the virtual air under the manual
// clock: the single check by ping (and the virtual device), the list check merged over 0.5 s, quick beacons
// pinged one by one or after one broadcast, the version 1 broadcast and its addressing device, and the two
// queries.
#include "beacon/beacon_operations_fixture.h"

#include <fmt/format.h>

namespace vanyx::beacontest {
namespace {

using testbed::BeaconFault;
using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;

constexpr uint64_t kOnlineBeaconCapability = uint64_t{1} << 21;

// What a check with a result answered.
struct CheckAnswers {
  std::mutex mutex;
  std::vector<bool> online;
  VanyxSmartBeaconManager::Result handler() {
    return [this](bool ok, const Value&, const std::optional<VanyxError>&) {
      std::lock_guard lock(mutex);
      online.push_back(ok);
    };
  }
  std::vector<bool> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return online;
  }
};

class BeaconOnlineTest : public BeaconOperationsTest {
 protected:
  BeaconOnlineTest() : BeaconOperationsTest(true) { cacheNodeRecord(); }

  static void makeBeacon(const std::shared_ptr<VanyxSmartDeviceModel>& d) {
    d->setDeviceType(kVanyxDeviceTypeBeacon);
    d->setCapability(kOnlineBeaconCapability);
  }
  // Quick beacon i (1-based): node 02ii, its own key and MAC; `count` of them, cached and on the air.
  void addQuickBeacons(int count) {
    for (int i = 1; i <= count; ++i) {
      const std::string node = fmt::format("02{:02x}", i);
      const std::string key = fmt::format("QkOnlineKey{:05d}", i);
      const std::string mac = fmt::format("c0ffee0002{:02x}", i);
      auto record = cachedQuick("q" + std::to_string(i), node, key, mac);
      makeBeacon(record);
      quickRecords.push_back(record);
      quickBeacons.push_back(SimulatedQuickBeacon::create(*air, {node, key, kSimHomeBeaconKey, 1, mac}));
    }
  }
  std::shared_ptr<VanyxSmartDeviceModel> addV1(const std::string& devId, const std::string& mac, const std::string& key) {
    auto record = cachedV1(devId, mac, key);
    makeBeacon(record);
    return record;
  }
  // How many quick beacons heard a management command (a silent one counts nothing).
  size_t pingedQuick() {
    size_t n = 0;
    for (auto& b : quickBeacons) n += b->managementCodes().empty() ? 0 : 1;
    return n;
  }
  static bool hasEntry(const std::string& devId) { return VanyxBeaconOnlineStatus::sharedInstance().beaconList().contains(devId); }

  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> quickRecords;
  std::vector<std::shared_ptr<SimulatedQuickBeacon>> quickBeacons;
};

TEST_F(BeaconOnlineTest, TheSingleCheckPingsTheDeviceAndRecordsItsAnswer) {
  addQuickBeacons(2);
  auto v1 = addV1("v1a", "A1:B2:C3:D4:E5:F6", kSimV1Key);
  auto simV1 = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  quickBeacons[1]->setFault(BeaconFault::silence);

  beacon->checkOnlineStateForDevice(v1);
  beacon->connectBeaconWithDeviceId(std::string("q1"));
  run(3.5);
  EXPECT_TRUE(isOnline("v1a"));
  EXPECT_TRUE(isOnline("q1"));

  CheckAnswers silent;
  beacon->checkOnlineStateForDevice(quickRecords[1], silent.handler());
  run(3.5);
  EXPECT_EQ(silent.take(), std::vector<bool>{false}) << "the ping's time-out, answered once";
  EXPECT_TRUE(hasEntry("q2"));
  EXPECT_FALSE(isOnline("q2"));

  // A virtual device is online without any ping, and the check with a result says so at once.
  auto virtualDevice = std::make_shared<VanyxSmartDeviceModel>();
  virtualDevice->setDevId("virt");
  virtualDevice->setIsVirtualDevice(true);
  makeBeacon(virtualDevice);
  cache(virtualDevice);
  CheckAnswers virt;
  beacon->checkOnlineStateForDevice(virtualDevice, virt.handler());
  EXPECT_EQ(virt.take(), std::vector<bool>{true});
  EXPECT_TRUE(isOnline("virt"));

  // A device of another type, or none, is left alone.
  auto other = addV1("plain", "0a:0b:0c:0d:0e:0f", kSimV1KeyB);
  other->setDeviceType(1);
  CheckAnswers none;
  beacon->checkOnlineStateForDevice(other, none.handler());
  beacon->checkOnlineStateForDevice(nullptr);
  run(3.5);
  EXPECT_TRUE(none.take().empty());
  EXPECT_TRUE(nothingScheduled());
  EXPECT_FALSE(hasEntry("plain"));
}

TEST_F(BeaconOnlineTest, ListChecksWithinHalfASecondRunOnceWithTheLastList) {
  addQuickBeacons(3);
  beacon->checkAllBeaconDeviceOnlineState({quickRecords[0]});
  run(0.3);
  beacon->checkAllBeaconDeviceOnlineState({quickRecords[1], quickRecords[2]});
  run(0.3);
  EXPECT_EQ(pingedQuick(), 0u) << "0.5 s after the second call";
  run(3.0);
  EXPECT_TRUE(quickBeacons[0]->managementCodes().empty()) << "the first list never ran";
  EXPECT_EQ(pingedQuick(), 2u);
  EXPECT_TRUE(isOnline("q2") && isOnline("q3"));

  // Devices already online send nothing.
  const auto before = quickBeacons[1]->managementCodes().size();
  beacon->checkAllBeaconDeviceOnlineState({quickRecords[1], quickRecords[2]});
  run(3.0);
  EXPECT_EQ(quickBeacons[1]->managementCodes().size(), before);
  EXPECT_TRUE(nothingScheduled());
}

TEST_F(BeaconOnlineTest, SevenOfflineQuickBeaconsArePingedOneAfterAnother) {
  addQuickBeacons(7);
  quickBeacons[2]->setFault(BeaconFault::silence);
  beacon->checkAllBeaconDeviceOnlineState(quickRecords);
  run(1.5);
  // The third device does not answer: the walk waits for its ping to end before the fourth.
  EXPECT_FALSE(quickBeacons[0]->managementCodes().empty());
  EXPECT_FALSE(quickBeacons[1]->managementCodes().empty());
  for (size_t i = 3; i < 7; ++i) EXPECT_TRUE(quickBeacons[i]->managementCodes().empty()) << i;
  run(6.0);
  EXPECT_EQ(pingedQuick(), 6u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(isOnline(quickRecords[i]->devId()), i != 2) << i;
  for (auto& b : quickBeacons) EXPECT_LE(b->managementCodes().size(), 1u) << "one ping each";
}

TEST_F(BeaconOnlineTest, EightOfflineQuickBeaconsGetOneBroadcastThenOnlyTheSilentOnesAreAskedAgain) {
  addQuickBeacons(8);
  quickBeacons[5]->setFault(BeaconFault::silence);
  beacon->checkAllBeaconDeviceOnlineState(quickRecords);
  run(1.0);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(quickBeacons[i]->managementCodes().size(), i == 5 ? 0u : 1u) << i;
  const size_t heardBefore = quickBeacons[5]->phoneSerials().size();
  run(12.0);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(quickBeacons[i]->managementCodes().size(), i == 5 ? 0u : 1u) << "no second ping to " << i;
    EXPECT_EQ(isOnline(quickRecords[i]->devId()), i != 5) << i;
  }
  EXPECT_GT(quickBeacons[5]->phoneSerials().size(), heardBefore) << "the silent one was pinged on its own";
  EXPECT_TRUE(hasEntry(quickRecords[5]->devId()));
}

TEST_F(BeaconOnlineTest, BothGenerationsEndTheWalkAndTheAnsweringAddressingDeviceStaysOnline) {
  addQuickBeacons(2);
  auto v1 = addV1("v1a", "A1:B2:C3:D4:E5:F6", kSimV1Key);
  auto simV1 = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
  Results key;
  manager->sendBeaconKey(std::string(kSimHomeBeaconKey), "v1a", key.handler());
  run(6.0);
  ASSERT_TRUE(key.count() == 1 && key.first().success);
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId("v1a", false);

  // One quick beacon and one version 1 device found: the walk ends at the next beacon device.
  beacon->checkAllBeaconDeviceOnlineState({quickRecords[0], v1, quickRecords[1]});
  run(8.0);
  EXPECT_EQ(simV1->broadcastPings(), 1u);
  EXPECT_FALSE(quickBeacons[0]->managementCodes().empty());
  EXPECT_TRUE(quickBeacons[1]->managementCodes().empty()) << "after the walk's end";
  EXPECT_TRUE(isOnline("v1a")) << "it answered the broadcast, whose time-out does not make it offline";

  simV1->setFault(BeaconFault::silence);
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId("v1a", false);
  beacon->checkAllBeaconDeviceOnlineState({v1});
  run(8.0);
  EXPECT_TRUE(hasEntry("v1a"));
  EXPECT_FALSE(isOnline("v1a"));
}

TEST_F(BeaconOnlineTest, TheQueriesReadTheRecordsOfTheirType) {
  addQuickBeacons(1);
  quickRecords[0]->setUuid("quuid");
  VanyxBeaconOnlineStatus::sharedInstance().updateBeaconOnlineStatusWithDevId("q1", true);
  EXPECT_TRUE(beacon->deviceStatueWithUUID(std::string("quuid")));
  EXPECT_FALSE(beacon->deviceStatueWithUUID(std::nullopt));
  quickRecords[0]->setDeviceType(1);
  EXPECT_FALSE(beacon->deviceStatueWithUUID(std::string("quuid"))) << "another type is never beacon-online";
}

}  // namespace
}  // namespace vanyx::beacontest
