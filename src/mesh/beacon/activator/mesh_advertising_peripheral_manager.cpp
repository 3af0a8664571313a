/*
 * Sends waiting mesh devices their activation or recovery data and listens for their encrypted
 * answers. A 300 ms timer walks the waiting list through changeTask, which advertises a device's
 * own package or, when it has an extra package, writes that to a connected relay. Scanning
 * supplies the relay candidates, unprovisioned devices tried in the order found, and also brings
 * answers, as relay notifications do; both end in handleAnswerFrame. Timers and radio callbacks
 * are given the main queue and the shared state has no lock here, so calls from outside belong on
 * that queue too.
 */
#include "mesh/beacon/activator/mesh_advertising_peripheral_manager.h"

#include <algorithm>
#include <cctype>

#include <openssl/crypto.h>

#include "ble/platform/ble_peripheral.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "mesh/beacon/service/mesh_beacon_packages.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/mesh_beacon_crc8.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx {
namespace {

constexpr std::string_view kApmLog = kVanyxSmartBLEMeshKitLogModule;
constexpr const char* kApmTaskKey = "task";
constexpr const char* kApmConnectKey = "connect";
constexpr auto kApmRotation = std::chrono::milliseconds(300);
constexpr auto kApmConnectTimeout = std::chrono::seconds(10);
// Alone in the list, a device gets about 20 turns in this time, at 0, 300 and so on up to 5700 ms;
// with others waiting the turns are shared out.
constexpr int64_t kApmDeviceLimitMs = 6000;
// Only the first 20 waiting devices take turns; one at position 21 moves up when an earlier one is
// removed.
constexpr int64_t kApmRotationWidth = 20;

bool apmContains(const std::vector<std::string>& list, const std::string& mac) {
  return std::find(list.begin(), list.end(), mac) != list.end();
}

std::string apmLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The 16-bit form's text ("fd50") or the full text, lower case, for matching the relay service.
std::string apmServiceText(const BleUuid& uuid) { return apmLower(uuid.uuidString()); }

}  // namespace

std::shared_ptr<VanyxMeshAdvertisingPeripheralManager> VanyxMeshAdvertisingPeripheralManager::create() {
  // The object must be owned by a shared_ptr, because timers and radio delegates hold
  // weak_from_this(), which is empty otherwise and would leave the timer callbacks without effect.
  auto manager = std::shared_ptr<VanyxMeshAdvertisingPeripheralManager>(new VanyxMeshAdvertisingPeripheralManager());
  manager->subPackageManager_ = std::make_unique<VanyxMeshSubPackageAdvertisingManager>();
  return manager;
}

VanyxMeshAdvertisingPeripheralManager::~VanyxMeshAdvertisingPeripheralManager() {
  timers_.cancelAll();
  if (centralManager_) {
    centralManager_->stopScan();
    if (connectPeripheral_) centralManager_->cancelPeripheralConnection(connectPeripheral_);
  }
}

void VanyxMeshAdvertisingPeripheralManager::ensureCentral() {
  // Made on first use rather than at creation, so that the radio a test installs is the one scanned.
  if (centralManager_) return;
  if (auto radio = installedBleRadio()) centralManager_ = radio->makeCentralManager(weak_from_this(), mainQueue());
}

void VanyxMeshAdvertisingPeripheralManager::startAdvertising(const std::shared_ptr<VanyxMeshTask>& task) {
  if (!task || !task->quickFrame) return;
  if (!isDiscovery_) startListen();
  auto advertisingTask = std::make_shared<VanyxMeshBeaconMeshAdvertisingTask>(task->orginData.value_or(Bytes{}), task);
  // The task must be stored before appendTask, which may serve it at once; changeTask drops a
  // waiting address that has no stored task. A second call for the same device replaces the task,
  // while the address keeps its place in the list.
  advertisingTaskList_[task->quickFrame->mac] = advertisingTask;
  VANYX_LOGI(kApmLog, "[Beacon Mesh]: Append Task,current thread:main");
  appendTask(advertisingTask);
}

