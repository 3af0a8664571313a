/*
 * Carries frames between the app and one connected mesh node. Connecting records the node, drops
 * any old session key and subscribes to notifications; from then on writes are encrypted on
 * request and incoming frames are opened with the key in the shared session context. Opened frames
 * go to the pairing parser first, and those it does not consume reach the delegate. The session
 * key is cleared on a new connection, on cancel and on disconnect, so it does not carry over from
 * one link to the next.
 */
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"

#include <algorithm>

#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"
#include "device/device_event_util.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/crypto_action.h"

namespace vanyx {

namespace {

constexpr double kVmeshConnectTimeout = 10.0;

VanyxError vmeshChannelError(int64_t code) {
  // Any code other than the nil-data one gets the lost-connection text.
  return VanyxError(std::string(kVanyxSmartBleMeshChannelErrorDomain), code,
                    code == kVanyxBLEMeshChannelErrorNilData ? "channel send nil data."
                                                             : "channel lose connection! Please check and re-connect.");
}

std::string_view vmeshWriteCharacteristic(int index) {
  switch (index) {
    case kVanyxBLEMeshIndexCommand: return kVanyxBLEMeshCommandCharUUID;
    case kVanyxBLEMeshIndexPair: return kVanyxBLEMeshPairCharUUID;
    case kVanyxBLEMeshIndexNotify: return kVanyxBLEMeshNotifyCharUUID;
    case kVanyxBLEMeshIndexOta: return kVanyxBLEMeshOtaCharUUID;
    default: return {};
  }
}

}  // namespace

// Sorts a frame by its first three bytes and by whether a session key exists. All three zero means
// plain, accepted only before login: once a key is held, an unencrypted frame is dropped. Other
// frames need the key and are decrypted in place, bytes 5 and 6 being passed apart from the
// 13-byte body at 7 to 19 (5 + 2 + 13 = 20). The opcode in byte 7 is thus readable only
// afterwards.
VanyxBLEMeshNotificationVerdict vanyxsdk_openVendorMeshNotification(uint8_t* frame, size_t size, uint32_t mac,
                                                                    const std::optional<std::array<uint8_t, 16>>& key) {
  if (size < kVanyxBLEMeshFrameSize) return VanyxBLEMeshNotificationVerdict::dropped;
  const bool plain = frame[0] == 0 && frame[1] == 0 && frame[2] == 0;
  if (plain) return key ? VanyxBLEMeshNotificationVerdict::dropped : VanyxBLEMeshNotificationVerdict::plain;
  if (!key) return VanyxBLEMeshNotificationVerdict::dropped;
  const auto nonce = vanyxsdk_vendorMeshNotificationNonce(mac, frame);
  const bool good = VanyxCryptoAction::decryptionPpacket(key->data(), nonce.data(), frame + 5, 2, frame + 7, 13);
  return good ? VanyxBLEMeshNotificationVerdict::decrypted : VanyxBLEMeshNotificationVerdict::dropped;
}

std::shared_ptr<VanyxSmartBleMeshChannel> VanyxSmartBleMeshChannel::create() {
  // The channel needs a shared owner from the start: agent() calls shared_from_this(), which
  // throws when there is none.
  return std::shared_ptr<VanyxSmartBleMeshChannel>(new VanyxSmartBleMeshChannel());
}

VanyxSmartBleMeshChannel::~VanyxSmartBleMeshChannel() = default;

std::shared_ptr<VanyxBLEAgent> VanyxSmartBleMeshChannel::agent() {
  std::lock_guard lock(stateMutex_);
  // Registering as delegate happens once, with the first agent found. While the hub gives none,
  // each call asks again.
  if (!agent_) {
    agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_MESH);
    if (agent_) agent_->addDelegate(shared_from_this());
  }
  return agent_;
}

VanyxBleMeshDeviceModelPtr VanyxSmartBleMeshChannel::currentPeripheral() const {
  std::lock_guard lock(stateMutex_);
  return currentPeripheral_;
}

bool VanyxSmartBleMeshChannel::isConnected() const {
  // The node stays recorded after the link drops, so the platform's live state decides, and a null
  // at any step means not connected.
  const auto node = currentPeripheral();
  const auto wrapper = node ? node->device() : nullptr;
  const auto platform = wrapper ? wrapper->cbPeripheral() : nullptr;
  return platform && platform->state() == BlePeripheralState::connected;
}

