// The beacon advertising road on the virtual air under the manual clock: the peripheral manager, the
// receiver and the scanner as the beacon manager wires them (or the shared beacon manager itself), a
// recording upload sink, and the device list the lookups search.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/command/b_adv_quick_command.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/peripheral_manager/b_adversting_task.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "beacon/public/smart_beacon_manager.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "beacon/scanner/b_adversting_scanner.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/ble/settle.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::beacontest {

// Every result a task's handlers got.
struct Outcomes {
  struct One {
    bool success;
    Value response;
    std::optional<VanyxError> error;
  };
  std::mutex mutex;
  std::vector<One> calls;
  VanyxBTaskHandler handler() {
    return [this](bool success, const Value& response, const std::optional<VanyxError>& error) {
      std::lock_guard lock(mutex);
      calls.push_back({success, response, error});
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  One first() {
    std::lock_guard lock(mutex);
    return calls.at(0);
  }
  int64_t errorCode() {
    std::lock_guard lock(mutex);
    return calls.empty() || !calls[0].error ? 0 : calls[0].error->code;
  }
};

class RecordingUpload : public VanyxBQuickBeaconUploadSink {
 public:
  struct Upload {
    Bytes data;
    std::string devId;
    uint64_t sn;
  };
  void uploadQucikBeaconDpData(const Bytes& dpData, const std::string& deviceId, uint64_t sn) override {
    std::lock_guard lock(mutex_);
    uploads_.push_back({dpData, deviceId, sn});
  }
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  std::mutex mutex_;
  std::vector<Upload> uploads_;
};

// The beacon manager's part: every advert the scanner passes on goes to the receiver.
class ScanToReceiver : public VanyxBAdverstingScannerProtocol {
 public:
  explicit ScanToReceiver(std::shared_ptr<VanyxBAdverstingReceiver> receiver) : receiver_(std::move(receiver)) {}
  void scannerDidDiscoverAdvertisementData(VanyxBAdverstingScanner&, const BleAdvertisementData& advert, int) override {
    receiver_->didReceivedAdverstingData(advert);
  }

 private:
  std::shared_ptr<VanyxBAdverstingReceiver> receiver_;
};

inline constexpr int64_t kSimHome = 7;
inline constexpr const char* kSimV1Mac = "a1b2c3d4e5f6";
inline constexpr const char* kSimV1Key = "V1LocalKey000001";
inline constexpr const char* kSimQuickNode = "0105";
inline constexpr const char* kSimQuickKey = "QkLocalKey000001";
inline constexpr const char* kSimHomeBeaconKey = "00112233445566778899aabbccddeeff";
inline constexpr const char* kSimPhoneNode = "12";

class BeaconAirTest : public ::testing::Test {
 protected:
  // `managerRoad`: the shared beacon manager builds and wires the road instead of the fixture.
  explicit BeaconAirTest(bool managerRoad = false) : managerRoad_(managerRoad) {
    VanyxSDKPaths::setDataDirectory(data_.path());
    AppLifecycle::shared().resetForTesting();
    installBleRadio(air);
    VanyxSmartPeripheralAdvertisingManager::sharedInstance().resetForTesting();
    vanyxbSetDeviceListProvider([this] {
      std::lock_guard lock(devicesMutex_);
      return devices_;
    });
    VanyxBeaconOnlineStatus::sharedInstance().updateAllBeaconOnlineStatus(false);
    if (managerRoad_) {
      // The records' online answers and DP updates follow the device model's rules, as after start-up.
      registerDeviceModelModule();
      startSharedManager();
      EXPECT_TRUE(scanner->isScanning());
      return;
    }
    manager = VanyxBPeripheralManager::create();
    receiver = VanyxBAdverstingReceiver::create();
    receiver->addDelegate(manager);
    scanner = VanyxBAdverstingScanner::create();
    forward = std::make_shared<ScanToReceiver>(receiver);
    scanner->setDelegate(forward);
    config = VanyxBNodeSnConfig::create();
    manager->setNodeSnConfig(config);
    upload = std::make_shared<RecordingUpload>();
    manager->setCloudUpload(upload);
    // The managers report their first state once the radio answers; a report before "powered on" arms the
    // manager's 2 s state check, which must be behind us before a test times anything, and a scan asked for
    // before the central is on would not start.
    run(2.1);
    scanner->startScanning();
    settle();
    EXPECT_TRUE(scanner->isScanning());
  }
  // A new shared beacon manager (the road it builds), scanning once its radio answered.
  void startSharedManager() {
    VanyxSmartBeaconManager::resetForTesting();
    beacon = VanyxSmartBeaconManager::sharedInstance();
    manager = beacon->peripheralManager();
    receiver = beacon->advReceiver();
    scanner = beacon->scanner();
    config = beacon->nodeSnConfig();
    run(2.1);
    scanner->startScanning();
    settle();
  }
  ~BeaconAirTest() override {
    settle();
    scanner->stopScanning();
    settle();
    if (managerRoad_) {
      beacon.reset();
      VanyxSmartBeaconManager::resetForTesting();
    }
    vanyxbSetDeviceListProvider({});
    VanyxSmartPeripheralAdvertisingManager::sharedInstance().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
  }

  void settle() { testbed::settleAir(*air); }
  // Time passes in steps, the air settling after each.
  void run(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.1) {
      clock.advanceSeconds(0.1);
      settle();
    }
  }

  std::shared_ptr<VanyxSmartDeviceModel> addV1Device(const std::string& devId, const std::string& mac,
                                                     const std::string& key) {
    auto device = std::make_shared<VanyxSmartDeviceModel>();
    device->setDevId(devId);
    device->setMac(mac);
    device->setLocalKey(key);
    device->setHomeId(kSimHome);
    std::lock_guard lock(devicesMutex_);
    devices_.push_back(device);
    return device;
  }
  std::shared_ptr<VanyxSmartDeviceModel> addQuickDevice(const std::string& devId, const std::string& node,
                                                        const std::string& key) {
    auto device = std::make_shared<VanyxSmartDeviceModel>();
    device->setDevId(devId);
    device->setLocalKey(key);
    device->setHomeId(kSimHome);
    device->setMeta(Value{{"beaconData", Value{{"beaconVer", "2"}, {"beaconNodeId", node}}.dump()}});
    std::lock_guard lock(devicesMutex_);
    devices_.push_back(device);
    return device;
  }
  // The phone's node record of the home, cached as if it came from the cloud.
  std::shared_ptr<VanyxBNodeSnModel> cacheNodeRecord(uint64_t sn = 0) {
    auto record = std::make_shared<VanyxBNodeSnModel>();
    record->homeId = kSimHome;
    record->meshId = "bm7";
    record->nodeId = kSimPhoneNode;
    record->beaconKey = kSimHomeBeaconKey;
    record->setSn(sn);
    config->saveCacheWithNodeSnModel(record);
    return record;
  }

  // A version 1 task to the device, its handler recording into `outcomes`.
  std::shared_ptr<VanyxBAdverstingTask> v1Task(uint8_t cmd, int64_t sub, VanyxBTaskParams params, double adv,
                                               double timeout, Outcomes& outcomes, int64_t priority = 0,
                                               const std::string& mac = kSimV1Mac, const std::string& key = kSimV1Key) {
    auto task = VanyxBAdverstingTask::taskWithCmd(cmd, sub, mac, "v1dev", std::move(params), adv, timeout, key, priority);
    task->addTaskAdverstingCallbackHandler(outcomes.handler());
    return task;
  }
  static Bytes channelParams(uint8_t sub) {
    Bytes params(9, 0);
    params[0] = sub;
    return params;
  }
  std::shared_ptr<VanyxBAdverstingTask> quickTask(uint8_t sub, uint8_t manage, const Bytes& plain, double timeout,
                                                  Outcomes& outcomes, const std::shared_ptr<VanyxBNodeSnModel>& record) {
    auto command = std::make_shared<VanyxBAdvQuickCommand>(false, "0001", sub, "0012", kSimQuickNode);
    command->sub_cmd_manage = manage;
    command->beaconKey = kSimHomeBeaconKey;
    command->fillWithEncryptPlainPayload(plain, kSimQuickKey);
    auto task = VanyxBAdverstingTask::taskWithQuickCmd(command, "qdev", 3.0, timeout, 0, false);
    task->snModel = record;
    task->addTaskAdverstingCallbackHandler(outcomes.handler());
    return task;
  }
  static bool isOnline(const std::string& devId) {
    const Value list = VanyxBeaconOnlineStatus::sharedInstance().beaconList();
    auto it = list.find(devId);
    return it != list.end() && it->value("isOnline", false);
  }

  // At the real time from the start: the suites that start the SDK before the air have its first cloud
  // calls out, stamped and checked on this clock, and a step of the wall clock under them made the cloud
  // refuse them as out of time.
  ManualClock clock{std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now())};
  testbed::TempDir data_{"vanyx-beaconair"};
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<VanyxBPeripheralManager> manager;
  std::shared_ptr<VanyxBAdverstingReceiver> receiver;
  std::shared_ptr<VanyxBAdverstingScanner> scanner;
  std::shared_ptr<ScanToReceiver> forward;
  std::shared_ptr<VanyxBNodeSnConfig> config;
  std::shared_ptr<RecordingUpload> upload;
  std::shared_ptr<VanyxSmartBeaconManager> beacon;  // the manager's road only

 private:
  bool managerRoad_ = false;
  std::mutex devicesMutex_;
  VanyxBDeviceList devices_;
};

}  // namespace vanyx::beacontest
