/*
 * Keeps the phone linked to the current home's vendor Bluetooth mesh: it scans, logs in to one
 * node, writes commands to it and hands the frames it sends to sinks, parsers or the delegate. A
 * scan started by startScanWithName leads through didDiscoverDevice and handleScanedDevice to
 * startConnect, and the activator's login message then sets isLogin_, which opens the way for
 * incoming frames. A dropped node or a power change leads back to scanning. Scan and connection
 * state lives on the main queue, while the pending commands, the activator and the books of
 * addresses, names and sinks have their own mutexes.
 */
#include "mesh/vendor/ble_mesh_manager.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>

#include "account/smart_user.h"
#include "ble/platform/ble_peripheral.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/vendor/dps/ble_mesh_dps_hub.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_user_ble_mesh.h"
#include "mesh/vendor/vendor_mesh_settings.h"
#include "mqtt/messaging/message_notifications.h"
#include "sdk/session_end.h"
#include "sdk/smart_sdk.h"
#include "sdk/user_notifications.h"

namespace vanyx {

namespace {

constexpr uint64_t kVmeshDeviceType = 6;
constexpr auto kVmeshCommandPause = std::chrono::milliseconds(320);
constexpr double kVmeshRescanSeconds = 10;
constexpr double kVmeshScanLimitSeconds = 120;
constexpr double kVmeshActiveTipsSeconds = 2;
constexpr double kVmeshNotifyOpenSeconds = 0.5;

std::shared_ptr<VanyxSmartBleMeshModel> vmeshCurrentModel() { return meshModel(VanyxSmartUser::sharedInstance()); }

// Scan and connection maps are keyed by the peripheral's UUID, so repeated advertisements of one
// node fill a single entry. Devices without a peripheral all share the empty key.
std::string vmeshKeyOf(const VanyxBleMeshDeviceModelPtr& device) {
  auto peripheral = device ? device->device() : nullptr;
  return peripheral ? peripheral->UUIDString() : std::string();
}

}  // namespace

VanyxBLEMeshManager& VanyxBLEMeshManager::sharedInstance() {
  // The instance is held by a shared_ptr because search() and activator() pass on weak_from_this()
  // and shared_from_this(). The observers may hold the raw pointer, as the object lives as long as
  // the process.
  static NeverDestroyed<std::shared_ptr<VanyxBLEMeshManager>> instance([] {
    auto manager = std::make_shared<VanyxBLEMeshManager>();
    VanyxBLEMeshManager* raw = manager.get();
    auto& center = NotificationCenter::defaultCenter();
    manager->logoutObserver_ =
        center.addObserver(std::string(kNotificationLogout), [raw](const Notification&) { raw->logoutAction(); });
    manager->rawDataObserver_ = center.addObserver(std::string(kNotificationMeshDeviceRawData),
                                                   [raw](const Notification& n) { raw->deviceRawDataUpdate(n); });
    // Never destroyed: its action stays for the process.
    manager->sessionEndToken_ = vanyxsdk_addSessionEndAction([raw] { raw->endPairingAtSessionEnd(); });
    vanyxsdk_addSessionClosingAction([raw] { raw->endPairingAtSignOut(); });
    return manager;
  }());
  return **instance;
}

VanyxBLEMeshManager::VanyxBLEMeshManager()
    : commandQueue_(DispatchQueue::create(std::string(kVanyxBLEMeshCommandQueueLabel))) {}

VanyxBLEMeshManager::~VanyxBLEMeshManager() { pauseTimer_.cancel(); }

// Returns null when Bluetooth is disabled for the SDK, so callers check the result. The search
// object is made on first use, and isPoweredOn() reports false until then.
std::shared_ptr<VanyxSmartBleMeshSearch> VanyxBLEMeshManager::search() {
  if (VanyxSmartBleMesh::sharedInstance().disableBLECapability()) return nullptr;
  if (!search_) {
    search_ = std::make_shared<VanyxSmartBleMeshSearch>();
    search_->setDelegate(weak_from_this());
    if (auto agent = search_->agent()) agent->addDelegate(shared_from_this());
  }
  return search_;
}

std::shared_ptr<VanyxSmartBleMeshActivator> VanyxBLEMeshManager::activator() {
  // The command queue writes through the activator's channel, so it may be asked for off the main queue.
  std::lock_guard lock(activatorMutex_);
  if (!activator_) {
    activator_ = VanyxSmartBleMeshActivator::initWithActivatorModel({}, weak_from_this());
    // Without this the connect, disconnect and data callbacks of the channel would not arrive
    // here.
    activator_->channel()->setDelegate(weak_from_this());
  }
  return activator_;
}

// Creates the activator when there is none yet. Code that just wants to end a link, such as
// stopConnect, therefore looks at activator_ directly.
std::shared_ptr<VanyxSmartBleMeshChannel> VanyxBLEMeshManager::channel() { return activator()->channel(); }

std::shared_ptr<VanyxBlueMeshService> VanyxBLEMeshManager::meshService() {
  // Takes booksMutex_ itself, which is why getProductNameByProductId closes its own lock scope
  // before it calls this.
  std::lock_guard lock(booksMutex_);
  if (!meshService_) meshService_ = std::make_shared<VanyxBlueMeshService>();
  return meshService_;
}

bool VanyxBLEMeshManager::isPoweredOn() const {
  if (!search_) return false;
  auto agent = search_->agent();
  return agent && agent->isPoweredOn();
}

// Tells about the Bluetooth link of the selected node alone. A connected node need not be logged
// in, which isLogin_ tells.
bool VanyxBLEMeshManager::isConnected() const {
  auto peripheral = selectedPeripheral_ ? selectedPeripheral_->device() : nullptr;
  return peripheral && peripheral->isConnected();
}

bool VanyxBLEMeshManager::hasMeshDeviceInCurrentHome() const {
  auto model = vmeshCurrentModel();
  if (!model) return false;
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(model->homeId()))
    if (device && device->deviceType() == kVmeshDeviceType) return true;
  return false;
}