void VanyxSmartBleMeshChannel::connectChannelWithMeshPeripheral(const VanyxBleMeshDeviceModelPtr& device) {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "connecting");
  auto connectAgent = agent();
  // A weak reference keeps a pending connection from holding the channel alive; if the channel is
  // gone, the result is dropped without a report.
  std::weak_ptr<VanyxSmartBleMeshChannel> weak = weak_from_this();
  auto report = [weak, device](const std::optional<VanyxError>& error) {
    auto self = weak.lock();
    if (!self) return;
    if (!error) {
      {
        // The lock ends with this block because startListenPeriphalNotifyDataFromPeriphral() takes
        // stateMutex_ again through agent(), and the callbacks below may ask for the current node.
        std::lock_guard lock(self->stateMutex_);
        self->currentPeripheral_ = device;
      }
      auto& context = VanyxBLEMeshContext::sharedInstance();
      context.setPeripheral(device);
      // This must come before listening starts: with a key left from an earlier link, the new
      // link's plain frames would be dropped.
      context.clearSectionKey();
      self->startListenPeriphalNotifyDataFromPeriphral(device->device());
    }
    // The block hears the outcome before the delegate does, on success and on failure alike.
    if (self->connectionBlock_) self->connectionBlock_(error);
    if (auto target = self->delegate()) {
      if (error)
        target->channelDidFailToConnectTargetPeripheral(*self, device, *error);
      else
        target->channelDidConnectTargetPeripheral(*self, device);
    }
  };
  // Without an agent or a device the failure is reported inside this call, and the node recorded
  // earlier stays in place.
  if (!connectAgent || !device) {
    report(VanyxError(std::string(kCoreBLEErrorDomain), 399, "no peripheral"));
    return;
  }
  connectAgent->connectPeripheral(device->device(), "", "", kVmeshConnectTimeout,
                                  [report](const std::shared_ptr<VanyxBLEPeripheral>&,
                                           const std::optional<VanyxError>& error) { report(error); });
}

void VanyxSmartBleMeshChannel::cancelChannel() {
  // The key goes first, so it is wiped even when there is no link to close and the method returns
  // early.
  VanyxBLEMeshContext::sharedInstance().clearSectionKey();
  const auto node = currentPeripheral();
  const auto wrapper = node ? node->device() : nullptr;
  const auto platform = wrapper ? wrapper->cbPeripheral() : nullptr;
  if (!platform || platform->state() == BlePeripheralState::disconnected) return;
  if (auto link = agent()) link->disconnectPeripheral(wrapper);
}

void VanyxSmartBleMeshChannel::startListenPeriphalNotifyDataFromPeriphral(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  auto link = agent();
  if (!link) return;
  std::weak_ptr<VanyxSmartBleMeshChannel> weak = weak_from_this();
  link->notifyData(true, peripheral, kVanyxBLEMeshNotifyCharUUID, kVanyxBLEMeshServiceUUID,
                   [weak](const Bytes& data, const std::optional<VanyxError>& error) {
                     if (auto self = weak.lock()) self->handleNotification(data, error);
                   });
}

void VanyxSmartBleMeshChannel::onCentralDidDisconnecteFromPeripheral(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  const auto node = currentPeripheral();
  // Only the loss of the current node counts, compared by wrapper pointer; another peripheral's
  // disconnect must not wipe this session's key.
  if (!node || !peripheral || node->device() != peripheral) return;
  VanyxBLEMeshContext::sharedInstance().clearSectionKey();
  if (auto target = delegate()) target->channelDidDisconnectTargetPeripheral(*this, node);
}

void VanyxSmartBleMeshChannel::writeBuffer(const uint8_t* buffer, size_t length, bool encrypt, int writeType,
                                           VanyxBLEWriteCallback completion) {
  if (buffer == nullptr || length == 0) {
    if (completion) completion(vmeshChannelError(kVanyxBLEMeshChannelErrorNilData));
    return;
  }
  // The bytes are copied, so the caller may reuse its buffer once this returns.
  writeData(Bytes(buffer, buffer + length), encrypt, writeType, std::move(completion));
}

