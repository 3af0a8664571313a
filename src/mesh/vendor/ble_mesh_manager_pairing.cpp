// The vendor mesh manager's pairing of factory-fresh nodes into the user's current mesh (the activator's
// cloud requests and results turned into delegate calls) and the hand-over of Wi-Fi credentials to a mesh
// gateway in 20-byte frames. The frames are paced by timers on the SDK clock so no thread is held.
#include <fmt/format.h>

#include <atomic>

#include "account/smart_user.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_user_ble_mesh.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

constexpr size_t kVmeshWifiBuffer = 100;
constexpr size_t kVmeshWifiMaxCredentials = kVmeshWifiBuffer - 4;
constexpr size_t kVmeshWifiPacketData = 7;
constexpr uint8_t kVmeshWifiLastIndex = 0xFF;
constexpr double kVmeshWifiFrameHoldSeconds = 0.5;
constexpr std::string_view kVmeshWifiTimerKey = "wifiConfig";

// Wi-Fi frames sent since start-up: every frame takes the next number, whatever thread sends it.
std::atomic<uint64_t> vmeshWifiFrameCount{0};

std::string vmeshPairingMeshId() {
  auto model = meshModel(VanyxSmartUser::sharedInstance());
  return model ? model->meshId() : std::string();
}

VanyxError vmeshPairingGeneralError(std::string_view message) {
  return vanyxsdk_errorWithErrorCode(static_cast<int32_t>(VanyxErrorCodeGeneralFailure), message);
}

// Takes a node's registration back out of the user's mesh (the mesh's own removal of a sub-device), holding
// sign-out until the cloud answered.
void vmeshTakeBack(const std::string& devId, std::shared_ptr<VanyxSignOutHold> hold) {
  auto userMesh = mesh(VanyxSmartUser::sharedInstance());
  if (!userMesh || devId.empty()) return;
  if (!hold) hold = vanyxsdk_holdSignOut();
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "vendor mesh: taking back {} registered during the sign-out", devId);
  userMesh->removeMeshSubDeviceWithDeviceId(
      devId, [hold] { hold->release(); },
      [hold, devId](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "vendor mesh: taking back {} failed: {} {}", devId, error.code,
                   error.message);
        hold->release();
      });
}

}  // namespace

// One node registration the cloud has not answered yet. Ended by sign-out's closing, its answer takes the
// registered device back instead of reporting the node, and sign-out waits for it.
struct VanyxBLEMeshManager::PendingJoin {
  bool endedBySignOut = false;
  std::shared_ptr<VanyxSignOutHold> hold;
};

bool VanyxBLEMeshManager::isGatewayModel(const VanyxBleMeshDeviceModel& device) {
  return device.type() == kVanyxBLEMeshGatewayType || device.hasGateway();
}

void VanyxBLEMeshManager::activeMeshDevice(const VanyxBleMeshDeviceModelPtr& device) {
  if (!device || vmeshPairingMeshId().empty()) return;
  isWifiDevice_ = isGatewayModel(*device);
  stopConnect();
  isActive_ = true;
  startConnect(device, isWifiDevice_ ? VanyxSmartBleMeshActivatorTypeGateway : VanyxSmartBleMeshActivatorTypeSubDevice);
}

void VanyxBLEMeshManager::activeMeshDeviceIncludeGateway(bool includeGateway) {
  if (unActiveDic_.empty() || vmeshPairingMeshId().empty()) return;
  VanyxSmartBleMeshActivatorModel credentials;
  auto userMesh = mesh(VanyxSmartUser::sharedInstance());
  if (auto record = userMesh ? userMesh->bleMeshModel() : nullptr) {
    credentials.meshNameForActivator = record->code();
    credentials.meshPasswordForActivator = record->password();
  }
  auto run = activator();
  run->setActivatorModel(std::move(credentials));
  isWifiDevice_ = false;
  std::vector<VanyxBleMeshDeviceModelPtr> chosen;
  for (const auto& [key, device] : unActiveDic_)
    if (device && isGatewayModel(*device) == includeGateway) chosen.push_back(device);
  if (chosen.empty()) return;
  if (includeGateway) {
    isWifiDevice_ = true;
    run->setActivatorType(VanyxSmartBleMeshActivatorTypeGateway);
    run->startActiveWithDevList({chosen.front()});
    return;
  }
  run->setActivatorType(VanyxSmartBleMeshActivatorTypeSubDevice);
  run->startActiveWithDevList(chosen);
}