void VanyxBLEMeshManager::setWifiCredentials(std::string ssid, std::string password, std::string token) {
  // Kept until a login to the targeted gateway, when activatorDidReciveMessage hands them to the
  // Wi-Fi setup.
  ssid_ = std::move(ssid);
  password_ = std::move(password);
  token_ = std::move(token);
}

void VanyxBLEMeshManager::initData() {
  // Ends the login and the progress of an update, but leaves the selected node, the scan maps and
  // the target addresses alone.
  isLogin_ = false;
  otaPackIndex_ = 0;
}

// ---- scanning and connecting ----

void VanyxBLEMeshManager::startScanWithName(const std::string& name, const std::string& pwd, bool active,
                                            uint32_t wifiAddress, uint32_t otaAddress) {
  // The mode is set before any check, so it changes even when no scan can start.
  isActive_ = active;
  // search() must come before isPoweredOn(), which looks at the agent of the search object made
  // here.
  auto finder = search();
  if (!finder || !isPoweredOn() || name.empty() || pwd.empty()) return;
  auto model = vmeshCurrentModel();
  // A scan has one of four purposes: pairing when active, a gateway's Wi-Fi setup, an update of
  // one node, or a plain login when both addresses are 0. A plain login to the mesh already logged
  // in to needs no scan, so the lights are just asked for their state.
  const bool loginMode = !active && wifiAddress == 0 && otaAddress == 0;
  if (loginMode && isLogin_ && model && model->meshId() == currentMeshId_) {
    getLightAllStatus();
    return;
  }
  // A plain login is pointless in a home without vendor mesh devices. Scans for pairing or for a
  // given address are not held to this.
  if (loginMode && !hasMeshDeviceInCurrentHome()) return;
  stopScan();
  clearScanData();
  // An update must log in to its own node, so the link to whichever node is selected is given up
  // first.
  if (otaAddress != 0) stopConnect();
  userName_ = name;
  userPassword_ = pwd;
  wifiAddress_ = wifiAddress;
  otaAddress_ = otaAddress;
  // Raw reports and address allocation are tied to this id, so both do nothing useful until a scan
  // has been started with a current mesh.
  currentMeshId_ = model ? model->meshId() : std::string();
  finder->setMeshName(name);
  finder->startSearch();
  // A pairing scan is not repeated by the timer.
  if (!isActive_) startBackgroundScanMesh();
}

void VanyxBLEMeshManager::stopScan() {
  if (search_) search_->stopSearch();
  // The "limit" timer is left running, so the 120 second window covers a whole chain of rescans
  // and not just one scan.
  timers_.cancel("rescan");
}

// Arms the next rescan in 10 seconds and, once per window, the end of scanning after 120 seconds.
// Each rescan comes back here through startScanWithName and arms the next, so an unsuccessful
// search makes about a dozen rounds before scanBleDeviceTimeout stops it.
void VanyxBLEMeshManager::startBackgroundScanMesh() {
  timers_.cancel("rescan");
  if (!hasMeshDeviceInCurrentHome()) return;
  timers_.perform("rescan", secondsToDuration(kVmeshRescanSeconds), [this] { scanBleDeviceTimerHandle(); });
  if (!globalScanArmed_) {
    globalScanArmed_ = true;
    timers_.perform("limit", secondsToDuration(kVmeshScanLimitSeconds), [this] { scanBleDeviceTimeout(); });
  }
}