void VanyxMeshAdvertisingPeripheralManager::appendTask(const std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask>& task) {
  VANYX_LOGI(kApmLog, "[Beacon Mesh]: data make complete, append advertise task! current threadmain");
  const std::string mac = task->task ? task->task->mac() : std::string();
  if (apmContains(waitingList_, mac)) {
    VANYX_LOGI(kApmLog, "[Beacon Mesh]: Mac is repeated!");
  } else {
    waitingList_.push_back(mac);
  }
  if (!currentTask_) {
    VANYX_LOGI(kApmLog, "[Beacon Mesh]: Advertise manager begin!");
    startTask();
  }
}

void VanyxMeshAdvertisingPeripheralManager::startTask() {
  if (!waitingList_.empty()) currentTask_ = taskFor(waitingList_.front());
  timers_.cancel(kApmTaskKey);
  std::weak_ptr<VanyxMeshAdvertisingPeripheralManager> weak = weak_from_this();
  timers_.performRepeating(kApmTaskKey, kApmRotation, mainQueue(), [weak] {
    if (auto self = weak.lock()) self->changeTask();
  });
  taskTimerRunning_ = true;
  // As an unsigned number -1 exceeds the list's size, so changeTask wraps it to 0 and the first
  // device is served now rather than after 300 ms.
  taskIndex_ = -1;
  changeTask();
}

std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask> VanyxMeshAdvertisingPeripheralManager::taskFor(
    const std::string& mac) const {
  auto it = advertisingTaskList_.find(mac);
  return it == advertisingTaskList_.end() ? nullptr : it->second;
}

void VanyxMeshAdvertisingPeripheralManager::taskTimedOut(const std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask>& task) {
  // Removal comes before the report, so the delegate finds the device already gone. The address is
  // copied and the delegate held weakly, since the block runs later and the delegate may have been
  // released by then.
  stopAdvertising(task);
  const std::string mac = task->task ? task->task->mac() : std::string();
  std::weak_ptr<VanyxMeshAdvertisingPeripheralManagerDelegate> weak = delegate_;
  vanyxsdk_dispatch_async_on_main_thread([weak, mac] {
    if (auto delegate = weak.lock()) delegate->beaconMeshTaskTimeout(mac);
  });
}

void VanyxMeshAdvertisingPeripheralManager::changeTask() {
  // Bounded by the waiting list: every pass either serves a device or removes one.
  for (;;) {
    if (waitingList_.empty()) {
      VANYX_LOGI(kApmLog, "[Beacon Mesh]: No advertising Task!");
      taskIndex_ = 0;
      return;
    }
    if (static_cast<uint64_t>(taskIndex_) >= waitingList_.size() || taskIndex_ > kApmRotationWidth - 1) taskIndex_ = 0;
    auto task = taskFor(waitingList_[static_cast<size_t>(taskIndex_)]);
    if (!task) {
      waitingList_.erase(waitingList_.begin() + taskIndex_);
      continue;
    }
    const MonoTime now = Clock::monotonicNow();
    const auto elapsedMs = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(now - *task->sendTime).count();
    };
    if (task->extraPackage && !isConnect_) {
      // Held for a relay, but no longer than a device's 6 s from its first turn: the devices behind it
      // would otherwise never be served.
      if (!task->sendTime) task->sendTime = now;
      const auto ms = elapsedMs();
      if (ms >= kApmDeviceLimitMs || ms < 0) {
        taskTimedOut(task);
        continue;
      }
      // The index is not moved, so the next tick looks at this same device: one that needs the
      // relay holds up the rotation until the relay is ready or its six seconds are over.
      VANYX_LOGI(kApmLog, "[Beacon Mesh]: need connected proxyed node to send data,but no connected device. waiting...");
      return;
    }
    // With one device waiting the relay has to be served itself, or the loop would return to the
    // same entry without end. The skip comes before sendTime is set below, so a skipped turn does
    // not start the six seconds.
    if (connectPeripheral_ && task->task && task->task->peripheral &&
        task->task->peripheral->UUIDString() == connectPeripheral_->identifier() && waitingList_.size() >= 2) {
      VANYX_LOGI(kApmLog, "Task is connect peripheral, next!");
      ++taskIndex_;
      continue;
    }
    // The six seconds start at the first turn and not when the device was added, so time spent
    // waiting in a long list is not counted. A negative elapsed time is treated as expired.
    if (!task->sendTime) {
      task->sendTime = now;
    } else {
      const auto ms = elapsedMs();
      if (ms >= kApmDeviceLimitMs || ms < 0) {
        taskTimedOut(task);
        continue;
      }
    }
    currentTask_ = task;
    if (task->extraPackage) {
      VANYX_LOGI(kApmLog, "[Beacon Mesh]: Has connected proxyed node, go write data!");
      writeData(*task->extraPackage);
    } else {
      VANYX_LOGI(kApmLog, "[Beacon Mesh]: No extra package,go send adv self");
      subPackageManager_->changeAndStartTask(task);
    }
    ++taskIndex_;
    return;
  }
}