void VanyxBLEMeshManager::postPairRequestError(const VanyxError& error) const {
  Notification note;
  note.name = std::string(kNotificationPairMeshRequestError);
  note.object = Value{{"code", error.code}, {"domain", error.domain}, {"message", error.message}};
  note.userInfoObjects["error"] = error;
  mainQueue()->async([note = std::move(note)] { NotificationCenter::defaultCenter().post(note); });
}

void VanyxBLEMeshManager::registCustomCodeForFetchNodeIdWithCompletion(VanyxBLEMeshNodeIdCompletion completion) {
  auto shared = std::make_shared<VanyxBLEMeshNodeIdCompletion>(std::move(completion));
  std::weak_ptr<VanyxBLEMeshManager> weak = weak_from_this();
  meshService()->getMeshAddressFromServerByMeshId(
      vmeshPairingMeshId(),
      [weak, shared](uint32_t address) {
        if (auto self = weak.lock()) self->newAddress_ = address;
        if (*shared) (*shared)(static_cast<int64_t>(address), std::nullopt);
      },
      [weak, shared](const VanyxError& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error.code == VanyxErrorCodeNoAvailableNodeId) {
          // The cloud's pool is used up: the local book knows which ids this mesh has not handed out.
          const int64_t local = self->getMeshAddressFromLocal();
          self->newAddress_ = local < 0 ? 0 : static_cast<uint32_t>(local);
          if (*shared) (*shared)(local, std::nullopt);
          return;
        }
        if (*shared) (*shared)(-1, error);
        self->postPairRequestError(error);
      });
}

void VanyxBLEMeshManager::registCustomCodeForActiveSubDeviceFinaleWithDeviceModel(
    const VanyxBleMeshDeviceModelPtr& device, const std::string& authKey, VanyxBLEMeshErrorCompletion completion) {
  auto userMesh = mesh(VanyxSmartUser::sharedInstance());
  auto record = meshModel(VanyxSmartUser::sharedInstance());
  if (!device || !userMesh) {
    const VanyxError error = vmeshPairingGeneralError("no current mesh");
    if (completion) completion(error);
    postPairRequestError(error);
    return;
  }
  const std::string nodeId = fmt::format("{:02x}", device->address());
  auto shared = std::make_shared<VanyxBLEMeshErrorCompletion>(std::move(completion));
  std::weak_ptr<VanyxBLEMeshManager> weak = weak_from_this();
  const uint64_t session = vanyxsdk_sessionNumber();
  auto join = std::make_shared<PendingJoin>();
  pendingJoins_.push_back(join);
  // Answered on the main queue, as the pending list is kept.
  auto answered = [weak, join] {
    if (auto self = weak.lock()) std::erase(self->pendingJoins_, join);
    return join->endedBySignOut;
  };
  userMesh->addSubDeviceWithUuid(
      device->uuid(), record ? record->homeId() : userMesh->homeId(), authKey, nodeId, device->productId(),
      device->version(),
      [weak, device, shared, session, join, answered](const std::string& devId, const std::string& name) {
        const bool endedBySignOut = answered();
        auto self = weak.lock();
        // Answered after the session ended: the node was reported failed then, and nothing reaches the
        // cloud for the signed-out user.
        if (!self || vanyxsdk_sessionEnded(session)) return;
        if (endedBySignOut) {
          // The node heard 1530 at the closing: what the cloud registered for it leaves the mesh and the
          // home again, before sign-out tells the cloud (the hold goes with the removal's answer).
          vmeshTakeBack(devId, std::move(join->hold));
          return;
        }
        if (auto d = self->delegate()) {
          d->activeDeviceSuccessWithName(name, devId, std::nullopt);
          d->bleMeshManagerDidActiveSubDevice(*self, device, devId, std::nullopt);
        }
        if (*shared) (*shared)(std::nullopt);
      },
      [weak, shared, session, join, answered](const VanyxError& error) {
        const bool endedBySignOut = answered();
        join->hold.reset();
        if (vanyxsdk_sessionEnded(session) || endedBySignOut) return;
        if (*shared) (*shared)(error);
        if (auto self = weak.lock()) self->postPairRequestError(error);
      });
}