void VanyxBLEMeshManager::scanBleDeviceTimerHandle() {
  timers_.cancel("rescan");
  // Returning here without arming a new timer is what ends the chain of rescans after a login.
  if (isLogin_) return;
  if (isPoweredOn() && !isActive_ && wifiAddress_ == 0) {
    auto model = vmeshCurrentModel();
    if (model) startScanWithName(model->code(), model->password(), false, wifiAddress_, otaAddress_);
  }
}

void VanyxBLEMeshManager::scanBleDeviceTimeout() {
  timers_.cancel("rescan");
  timers_.cancel("limit");
  // Lets the next call of startBackgroundScanMesh open a new 120 second window.
  globalScanArmed_ = false;
  stopScan();
}

void VanyxBLEMeshManager::didDiscoverDevice(const VanyxBleMeshDeviceModelPtr& device) {
  if (!device) return;
  // The advertised local name decides: fresh devices for a pairing scan, the mesh's own for the others.
  const std::string name = device->name();
  auto model = vmeshCurrentModel();
  const bool fresh = isActive_ && name == VanyxVendorMeshSettings::sharedInstance().factoryMeshName();
  // The code must not be empty, or a device that advertises no name would pass for one of the
  // mesh's own.
  const bool ours = !isActive_ && model && !model->code().empty() && name == model->code();
  if (fresh || ours) handleScanedDevice(device);
}

// A gateway is known either by its device type or by its gateway flag, and its mac must also match
// the one asked for.
bool VanyxBLEMeshManager::isGatewayTarget(const VanyxBleMeshDeviceModelPtr& device) const {
  return (device->type() == kVanyxBLEMeshGatewayType || device->hasGateway()) && device->mac() == wifiAddress_;
}

void VanyxBLEMeshManager::handleScanedDevice(const VanyxBleMeshDeviceModelPtr& device) {
  if (!device) return;
  // Recorded before the choice below, whose size test counts the device just found.
  unActiveDic_[vmeshKeyOf(device)] = device;
  if (isActive_) {
    if (auto d = delegate()) d->bleMeshManagerDidScanedDevice(*this, device);
    if (device->name() == VanyxVendorMeshSettings::sharedInstance().factoryMeshName()) {
      timers_.perform("tips", secondsToDuration(kVmeshActiveTipsSeconds), [] {
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEMeshActiveTips);
      });
    }
    // The app chooses the devices to pair; a pairing scan never connects by itself.
    return;
  }
  // With a target address just the matching node will do. For a plain login the first node found
  // is taken: node A makes the map's size 1 and is connected, node B makes it 2 and is passed
  // over. A connection under way also holds back another.
  bool connect = false;
  if (wifiAddress_ != 0) {
    connect = isGatewayTarget(device);
  } else if (otaAddress_ != 0) {
    connect = device->address() == otaAddress_;
  } else {
    connect = unActiveDic_.size() == 1 && connectingDic_.empty();
  }
  if (!connect) return;
  stopScan();
  // Has to come before startConnect, since it can clear the selected node and also resets the
  // login state, which the new connection is about to set.
  stopConnect();
  startConnect(device, VanyxSmartBleMeshActivatorTypeLogin);
}

void VanyxBLEMeshManager::startConnect(const VanyxBleMeshDeviceModelPtr& device, uint64_t activatorType) {
  if (!device) return;
  // The entry stays until the channel reports the node connected, failed or dropped. While one is
  // there, handleScanedDevice starts no further plain login.
  connectingDic_[vmeshKeyOf(device)] = device;
  selectedPeripheral_ = device;
  auto run = activator();
  run->setActivatorType(activatorType);
  VanyxSmartBleMeshActivatorModel model;
  auto userMesh = mesh(VanyxSmartUser::sharedInstance());
  auto record = userMesh ? userMesh->bleMeshModel() : nullptr;
  // The mesh's own name and password are given in each case. For a login they are also the ones
  // the node is expected to have now, whereas for other kinds of run those two fields keep the
  // model's defaults.
  if (record) {
    model.meshNameForActivator = record->code();
    model.meshPasswordForActivator = record->password();
    if (activatorType == VanyxSmartBleMeshActivatorTypeLogin) {
      model.defaultMeshName = record->code();
      model.defaultMeshPassword = record->password();
    }
  }
  run->setActivatorModel(std::move(model));
  run->startActiveWithDevList({device});
}