void VanyxMeshAdvertisingPeripheralManager::stopAdvertising(const std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask>& task) {
  if (!task || !task->task) return;
  const std::string mac = task->task->mac();
  auto it = std::find(waitingList_.begin(), waitingList_.end(), mac);
  if (it == waitingList_.end()) return;
  // taskIndex_ is not adjusted. With [A, B, C, D] and the index at 2, removing A makes D the next
  // one served and C waits for the following round; an index left past the end is wrapped by
  // changeTask.
  waitingList_.erase(it);
  advertisingTaskList_.erase(mac);
}

void VanyxMeshAdvertisingPeripheralManager::deviceHasPaird(const std::string& mac) {
  // Ends the device's turns without the report that taskTimedOut sends. handleAnswerFrame does not
  // remove a device, so without this call an answered one keeps its turns until the limit.
  if (auto task = taskFor(mac)) stopAdvertising(task);
}

void VanyxMeshAdvertisingPeripheralManager::stopAdvertise() {
  // The waiting list, the scan and the relay link are kept. With taskTimerRunning_ false, the next
  // relay that gets ready starts the rotation again.
  timers_.cancel(kApmTaskKey);
  taskTimerRunning_ = false;
  subPackageManager_->stop();
  taskIndex_ = 0;
}

void VanyxMeshAdvertisingPeripheralManager::stopAndReset() {
  timers_.cancel(kApmTaskKey);
  taskTimerRunning_ = false;
  subPackageManager_->stop();
  isDiscovery_ = false;
  taskIndex_ = 0;
  advertisingTaskList_.clear();
  VANYX_LOGI(kApmLog, "[Beacon Mesh]: Stop Discovery");
  if (centralManager_) {
    centralManager_->stopScan();
    // The link is cancelled while connectPeripheral_ still names it. Once the pointer is cleared,
    // a disconnect callback that follows is ignored instead of starting another candidate.
    if (connectPeripheral_) centralManager_->cancelPeripheralConnection(connectPeripheral_);
  }
  connectPeripheral_.reset();
  writeCharac_.reset();
  isConnect_ = false;
  sn_ = 1;
  currentTask_.reset();
  timers_.cancel(kApmConnectKey);
  beaconPerList_.clear();
  scannedDevice_.clear();
  waitingList_.clear();
  successBeaconMac_.clear();
  recoverBeaconMac_.clear();
  // A new run tries the relay candidates from the first.
  retryCount_ = 0;
}

void VanyxMeshAdvertisingPeripheralManager::startListen() {
  ensureCentral();
  isDiscovery_ = true;
  if (centralManager_) centralManager_->scanForPeripherals({});
}

Bytes VanyxMeshAdvertisingPeripheralManager::relayFrame(const Bytes& package, int64_t sn) {
  // The package size alone picks the form; a size other than the activation one gets the recovery
  // constants. The three values that depend on it move together: 62 and 38, 50 and 26, 77 and 53
  // each differ by 24, so a change of package size touches all of them.
  const bool activation = package.size() == kVanyxMeshBeaconExtraPackageLength;
  // The frame's fixed fields and the package, in one allocation.
  Bytes body;
  body.reserve(4 + 6 + 2 + 11 + 1 + package.size());
  const auto s = static_cast<uint32_t>(sn);
  // The number is written low byte first, 258 as 02 01 00 00, while blockLength below goes high
  // byte first.
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(s >> (8 * i)));
  body.insert(body.end(), {0x00, 0x00, 0x00, 0x00, 0x80, 0x1B});
  const uint16_t blockLength = activation ? 0x003E : 0x0026;
  body.push_back(static_cast<uint8_t>(blockLength >> 8));
  body.push_back(static_cast<uint8_t>(blockLength & 0xFF));
  body.insert(body.end(), {0x00, 0x00, 0x90, 0x00, 0x00, 0x10, 0x00, 0x0A, 0x00, 0x0A, 0x01});
  body.push_back(activation ? 0x32 : 0x1A);
  body.insert(body.end(), package.begin(), package.end());
  // The CRC is computed over the body only; the four leading bytes are put in front afterwards.
  Bytes withCrc = generateDataWithCRC16(body);
  Bytes frame{0x00, static_cast<uint8_t>(activation ? 0x4D : 0x35), 0x20, 0x00};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  frame.insert(frame.end(), withCrc.begin(), withCrc.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  return frame;
}