void VanyxBLEMeshManager::activatorDidActiveDevice(VanyxSmartBleMeshActivator& run,
                                                   const VanyxBleMeshDeviceModelPtr& device) {
  // Plain devices were reported at their registration; a gateway registers itself once it is on Wi-Fi.
  if (run.activatorType() != VanyxSmartBleMeshActivatorTypeGateway || !isWifiDevice_) return;
  auto d = delegate();
  if (!d) return;
  // The gateway just paired: a pairing of the recorded devices selects none, and a node selected earlier
  // would hand the app another node's MAC to target.
  const auto& gateway = device ? device : selectedPeripheral_;
  uint32_t mac = 0;
  if (gateway) {
    uuid_ = gateway->uuid();
    productId_ = gateway->productId();
    version_ = gateway->version();
    mac = gateway->mac();
  }
  authKey_ = VanyxBLEMeshContext::sharedInstance().authKey();
  d->activeWifiDeviceWithName(device ? device->name() : std::string(), newAddress_, mac, std::nullopt);
}

void VanyxBLEMeshManager::activatorDidFailedToActiveDevice(VanyxSmartBleMeshActivator&,
                                                           const VanyxBleMeshDeviceModelPtr& device,
                                                           const VanyxError& error) {
  if (!isActive_) {
    clearConnect();
    return;
  }
  auto d = delegate();
  if (!d) return;
  d->bleMeshManagerDidFailToActiveDevice(*this, device, error);
  if (isWifiDevice_)
    d->activeWifiDeviceWithName(std::string(), 0, 0, error);
  else
    d->activeDeviceSuccessWithName(std::string(), std::string(), error);
}

void VanyxBLEMeshManager::didFinishToActiveDevList(VanyxSmartBleMeshActivator&) {
  if (auto d = delegate()) d->didFinishToActiveDevList();
  clearConnect();
}

void VanyxBLEMeshManager::endRunWithSignedOutError() {
  std::shared_ptr<VanyxSmartBleMeshActivator> run;
  {
    std::lock_guard lock(activatorMutex_);
    run = activator_;
  }
  if (!run || run->activatorType() == VanyxSmartBleMeshActivatorTypeLogin) return;
  const auto left = run->abandonRun();
  const bool wasActive = std::exchange(isActive_, false);
  if (left.empty() && !wasActive) return;
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "vendor mesh pairing ended by the sign-out: {} nodes", left.size());
  timers_.cancel(std::string(kVmeshWifiTimerKey));
  const VanyxError error = vanyxsdk_signedOutError();
  if (auto d = delegate()) {
    for (const auto& device : left) {
      d->bleMeshManagerDidFailToActiveDevice(*this, device, error);
      if (isWifiDevice_) {
        d->activeWifiDeviceWithName(std::string(), 0, 0, error);
      } else {
        d->activeDeviceSuccessWithName(std::string(), std::string(), error);
      }
    }
    d->didFinishToActiveDevList();
  }
  clearConnect();
}

void VanyxBLEMeshManager::endPairingAtSessionEnd() {
  // The connection state lives on the main queue. Queued from elsewhere, the work still runs before
  // sign-out's answer, which is queued on main after the session end returns.
  if (mainQueue()->isCurrent()) {
    endRunWithSignedOutError();
  } else {
    mainQueue()->async([this] { endRunWithSignedOutError(); });
  }
}

void VanyxBLEMeshManager::endPairingAtSignOut() {
  vanyxsdk_closeOnMain([this] {
    for (const auto& join : pendingJoins_) {
      join->endedBySignOut = true;
      join->hold = vanyxsdk_holdSignOut();
    }
    endRunWithSignedOutError();
  });
}

// ---- gateway Wi-Fi ----