void VanyxBLEMeshManager::stopConnect() {
  if (selectedPeripheral_) {
    // The selection is given up just when the node is still in the scan map. Taking it out also
    // lets the next node found count as the first again: a map of one drops to none, and the next
    // find makes it one.
    auto it = unActiveDic_.find(vmeshKeyOf(selectedPeripheral_));
    if (it != unActiveDic_.end()) {
      unActiveDic_.erase(it);
      selectedPeripheral_.reset();
    }
  }
  {
    std::lock_guard lock(activatorMutex_);
    // Reads activator_ directly, because activator() would take the same mutex and create an
    // activator merely to cancel it.
    if (activator_) activator_->channel()->cancelChannel();
  }
  initData();
}

void VanyxBLEMeshManager::clearConnect() {
  // Without a search object there is no agent to disconnect with, and the map is emptied all the
  // same.
  auto agent = search_ ? search_->agent() : nullptr;
  for (const auto& [key, device] : connectingDic_) {
    auto peripheral = device ? device->device() : nullptr;
    if (peripheral && agent) agent->disconnectPeripheral(peripheral);
  }
  connectingDic_.clear();
}

void VanyxBLEMeshManager::logoutAction() {
  // Sign-out may be posted from any thread; the connection state lives on the main queue.
  auto work = [this] {
    stopScan();
    stopConnect();
    setMesh(VanyxSmartUser::sharedInstance(), nullptr);
  };
  // On the main queue the work runs at once, so the link is already closed when the call returns.
  // From elsewhere it is posted and the caller does not wait.
  if (mainQueue()->isCurrent())
    work();
  else
    mainQueue()->async(work);
}

// ---- callbacks ----

void VanyxBLEMeshManager::activatorDidReciveMessage(VanyxSmartBleMeshActivator&, int64_t message) {
  if (message != kVanyxBLEMeshMessageLoggedIn) return;
  // Set before anything else, because channelDidReciveData drops frames until then.
  isLogin_ = true;
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "vendor mesh logged in");
  // Credentials are sent just when the node logged in to is the gateway that was asked for, not
  // some other node of the mesh.
  if (wifiAddress_ != 0 && selectedPeripheral_ && isGatewayTarget(selectedPeripheral_))
    startConfigWiFiWithSsid(ssid_, password_, token_);
  std::weak_ptr<VanyxBLEMeshManager> weak = weak_from_this();
  mainQueue()->async([weak] {
    if (auto self = weak.lock())
      if (auto d = self->delegate()) d->didConnectMeshNodeAndLoginMesh();
  });
  timers_.perform("notifyOpen", secondsToDuration(kVmeshNotifyOpenSeconds), [this] { setNotifyOpenPro(); });
  // An update is ready only once its own node is the one logged in: a login to another node that was under way
  // when the update asked for its node ends here too, and taking it would send the image to the wrong node.
  if (otaAddress_ != 0 && selectedPeripheral_ && selectedPeripheral_->address() == otaAddress_) {
    // The block is taken out before it is called, so it runs once and may itself store a new one.
    if (auto block = std::exchange(isConnectOTAAddress_, nullptr)) block(true);
    if (auto d = delegate()) d->notifyLoginSuccessWithAddress(selectedPeripheral_ ? selectedPeripheral_->address() : 0);
  }
}

void VanyxBLEMeshManager::channelDidConnectTargetPeripheral(VanyxSmartBleMeshChannel&,
                                                            const VanyxBleMeshDeviceModelPtr& device) {
  // Just the link is up at this point. The login is reported later through
  // activatorDidReciveMessage.
  connectingDic_.erase(vmeshKeyOf(device));
}

void VanyxBLEMeshManager::channelDidFailToConnectTargetPeripheral(VanyxSmartBleMeshChannel&,
                                                                  const VanyxBleMeshDeviceModelPtr& device,
                                                                  const VanyxError&) {
  nodeDropped(device);
}

void VanyxBLEMeshManager::channelDidDisconnectTargetPeripheral(VanyxSmartBleMeshChannel&,
                                                               const VanyxBleMeshDeviceModelPtr& device) {
  nodeDropped(device);
}

void VanyxBLEMeshManager::markMeshOffline() const {
  if (auto model = vmeshCurrentModel())
    VanyxMeshDeviceCacheService::updateMeshSubDeviceOffline(model->meshId(), kVmeshDeviceType);
}

