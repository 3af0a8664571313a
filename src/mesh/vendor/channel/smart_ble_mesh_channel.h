// VanyxSmartBleMeshChannel: the vendor mesh's one road to the air. It connects to one node at a time on the
// "BLE_MESH" agent, subscribes to its notifications, encrypts command frames and decrypts notifications with
// the session key of the shared session record, hands pairing replies to the notification parser and every
// other notification to its delegate. Used on the main queue; writes and reads may also come from the
// command sender. A notification is accepted only when it decrypts with a good integrity code, or, while no
// session key is in place on the link, as a plain frame (sequence bytes 0); every other one is dropped with a
// warning and counted.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "ble/platform/agent.h"
#include "ble/platform/ble_characteristic.h"
#include "mesh/vendor/channel/ble_mesh_notify_data_parse_service.h"
#include "mesh/vendor/model/ble_mesh_device_model.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEMeshServiceUUID = "00010203-0405-0607-0809-0A0B0C0D1910";
inline constexpr std::string_view kVanyxBLEMeshNotifyCharUUID = "00010203-0405-0607-0809-0A0B0C0D1911";
inline constexpr std::string_view kVanyxBLEMeshCommandCharUUID = "00010203-0405-0607-0809-0A0B0C0D1912";
inline constexpr std::string_view kVanyxBLEMeshOtaCharUUID = "00010203-0405-0607-0809-0A0B0C0D1913";
inline constexpr std::string_view kVanyxBLEMeshPairCharUUID = "00010203-0405-0607-0809-0A0B0C0D1914";
inline constexpr std::string_view kVanyxBLEMeshDeviceInfoServiceUUID = "0000180a-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kVanyxBLEMeshFirmwareRevisionCharUUID = "00002a26-0000-1000-8000-00805f9b34fb";

// Characteristic indexes of writes and reads.
inline constexpr int kVanyxBLEMeshIndexCommand = 0;
inline constexpr int kVanyxBLEMeshIndexPair = 1;
inline constexpr int kVanyxBLEMeshIndexNotify = 2;
inline constexpr int kVanyxBLEMeshIndexOta = 3;

inline constexpr std::string_view kVanyxSmartBleMeshChannelErrorDomain = "com.vanyx.VanyxSmartBleMeshChannel";
inline constexpr int64_t kVanyxBLEMeshChannelErrorNilData = 5088;
inline constexpr int64_t kVanyxBLEMeshChannelErrorLostConnection = 5089;

enum class VanyxBLEMeshNotificationVerdict {
  decrypted,  // integrity code good; the frame now holds the plaintext
  plain,      // sequence bytes 0 and no session on the link: taken as it is
  dropped,    // too short, tampered, or plain while a session is in place
};
// Opens one notification in place (the first 20 bytes of `frame`). Pure: the fuzz target drives it.
VanyxBLEMeshNotificationVerdict vanyxsdk_openVendorMeshNotification(uint8_t* frame, size_t size, uint32_t mac,
                                                                    const std::optional<std::array<uint8_t, 16>>& key);

class VanyxSmartBleMeshChannel;

class VanyxSmartBleMeshChannelDelegate {
 public:
  virtual ~VanyxSmartBleMeshChannelDelegate() = default;
  virtual void channelDidConnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&) {}
  virtual void channelDidFailToConnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&,
                                                       const VanyxError&) {}
  virtual void channelDidDisconnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&) {}
  virtual void channelDidReciveData(VanyxSmartBleMeshChannel&, const Bytes& /*frame*/,
                                    const std::optional<VanyxError>&) {}
};

class VanyxSmartBleMeshChannel : public VanyxBLEAgentDelegate,
                                 public std::enable_shared_from_this<VanyxSmartBleMeshChannel> {
 public:
  static std::shared_ptr<VanyxSmartBleMeshChannel> create();
  ~VanyxSmartBleMeshChannel() override;

  // Made on first use from the hub with the key "BLE_MESH"; the channel becomes one of its delegates then.
  std::shared_ptr<VanyxBLEAgent> agent();
  VanyxBLEMeshNotifyDataParseService& notifyService() { return notifyService_; }
  VanyxBleMeshDeviceModelPtr currentPeripheral() const;
  // The current node's platform peripheral is connected.
  bool isConnected() const;
  void setDelegate(std::weak_ptr<VanyxSmartBleMeshChannelDelegate> delegate) { delegate_ = std::move(delegate); }
  // Called once per connection attempt, before the delegate.
  void setConnectionBlock(std::function<void(const std::optional<VanyxError>&)> block) {
    connectionBlock_ = std::move(block);
  }
  // Held for the owner; the channel never calls it.
  void setDisConnectionBlock(std::function<void()> block) { disConnectionBlock_ = std::move(block); }

  // Connects the node (10 s), subscribes to its notifications and reports the outcome. The new link starts
  // without a session key.
  void connectChannelWithMeshPeripheral(const VanyxBleMeshDeviceModelPtr& device);
  // Drops the current link (when not already down) and its session key.
  void cancelChannel();
  void startListenPeriphalNotifyDataFromPeriphral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral);

  // Copies the bytes and writes them (writeData); no bytes: 5088.
  void writeBuffer(const uint8_t* buffer, size_t length, bool encrypt, int writeType, VanyxBLEWriteCallback completion);
  // Writes one frame to the characteristic of `writeType`. Not connected: 5089. Encrypted: the frame (at most
  // 20 bytes, else 5088; a session key in place, else 5088) is padded to 20 and sealed under the session key.
  // Without a completion the write goes without response.
  void writeData(const Bytes& data, bool encrypt, int writeType, VanyxBLEWriteCallback completion);
  // Reads the characteristic of `index`; not connected: (none, 5089). A missing completion is allowed.
  void read(int index, VanyxBLEDataCallback completion);

  // The notification handler (the agent calls it on the main queue).
  void handleNotification(const Bytes& data, const std::optional<VanyxError>& error);
  // Notifications dropped since the channel was made.
  uint64_t droppedNotificationCount() const { return dropped_.load(); }

  // VanyxBLEAgentDelegate
  void onCentralDidDisconnecteFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) override;

 private:
  VanyxSmartBleMeshChannel() = default;
  std::shared_ptr<VanyxSmartBleMeshChannelDelegate> delegate() const { return delegate_.lock(); }

  mutable std::mutex stateMutex_;  // guards agent_ and currentPeripheral_
  std::shared_ptr<VanyxBLEAgent> agent_;
  VanyxBleMeshDeviceModelPtr currentPeripheral_;
  std::mutex lock_;  // held while one notification is handled
  VanyxBLEMeshNotifyDataParseService notifyService_;
  std::weak_ptr<VanyxSmartBleMeshChannelDelegate> delegate_;
  std::function<void(const std::optional<VanyxError>&)> connectionBlock_;
  std::function<void()> disConnectionBlock_;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace vanyx