std::optional<Bytes> VanyxBLEMeshManager::wifiConfigMessage(std::string_view ssid, std::string_view password,
                                                            std::string_view token) {
  if (ssid.size() + password.size() + token.size() > kVmeshWifiMaxCredentials) return std::nullopt;
  Bytes message;
  message.reserve(4 + ssid.size() + password.size() + token.size());
  message.push_back(static_cast<uint8_t>(4 + ssid.size() + password.size() + token.size()));
  for (std::string_view part : {ssid, password, token}) {
    message.push_back(static_cast<uint8_t>(part.size()));
    message.insert(message.end(), part.begin(), part.end());
  }
  return message;
}

std::vector<Bytes> VanyxBLEMeshManager::wifiConfigPackets(const Bytes& message) {
  std::vector<Bytes> packets;
  for (size_t start = 0; start < message.size(); start += kVmeshWifiPacketData) {
    const size_t count = std::min(kVmeshWifiPacketData, message.size() - start);
    const bool last = start + count == message.size();
    Bytes packet;
    packet.push_back(last ? kVmeshWifiLastIndex : static_cast<uint8_t>(packets.size()));
    packet.push_back(static_cast<uint8_t>(count));
    packet.insert(packet.end(), message.begin() + static_cast<std::ptrdiff_t>(start),
                  message.begin() + static_cast<std::ptrdiff_t>(start + count));
    uint8_t sum = 0;
    for (uint8_t byte : packet) sum = static_cast<uint8_t>(sum + byte);
    packet.push_back(sum);
    packets.push_back(std::move(packet));
  }
  return packets;
}

Bytes VanyxBLEMeshManager::wifiConfigFrame(uint64_t frameNumber, uint32_t newAddress, uint32_t nodeType,
                                           const Bytes& packet) {
  Bytes frame{0x11, 0x71, 0x11, 0x00, 0x00, 0xFF, 0x00, 0xF0, 0x08, 0xFF,
              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto counter = static_cast<uint8_t>((0x11 + frameNumber) & 0xFF);
  frame[2] = counter == 0xFE ? 0x01 : counter;
  frame[5] = static_cast<uint8_t>(newAddress & 0xFF);
  frame[6] = 0x00;
  frame[8] = static_cast<uint8_t>((nodeType >> 8) & 0xFF);
  frame[9] = static_cast<uint8_t>(nodeType & 0xFF);
  for (size_t i = 0; i < packet.size() && 10 + i < frame.size(); ++i) frame[10 + i] = packet[i];
  return frame;
}

void VanyxBLEMeshManager::reportWifiDeviceFailure(const VanyxError& error) {
  if (auto d = delegate()) d->activeWifiDeviceWithName(std::string(), 0, 0, error);
}

void VanyxBLEMeshManager::startConfigWiFiWithSsid(const std::string& ssid, const std::string& pwd,
                                                  const std::string& token) {
  auto message = wifiConfigMessage(ssid, pwd, token);
  if (!message) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "gateway Wi-Fi set-up refused: credentials over {} bytes",
               kVmeshWifiMaxCredentials);
    reportWifiDeviceFailure(vmeshPairingGeneralError("Wi-Fi name, password and token are too long"));
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "gateway Wi-Fi set-up: {} bytes", message->size());
  timers_.cancel(kVmeshWifiTimerKey);
  sendNextWifiPacket(std::make_shared<std::vector<Bytes>>(wifiConfigPackets(*message)), 0);
}

void VanyxBLEMeshManager::sendNextWifiPacket(std::shared_ptr<std::vector<Bytes>> packets, size_t index) {
  if (index >= packets->size()) return;
  // Each frame leaves half a second after the one before, as the gateway expects them.
  timers_.perform(std::string(kVmeshWifiTimerKey), secondsToDuration(kVmeshWifiFrameHoldSeconds),
                  [this, packets, index] {
                    sendConfigCommon((*packets)[index]);
                    sendNextWifiPacket(packets, index + 1);
                  });
}

void VanyxBLEMeshManager::sendConfigCommon(const Bytes& packet) {
  if (packet.empty() || packet.size() > 10) return;
  const uint32_t type = selectedPeripheral_ ? selectedPeripheral_->type() : 0;
  const Bytes frame = wifiConfigFrame(vmeshWifiFrameCount.fetch_add(1), newAddress_, type, packet);
  sendCommand(frame.data(), frame.size());
}

}  // namespace vanyx