void VanyxBLEMeshManager::nodeDropped(const VanyxBleMeshDeviceModelPtr& device) {
  // The entry has to go before the new scan, as a non-empty map would keep handleScanedDevice from
  // connecting for a plain login.
  connectingDic_.erase(vmeshKeyOf(device));
  markMeshOffline();
  // Cleared before startScanWithName, which would otherwise take the mesh for logged in and ask
  // for the light status instead of scanning.
  isLogin_ = false;
  // The peripherals are compared and not the device models, because the same node may be described
  // by another model object.
  const bool selected = device && selectedPeripheral_ && device->device() == selectedPeripheral_->device();
  // Losing the selected node starts a scan at once with the same targets, while losing another one
  // just arms the timed rescan below.
  if (selected && !isActive_) {
    if (auto model = vmeshCurrentModel())
      startScanWithName(model->code(), model->password(), false, wifiAddress_, otaAddress_);
  }
  if (auto d = delegate()) d->notifyCentralManagerDidDisconnectPeripheral();
  if (!isActive_) startBackgroundScanMesh();
  otaLinkLost();
}

void VanyxBLEMeshManager::channelDidReciveData(VanyxSmartBleMeshChannel&, const Bytes& frame,
                                               const std::optional<VanyxError>& error) {
  // Frames with an error and frames that arrive before the login are dropped without notice.
  if (error || !isLogin_) return;
  pasterData(frame, true);
}

void VanyxBLEMeshManager::onCentralDidUpdateState(bool poweredOn) {
  // Power changes are ignored while the SDK's vendor mesh setting is off, so no scan is started or
  // stopped and the delegate is not told.
  if (!vanyxsdk_toBool(VanyxSmartSDK::sharedInstance().valueForKey(kVanyxBLEMeshEnableKey))) return;
  stopScan();
  if (poweredOn) {
    // The first call scans at once when the state allows it. The second makes sure the rescan
    // timer and the window are armed even when the first returned early.
    scanBleDeviceTimerHandle();
    startBackgroundScanMesh();
  } else {
    clearScanData();
    markMeshOffline();
    initData();
  }
  if (auto d = delegate()) d->centralManagerStatusChange(poweredOn ? 5 : 4);
}

// ---- traffic ----

void VanyxBLEMeshManager::sendCommand(const std::shared_ptr<VanyxBLEMeshCommand>& command) {
  if (!command) return;
  {
    std::lock_guard lock(commandMutex_);
    pendingCommands_.push_back(command);
    // During a pause the command just waits in the list, since the timer will run pumpCommands
    // again. Scheduling another run would gain nothing.
    if (pausing_) return;
  }
  std::weak_ptr<VanyxBLEMeshManager> weak = weak_from_this();
  commandQueue_->async([weak] {
    if (auto self = weak.lock()) self->pumpCommands();
  });
}

// Runs on the command queue: writes what may go now, then pauses 320 ms on the SDK clock before the next
// write. The one free pass lets the second command follow the first at once.
void VanyxBLEMeshManager::pumpCommands() {
  // With A, B and C waiting and the free pass unused, A is written, the pass is spent, B follows
  // at once, and C comes 320 ms later. Once the pass is spent, each command is followed by a
  // pause, and in this file just resetForTesting gives it back.
  while (true) {
    std::shared_ptr<VanyxBLEMeshCommand> next;
    {
      std::lock_guard lock(commandMutex_);
      if (pausing_ || pendingCommands_.empty()) return;
      next = pendingCommands_.front();
      pendingCommands_.pop_front();
    }
    // A command that yields no frame writes nothing but still uses the free pass or causes the
    // pause.
    if (auto frame = next->command()) {
      auto link = channel();
      link->writeBuffer(frame->data(), frame->size(), true, kVanyxBLEMeshIndexCommand, nullptr);
    }
    std::lock_guard lock(commandMutex_);
    if (freePass_) {
      freePass_ = false;
      continue;
    }
    // The pause begins even when the list is now empty, so a command sent 100 ms later still waits
    // for the rest of the 320 ms.
    pausing_ = true;
    std::weak_ptr<VanyxBLEMeshManager> weak = weak_from_this();
    pauseTimer_ = commandQueue_->after(kVmeshCommandPause, [weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard relock(self->commandMutex_);
        // Must be cleared before pumpCommands runs again, which returns at once while it is set.
        // The inner scope gives the lock back first, because pumpCommands takes it itself.
        self->pausing_ = false;
      }
      self->pumpCommands();
    });
    return;
  }
}

// This overload writes immediately: it neither joins the pending list nor keeps the 320 ms pause.
// The bytes go through hex text and come back unchanged in cmdTimer.
void VanyxBLEMeshManager::sendCommand(const uint8_t* bytes, size_t length) {
  if (!bytes || length == 0) return;
  cmdTimer(changeCommandToArray(bytes, length));
}

std::vector<std::string> VanyxBLEMeshManager::changeCommandToArray(const uint8_t* bytes, size_t length) {
  std::vector<std::string> out;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Each byte gives two upper-case digits, high half first, so 0xA5 becomes "A5". A null pointer
  // gives an empty list.
  for (size_t i = 0; bytes && i < length; ++i)
    out.push_back(std::string{kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]});
  return out;
}