void VanyxSmartBleMeshChannel::writeData(const Bytes& data, bool encrypt, int writeType,
                                         VanyxBLEWriteCallback completion) {
  // This check also guards the dereferences below: a connected state implies a recorded node with
  // a device.
  if (!isConnected()) {
    const VanyxError error = vmeshChannelError(kVanyxBLEMeshChannelErrorLostConnection);
    VanyxSmartDeviceEventUtil::failedEventWithPipelineType(kVanyxEventPipelineVendorMesh, 0.0, error,
                                                           Value::object());
    if (completion) completion(error);
    return;
  }
  const auto characteristic = vmeshWriteCharacteristic(writeType);
  Bytes frame = data;
  if (encrypt) {
    const auto key = VanyxBLEMeshContext::sharedInstance().sectionKey();
    // An encrypted frame holds 1 to 20 bytes and needs a session key. Unencrypted data skips this
    // block and is sent at its own length.
    if (data.empty() || data.size() > kVanyxBLEMeshFrameSize || !key) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "mesh frame of {} bytes not sent ({})", data.size(),
                 key ? "too long" : "no session");
      if (completion) completion(vmeshChannelError(kVanyxBLEMeshChannelErrorNilData));
      return;
    }
    // Shorter commands are padded with zeros to the full frame: 13 bytes gain 7. The nonce is then
    // taken from the frame before encryption changes it. Encryption is handed bytes 3 and 4 and
    // the 15 from byte 5 on (3 + 2 + 15 = 20), while bytes 0 to 2 stay in clear.
    frame.resize(kVanyxBLEMeshFrameSize, 0);
    const auto nonce = vanyxsdk_vendorMeshCommandNonce(currentPeripheral()->mac(), frame.data());
    VanyxCryptoAction::encryptionPpacket(key->data(), nonce.data(), frame.data() + 3, 2, frame.data() + 5, 15);
  }
  // No null check is needed: a node is recorded only after connecting through an agent, and
  // agent() keeps the one it found.
  auto link = agent();
  auto node = currentPeripheral();
  // A refused frame is no success: a completion hears why, and the pipeline records a failure.
  const bool answered = static_cast<bool>(completion);
  // Whether a completion exists had to be noted before this call, because the move empties it.
  if (!link->writeData(frame, node->device(), characteristic, kVanyxBLEMeshServiceUUID, std::move(completion))) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "mesh frame refused by the link{}", answered ? "" : " (no completion)");
    VanyxSmartDeviceEventUtil::failedEventWithPipelineType(
        kVanyxEventPipelineVendorMesh, 0.0, vmeshChannelError(kVanyxBLEMeshChannelErrorLostConnection), Value::object());
    return;
  }
  // Success here rests on the link's return value alone; an error that arrives later through the
  // completion is not recorded as an event.
  VanyxSmartDeviceEventUtil::successEventWithPipelineType(kVanyxEventPipelineVendorMesh);
}

void VanyxSmartBleMeshChannel::read(int index, VanyxBLEDataCallback completion) {
  if (!isConnected()) {
    if (completion) completion({}, vmeshChannelError(kVanyxBLEMeshChannelErrorLostConnection));
    return;
  }
  std::string_view characteristic = vmeshWriteCharacteristic(index);
  std::string_view service = kVanyxBLEMeshServiceUUID;
  // Reading with the OTA index does not touch the OTA characteristic: it fetches the firmware
  // revision, which sits in the device information service.
  if (index == kVanyxBLEMeshIndexOta) {
    characteristic = kVanyxBLEMeshFirmwareRevisionCharUUID;
    service = kVanyxBLEMeshDeviceInfoServiceUUID;
  }
  // An empty completion becomes a do-nothing one, so the link gets something it can call.
  VanyxBLEDataCallback done = completion ? std::move(completion) : [](const Bytes&, const std::optional<VanyxError>&) {};
  agent()->readDataFromPeriphreral(currentPeripheral()->device(), characteristic, service, std::move(done));
}

void VanyxSmartBleMeshChannel::handleNotification(const Bytes& data, const std::optional<VanyxError>& error) {
  // Held to the end, so notifications are handled one at a time and auth key chunks are appended
  // without interleaving.
  std::lock_guard lock(lock_);
  // An error without data goes straight to the delegate. An error that comes with data does not
  // stop the frame, and is passed along with it below.
  if (error && data.empty()) {
    if (auto target = delegate()) target->channelDidReciveData(*this, data, error);
    return;
  }
  const auto node = currentPeripheral();
  std::array<uint8_t, kVanyxBLEMeshFrameSize> frame{};
  // The copy is cut or zero-filled to 20 bytes, but the real size is passed on: a 12-byte
  // notification fits the array and is still dropped as too short. Working on a copy also leaves
  // `data` unchanged by the decryption.
  std::copy_n(data.begin(), std::min(data.size(), frame.size()), frame.begin());
  const auto verdict = vanyxsdk_openVendorMeshNotification(frame.data(), data.size(), node ? node->mac() : 0,
                                                           VanyxBLEMeshContext::sharedInstance().sectionKey());
  if (verdict == VanyxBLEMeshNotificationVerdict::dropped) {
    ++dropped_;
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "decrypt failed, buffer: {}", vanyxsdk_hexString(data));
    return;
  }
  // Auth key chunks end here. An address reply is handled by the parser and still reaches the
  // delegate, as parseBuffer() answers false for it.
  if (notifyService_.parseBuffer(frame.data(), frame.size())) return;
  if (auto target = delegate()) target->channelDidReciveData(*this, Bytes(frame.begin(), frame.end()), error);
}

}  // namespace vanyx