void VanyxMeshAdvertisingPeripheralManager::writeData(const Bytes& package) {
  if (package.size() == kVanyxMeshBeaconExtraPackageLength) {
    VANYX_LOGI(kApmLog, "[Beacon Mesh]: Write activetor!");
  } else {
    VANYX_LOGI(kApmLog, "[Beacon Mesh]: Write Recovery!");
  }
  // The write asks for no response, so success shows only in the device's own answer. sn_ grows
  // with each call, so repeats of one package carry 1, 2, 3 on a fresh link.
  if (connectPeripheral_ && writeCharac_)
    connectPeripheral_->writeValue(relayFrame(package, sn_), writeCharac_, BleWriteType::withoutResponse);
  ++sn_;
}

std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> VanyxMeshAdvertisingPeripheralManager::frameOfRelayNotification(
    const Bytes& value) {
  // The beacon is the 26 bytes from offset 21 to 46; the minimum of 49 also requires two bytes
  // after it.
  if (value.size() < 49) return nullptr;
  return VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(Bytes(value.begin() + 21, value.begin() + 47));
}

void VanyxMeshAdvertisingPeripheralManager::handleAnswerFrame(const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame,
                                                             bool byNotification) {
  if (!frame) return;
  if (frame->type != kVanyxMeshBeaconFrameProvisioned && frame->type != kVanyxMeshBeaconFrameRecoveryAnswer) return;
  // Only devices of this run have a key and an IV to read their answer with.
  auto advertisingTask = taskFor(frame->mac);
  if (!advertisingTask || !advertisingTask->task) return;
  const VanyxMeshTask& task = *advertisingTask->task;
  auto key = vanyxMeshBeaconPairKey(task);
  auto iv = vanyxMeshBeaconDeviceIV(task);
  if (!key || !iv) return;
  const Bytes& data = frame->advertiseingData;
  if (frame->type == kVanyxMeshBeaconFrameProvisioned) {
    // The same answer can arrive repeatedly, by advert and by notification, and is announced once
    // per run.
    if (apmContains(successBeaconMac_, frame->mac)) return;
    // A paired device answers with the address it was sent, encrypted under its pair key: a forged
    // advert or a device that read another key is not taken for paired.
    if (data.size() < 25 || !task.unicastAddr) return;
    // The 18 bytes from offset 7 are decrypted here, against 17 from offset 8 in a recovery
    // answer. They are read into a separate frame, so `frame` is announced as received.
    Bytes plain = vanyxMeshBeaconDecryptData(Bytes(data.begin() + 7, data.begin() + 25), *key, *iv);
    VanyxMeshBeaconAdverstingQuickFrame check(data);
    check.updateFrameWithUncrptyData(plain);
    if (!check.unicast_addr || check.unicast_addr->size() != task.unicastAddr->size() ||
        CRYPTO_memcmp(check.unicast_addr->data(), task.unicastAddr->data(), task.unicastAddr->size()) != 0)
      return;
    // Recorded only after the check, so an answer that fails it does not block a later genuine
    // one.
    successBeaconMac_.push_back(frame->mac);
    if (byNotification) {
      VANYX_LOGI(kApmLog, "[Beacon Mesh]: DevicePaired! Type: notify, Mac:{}", frame->mac);
    } else {
      VANYX_LOGI(kApmLog, "[Beacon Mesh]: Device paired！Type:advertise！ Mac：{}", frame->mac);
    }
    announce(frame);
    return;
  }
  if (apmContains(recoverBeaconMac_, frame->mac)) return;
  recoverBeaconMac_.push_back(frame->mac);
  if (byNotification) {
    VANYX_LOGI(kApmLog, "[Beacon Mesh]: Recovery Notify Advertising");
  } else {
    VANYX_LOGI(kApmLog, "[Beacon Mesh]: received recover advertise！{}", frame->mac);
  }
  if (data.size() >= 25) frame->updateFrameWithUncrptyData(vanyxMeshBeaconDecryptData(Bytes(data.begin() + 8, data.begin() + 25), *key, *iv));
  announce(frame);
}