void VanyxBLEMeshManager::cmdTimer(const std::vector<std::string>& hexBytes) {
  // Lets one frame at a time be built and written when several threads send raw bytes.
  std::lock_guard lock(writeMutex_);
  Bytes frame;
  for (const auto& text : hexBytes) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Text that is not hex or is above 0xFF becomes 0 and is not left out, so the bytes after it
    // keep their places. "1FF" is 511 and gives 0.
    frame.push_back(ec == std::errc() && value <= 0xFF ? static_cast<uint8_t>(value) : 0);
    (void)end;
  }
  if (frame.empty()) return;
  channel()->writeBuffer(frame.data(), frame.size(), true, kVanyxBLEMeshIndexCommand, nullptr);
}

std::string VanyxBLEMeshManager::logByte(const uint8_t* bytes, int64_t length) {
  if (!bytes || length <= 0) return {};
  return vanyxsdk_hexString(Bytes(bytes, bytes + length));
}

void VanyxBLEMeshManager::setNotifyOpenPro() {
  // The call comes from a timer set at login, and the link may have been lost in the half second
  // between.
  if (!isConnected()) return;
  const uint8_t open = 0x01;
  channel()->writeBuffer(&open, 1, false, kVanyxBLEMeshIndexNotify, [](const std::optional<VanyxError>&) {});
}

void VanyxBLEMeshManager::pasterData(const Bytes& frame, bool isNotify) {
  if (isNotify) sendDevNotify(frame);
}

void VanyxBLEMeshManager::sendDevNotify(const Bytes& frame) {
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "mesh notify {}", vanyxsdk_hexString(frame));
  passUsefulMessageWithBytes(frame);
}

void VanyxBLEMeshManager::setReportSinks(VanyxBLEMeshFrameSink reports, VanyxBLEMeshFrameSink onlineStates) {
  // A null sink brings back the built-in parser for its kind of frame. Both are changed under one
  // lock, so a reader never sees one new and one old sink during the change.
  std::lock_guard lock(booksMutex_);
  reportSink_ = std::move(reports);
  onlineSink_ = std::move(onlineStates);
}

void VanyxBLEMeshManager::passUsefulMessageWithBytes(const Bytes& frame) {
  // Checked first because the cases below read bytes up to index 13. Shorter frames are dropped
  // without notice.
  if (frame.size() < kVanyxBLEMeshFrameSize) return;
  const uint8_t opcode = frame[7];
  switch (opcode) {
    case kVanyxBLEMeshOpcodeGroupResult: {
      std::optional<VanyxError> error;
      // The result is an error just when byte 10 is 0xFF and byte 11 is neither 0xFF nor 0x01. FF
      // 05 reports error 5, while FF 01 and any frame with another byte 10 report success for the
      // node in byte 3.
      if (frame[10] == 0xFF && frame[11] != 0xFF && frame[11] != 0x01)
        error = VanyxError{std::string(kVanyxBLEMeshErrorDomain), frame[11], "handleGroupResult", nullptr};
      if (auto d = delegate()) d->deviceAddGroupAddress(frame[3], error);
      return;
    }
    case kVanyxBLEMeshOpcodeStatusReport:
    case kVanyxBLEMeshOpcodeDpReport:
    case kVanyxBLEMeshOpcodeOnlineState: {
      // The sink is copied under the lock and called after it is released, so it may itself call
      // methods that take booksMutex_.
      VanyxBLEMeshFrameSink sink;
      {
        std::lock_guard lock(booksMutex_);
        sink = opcode == kVanyxBLEMeshOpcodeOnlineState ? onlineSink_ : reportSink_;
      }
      if (sink)
        sink(frame);
      else if (opcode == kVanyxBLEMeshOpcodeOnlineState)
        VanyxBleMeshParseService::parseReceivedOnlineStateDataWithBytes(frame);
      else
        VanyxBleMeshParseService::parseReceivedDataWithBytes(frame);
      return;
    }
    case kVanyxBLEMeshOpcodeGroupQuery: {
      // While pairing the same opcode carries the address reply, which the pairing action reads.
      if (isActive_) return;
      // Both addresses have the low byte first: bytes 01 80 give group 0x8001. Group 0 means there
      // is nothing to report.
      const uint16_t group = static_cast<uint16_t>(frame[12] | (frame[13] << 8));
      if (group == 0) return;
      const uint16_t node = static_cast<uint16_t>(frame[10] | (frame[11] << 8));
      if (auto d = delegate()) d->notifyQueryGroupAddress(group, node);
      return;
    }
    default:
      return;
  }
}

// Returns the address in byte 10, or 0 when the frame has ten bytes or fewer.
uint32_t VanyxBLEMeshManager::analysisedAddressAfterSettingWithBytes(const Bytes& frame) {
  return frame.size() > 10 ? frame[10] : 0;
}

// Handles reports that arrive as a notification and not over the Bluetooth link, so no login is
// needed. They skip the opcode switch and go directly to the report sink or the parser.
void VanyxBLEMeshManager::deviceRawDataUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object()) return;
  // A report of another mesh than the one scanned for is not ours to decode.
  const std::string meshId = vanyxsdk_toString(object.value("meshId", Value()));
  // Until a scan has set the current mesh, every such report is ignored.
  if (currentMeshId_.empty() || meshId != currentMeshId_) return;
  auto data = object.find("data");
  if (data == object.end() || !data->is_object()) return;
  const std::string raw = vanyxsdk_toString(data->value("raw", Value()));
  if (raw.empty()) return;
  auto frame = frameFromRawReport(raw);
  if (!frame) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "raw data length error!");
    return;
  }
  VanyxBLEMeshFrameSink sink;
  {
    std::lock_guard lock(booksMutex_);
    sink = reportSink_;
  }
  if (sink)
    sink(*frame);
  else
    VanyxBleMeshParseService::parseReceivedDataWithBytes(*frame);
}

// Rebuilds a link frame from a report of exactly 15 bytes. These fill positions 5 to 19, so byte 2
// of the report lands at position 7, where the opcode is read, and byte 0 is repeated at position
// 3 as the node address. The other positions stay 0.
std::optional<Bytes> VanyxBLEMeshManager::frameFromRawReport(std::string_view base64) {
  auto bytes = vanyxsdk_base64Decode(base64);
  if (!bytes || bytes->size() != 15) return std::nullopt;
  Bytes frame(kVanyxBLEMeshFrameSize, 0);
  frame[3] = (*bytes)[0];
  std::copy(bytes->begin(), bytes->end(), frame.begin() + 5);
  return frame;
}

// ---- addresses and names ----

std::vector<int64_t> VanyxBLEMeshManager::currentMeshAddressArray() const {
  std::vector<int64_t> out;
  auto model = vmeshCurrentModel();
  if (!model) return out;
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(model->homeId())) {
    if (!device || device->deviceType() != kVmeshDeviceType) continue;
    // Records whose id gives no node number are left out, and a number shared by two records is
    // listed once.
    const auto node = vanyxVendorMeshNodeOfRecordId(device->nodeId());
    if (node && std::find(out.begin(), out.end(), *node) == out.end()) out.push_back(*node);
  }
  return out;
}

// Returns a copy, so callers can read it without the lock. The list of used addresses is filled
// from the cache once, for the mesh current at that time. For a later mesh getMeshAddressFromLocal
// uses the cache itself.
std::map<std::string, std::vector<int64_t>> VanyxBLEMeshManager::meshAddressDic() {
  auto current = currentMeshAddressArray();
  std::lock_guard lock(booksMutex_);
  if (!meshAddressDicMade_ && !currentMeshId_.empty()) {
    meshAddressDicMade_ = true;
    meshAddressDic_[currentMeshId_] = std::move(current);
  }
  return meshAddressDic_;
}

// Picks a random unused node address from 1 to 255 and marks it used, or returns -1 when no mesh
// is current or all are taken. With 1, 2 and 4 used there are 252 free, and a random value of 5
// picks free[5], which is 9.
int64_t VanyxBLEMeshManager::getMeshAddressFromLocal() {
  if (currentMeshId_.empty()) return -1;
  meshAddressDic();
  auto fresh = currentMeshAddressArray();
  std::lock_guard lock(booksMutex_);
  auto it = meshAddressDic_.find(currentMeshId_);
  // The stored list is preferred because it also holds addresses given out earlier whose devices
  // may not be in the cache yet. Using the cache alone could give the same address twice.
  std::vector<int64_t> used = it != meshAddressDic_.end() ? it->second : std::move(fresh);
  std::vector<int64_t> free;
  for (int64_t v = 1; v <= 255; ++v)
    if (std::find(used.begin(), used.end(), v) == used.end()) free.push_back(v);
  if (free.empty()) return -1;
  uint32_t r = 0;
  // If no random bytes can be had, the lowest free address is taken.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = 0;
  const int64_t pick = free[r % free.size()];
  used.push_back(pick);
  meshAddressDic_[currentMeshId_] = std::move(used);
  return pick;
}