void VanyxMeshAdvertisingPeripheralManager::announce(const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame) {
  Value object{{"frame", vanyxsdk_hexString(frame->advertiseingData)}, {"recoverySuccess", frame->recoverySuccess}};
  vanyxsdk_dispatch_async_on_main_thread([object] {
    // Each scanning manager with a mesh state gets its own notification carrying its meshId, so
    // one answer may be posted several times or, with none scanning, not at all.
    for (const auto& manager : VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager()) {
      if (!manager || !manager->isScanning() || !manager->meshState()) continue;
      Value announced = object;
      announced["meshId"] = manager->meshState()->meshId();
      VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxSearchedPairedBeaconMeshDevice, announced);
    }
  });
}

// ---- scanning and the relay ----

void VanyxMeshAdvertisingPeripheralManager::centralManagerDidDiscover(BleCentralManager&,
                                                                      const std::shared_ptr<BlePeripheral>& peripheral,
                                                                      const BleAdvertisementData& advertisement, int) {
  if (!VanyxMeshBeaconAdverstingQuickFrame::validateQuickBeaconformatData(advertisement)) return;
  std::vector<BleUuid> uuids = advertisement.serviceUuids;
  if (uuids.size() >= 14) uuids.resize(13);
  auto frame = VanyxMeshBeaconAdverstingQuickFrame::frameWithAdverstingData(uuids);
  if (!frame) return;
  if (frame->type == kVanyxMeshBeaconFrameUnprovisioned) {
    // beaconPerList_ takes a device once per address, since retryCount_ indexes it and a duplicate
    // would be tried twice.
    if (!apmContains(scannedDevice_, frame->mac) && peripheral) beaconPerList_.push_back(peripheral);
    scannedDevice_.push_back(frame->mac);
    // This is also the way back after switchToNextP ran out of candidates: connectPeripheral_ is
    // empty then, and the next unprovisioned advert starts a new attempt.
    if (!connectPeripheral_ && peripheral) {
      connectPeripheral_ = peripheral;
      connectNode(peripheral);
    }
    return;
  }
  handleAnswerFrame(frame, false);
}

void VanyxMeshAdvertisingPeripheralManager::connectNode(const std::shared_ptr<BlePeripheral>& peripheral) {
  if (!peripheral) return;
  VANYX_LOGI(kApmLog, "链接mesh直连节点：{}", peripheral->identifier());
  timers_.cancel(kApmConnectKey);
  std::weak_ptr<VanyxMeshAdvertisingPeripheralManager> weak = weak_from_this();
  // The ten seconds cover the connection and both discoveries, as the timer is cancelled only when
  // the write characteristic is found or the attempt is given up. With three candidates
  // retryCount_ goes from 0 to 1 and 2, and at 3 the attempts stop.
  timers_.perform(kApmConnectKey, kApmConnectTimeout, mainQueue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    ++self->retryCount_;
    if (static_cast<uint64_t>(self->retryCount_) >= self->beaconPerList_.size()) {
      VANYX_LOGI(kApmLog, "[Beacon Mesh]: Retry connect count is go on! (time out)");
      return;
    }
    self->connectPeripheral_ = self->beaconPerList_[static_cast<size_t>(self->retryCount_)];
    self->connectNode(self->connectPeripheral_);
  });
  ensureCentral();
  if (centralManager_) centralManager_->connect(peripheral);
}

void VanyxMeshAdvertisingPeripheralManager::switchToNextP() {
  timers_.cancel(kApmConnectKey);
  if (connectPeripheral_ && centralManager_) centralManager_->cancelPeripheralConnection(connectPeripheral_);
  // The candidate given up is no longer the relay: the end of its link that the cancel brings is not
  // taken for the relay dropping (which would start the candidates over, again and again).
  connectPeripheral_.reset();
  writeCharac_.reset();
  isConnect_ = false;
  ++retryCount_;
  if (static_cast<uint64_t>(retryCount_) >= beaconPerList_.size()) {
    VANYX_LOGI(kApmLog, "[Beacon Mesh]: Connect retry count has go on!");
    return;
  }
  connectPeripheral_ = beaconPerList_[static_cast<size_t>(retryCount_)];
  connectNode(connectPeripheral_);
}