// Reads the text from its right end, so "1011" gives 11. Characters other than '1' count as 0, and
// just the last 63 are used, which keeps the result from going negative.
int64_t VanyxBLEMeshManager::getDecimalByBinary(std::string_view binary) {
  int64_t value = 0;
  const size_t n = binary.size();
  for (size_t i = 0; i < n && i < 63; ++i)
    if (binary[n - 1 - i] == '1') value |= int64_t{1} << i;
  return value;
}

// The length is a least width and does not cut: 5 with length 8 gives "00000101", while 300 with
// length 8 gives the nine digits "100101100". Zero and negative values give zeros alone, or empty
// text for length 0.
std::string VanyxBLEMeshManager::decimalToBinary(int64_t value, size_t length) {
  std::string digits;
  for (uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value); v; v >>= 1) digits.insert(digits.begin(), char('0' + (v & 1)));
  if (digits.size() < length) digits.insert(digits.begin(), length - digits.size(), '0');
  return digits;
}

std::map<std::string, std::string> VanyxBLEMeshManager::productDic() const {
  std::lock_guard lock(booksMutex_);
  return productDic_;
}

void VanyxBLEMeshManager::getProductNameByProductId(const std::string& productId,
                                                    std::function<void(const std::optional<std::string>&)> completion) {
  {
    std::unique_lock lock(booksMutex_);
    auto it = productDic_.find(productId);
    // An empty stored name does not count as known, so the service is asked again.
    if (it != productDic_.end() && !it->second.empty()) {
      std::string name = it->second;
      // Released before the completion runs, so that it may call back into the manager, for
      // example productDic().
      lock.unlock();
      if (completion) completion(name);
      return;
    }
  }
  // Success and failure blocks both need the completion, so they share one copy of it.
  auto shared = std::make_shared<std::function<void(const std::optional<std::string>&)>>(std::move(completion));
  std::weak_ptr<VanyxBLEMeshManager> weak = weak_from_this();
  meshService()->getProductNameByProductId(
      productId,
      [weak, productId, shared](const Value& result) {
        const std::string name = vanyxsdk_toString(result);
        // The caller gets the name even when the manager is gone; just the storing is skipped. A
        // failure gives no name and stores nothing, so a later call asks again.
        if (auto self = weak.lock()) {
          std::lock_guard lock(self->booksMutex_);
          self->productDic_[productId] = name;
        }
        if (*shared) (*shared)(name);
      },
      [shared](const VanyxError&) {
        if (*shared) (*shared)(std::nullopt);
      });
}

void VanyxBLEMeshManager::resetForTesting() {
  auto work = [this] {
    timers_.cancelAll();
    globalScanArmed_ = false;
    if (search_) search_->stopSearch();
    search_.reset();
    std::shared_ptr<VanyxSmartBleMeshActivator> old;
    {
      std::lock_guard lock(activatorMutex_);
      // Taken out under the lock, but its channel is cancelled after the lock is released, so
      // channel callbacks can reach activator() without waiting on it.
      old = std::exchange(activator_, nullptr);
    }
    if (old) old->channel()->cancelChannel();
    isLogin_ = isActive_ = false;
    isWifiDevice_ = false;
    newAddress_ = 0;
    wifiMac_ = 0;
    uuid_.clear();
    productId_.clear();
    version_.clear();
    authKey_.clear();
    wifiAddress_ = otaAddress_ = 0;
    ssid_.clear();
    password_.clear();
    token_.clear();
    userName_.clear();
    userPassword_.clear();
    currentMeshId_.clear();
    selectedPeripheral_.reset();
    unActiveDic_.clear();
    connectingDic_.clear();
    isConnectOTAAddress_ = nullptr;
    otaSuccess_ = nullptr;
    otaFailure_ = nullptr;
    otaData_.clear();
    otaVersion_.clear();
    upgradeType_ = 0;
    delegate_.reset();
  };
  // A synchronous call to the queue one is already on would wait for itself, so on the main queue
  // the work runs directly.
  if (mainQueue()->isCurrent())
    work();
  else
    mainQueue()->sync(work);
  // Done on the command queue so that no pumpCommands run is halfway through while the list, the
  // timer and the flags are reset. The free pass is given back here, so the next two commands go
  // out together again.
  commandQueue_->sync([this] {
    std::lock_guard lock(commandMutex_);
    pauseTimer_.cancel();
    pendingCommands_.clear();
    freePass_ = true;
    pausing_ = false;
  });
  std::lock_guard lock(booksMutex_);
  meshAddressDic_.clear();
  meshAddressDicMade_ = false;
  productDic_.clear();
  meshService_.reset();
  reportSink_ = nullptr;
  onlineSink_ = nullptr;
}

}  // namespace vanyx