void VanyxMeshAdvertisingPeripheralManager::centralManagerDidConnect(BleCentralManager&,
                                                                     const std::shared_ptr<BlePeripheral>& peripheral) {
  // isConnect_ turns true only once the write characteristic is known, so a second connection is
  // turned away from then on, but not during discovery.
  if (isConnect_ && connectPeripheral_) {
    VANYX_LOGI(kApmLog, "[Beacon Mesh] Adverstising Task Peripheral has connected,return");
    return;
  }
  connectPeripheral_ = peripheral;
  peripheral->setDelegate(weak_from_this());
  peripheral->discoverServices();
}

void VanyxMeshAdvertisingPeripheralManager::centralManagerDidFailToConnect(BleCentralManager&,
                                                                           const std::shared_ptr<BlePeripheral>&,
                                                                           const VanyxError&) {
  switchToNextP();
}

void VanyxMeshAdvertisingPeripheralManager::centralManagerDidDisconnect(BleCentralManager&,
                                                                        const std::shared_ptr<BlePeripheral>& peripheral,
                                                                        const std::optional<VanyxError>&) {
  // A link lost during discovery still has isConnect_ false and is left to the connect timer.
  if (!peripheral || !connectPeripheral_ || !isConnect_ || peripheral->identifier() != connectPeripheral_->identifier())
    return;
  connectPeripheral_.reset();
  writeCharac_.reset();
  isConnect_ = false;
  // switchToNextP raises this to 1, so the search resumes with the second candidate.
  retryCount_ = 0;
  switchToNextP();
}

void VanyxMeshAdvertisingPeripheralManager::peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                                                          const std::optional<VanyxError>& error) {
  if (error) VANYX_LOGI(kApmLog, "peripheral Discover Services failed");
  for (const auto& service : peripheral->services()) {
    if (apmServiceText(service->uuid()) == kVanyxBeaconMeshRelayService) {
      peripheral->discoverCharacteristics(service);
      return;
    }
  }
  VANYX_LOGI(kApmLog, "Service not found on the device.");
  switchToNextP();
}

void VanyxMeshAdvertisingPeripheralManager::peripheralDidDiscoverCharacteristics(
    const std::shared_ptr<BlePeripheral>& peripheral, const std::shared_ptr<BleService>& service,
    const std::optional<VanyxError>& error) {
  if (error) VANYX_LOGI(kApmLog, "peripheral Discover haracteristics failed");
  std::shared_ptr<BleCharacteristic> write;
  for (const auto& characteristic : service->characteristics()) {
    // These texts are compared as uuidString() returns them, unlike the service's, which is
    // lower-cased first.
    const std::string text = characteristic->uuid().uuidString();
    if (text == kVanyxBeaconMeshRelayWriteCharacteristic) write = characteristic;
    if (text == kVanyxBeaconMeshRelayNotifyCharacteristic) peripheral->setNotifyValue(true, characteristic);
  }
  // Only the write characteristic is required. Without the notify one the relay is still used, and
  // answers then come by scanning alone.
  if (!write) {
    switchToNextP();
    return;
  }
  writeCharac_ = write;
  VANYX_LOGI(kApmLog, "[Beacon Mesh]: Connect Success! (null)");
  timers_.cancel(kApmConnectKey);
  isConnect_ = true;
  sn_ = 1;
  // When the rotation already runs, devices held for the relay go out on its next ticks; it is
  // started here if stopAdvertise ended it or none was begun.
  if (!taskTimerRunning_) startTask();
}

void VanyxMeshAdvertisingPeripheralManager::peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&,
                                                                     const std::shared_ptr<BleCharacteristic>& characteristic,
                                                                     const Bytes& value) {
  if (!characteristic || characteristic->uuid().uuidString() != kVanyxBeaconMeshRelayNotifyCharacteristic) return;
  // A value under 49 bytes gives a null frame, which handleAnswerFrame ignores; the flag changes
  // only the log text.
  handleAnswerFrame(frameOfRelayNotification(value), true);
}

}  // namespace vanyx
