// What one advertisement of our own devices says: the device's UUID, product id and MAC, whether it is bound,
// its protocol type (bleType, which picks the pairing and session classes) and its feature flags; and the
// decoded frame-control word of the FD50 service data.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vanyx {

class VanyxBLEPeripheral;
class VanyxBLEBeaconWiFiAdvFrame;

// Protocol types the advertisement interpreter gives (10 is never given by it).
enum VanyxBLEType : uint32_t {
  VanyxBLETypeClassic = 2,
  VanyxBLETypePlus = 3,
  VanyxBLETypeClassicDualMode = 4,
  VanyxBLETypeSecurity = 5,
  // Security dual-mode variants, told apart by capability and flag bits.
  VanyxBLETypeSecurityDualMode6 = 6,
  VanyxBLETypeSecurityDualMode7 = 7,
  VanyxBLETypeSecurityZigbee = 8,
  VanyxBLETypeSecurityDualMode9 = 9,
  VanyxBLETypeSecurityDualMode11 = 11,
};

// How the device is identified.
enum VanyxBLEIDType : uint32_t { VanyxBLEIDTypeUUID = 0, VanyxBLEIDTypeMAC = 1 };

class VanyxBLEAdvModel {
 public:
  // Set by the caller, never by the interpreter.
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  std::optional<std::string> uuid;
  // Product id text or, for bound devices, the raw product-id bytes as upper-case hex.
  std::optional<std::string> productId;
  // Hex digits without separators, where the advertisement carries one.
  std::optional<std::string> mac;
  bool isActive = false;
  uint32_t bleType = 0;
  bool isSupport5G = false;
  // The advertised product id is a product key.
  bool isProuductKey = false;
  // Advertisement format version (2 to 5; 0 for the Classic, Plus and Classic dual-mode layouts).
  int32_t bleProtocolV = 0;
  bool isQRCodeDevice = false;
  bool isSupportMultiUserShare = false;
  bool isRoaming = false;
  bool isSupportQueryWifiList = false;
  bool isBeaconWiFi = false;
  // The 16-bit capability word of the advertisement.
  uint32_t bleCommunicationCapability = 0;
  bool isExecutedV2Secret = false;
  bool isSupportV2Secret = false;
  uint32_t encryptMode = 0;
  uint32_t IDType = VanyxBLEIDTypeUUID;
  bool certCheck = false;
  bool isDeviceRequestConnect = false;

  // `mac` when the device is identified by its MAC, else `uuid`.
  std::optional<std::string> idValue() const { return IDType != VanyxBLEIDTypeUUID ? mac : uuid; }
  // A beacon Wi-Fi device whose beacon frame is known.
  bool isSupportTalvex() const { return isBeaconWiFi && bcframe() != nullptr; }

  // The beacon Wi-Fi frame, set by batch pairing, read from any thread.
  std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> bcframe() const {
    std::lock_guard lock(bcframeMutex_);
    return bcframe_;
  }
  void setBcframe(std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> frame) {
    std::lock_guard lock(bcframeMutex_);
    bcframe_ = std::move(frame);
  }

  // A record that a higher layer keeps with the model for its lifetime (the beacon subsystem's fields),
  // which this layer cannot name. attachment() answers it or null; attachmentOrCreate() answers it, first
  // storing what `create` makes when there is none, so that two threads get the same record.
  std::shared_ptr<void> attachment() const {
    std::lock_guard lock(bcframeMutex_);
    return attachment_;
  }
  template <class Create>
  std::shared_ptr<void> attachmentOrCreate(Create&& create) {
    std::lock_guard lock(bcframeMutex_);
    if (!attachment_) attachment_ = create();
    return attachment_;
  }

 private:
  mutable std::mutex bcframeMutex_;  // guards bcframe_ and attachment_
  std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> bcframe_;
  std::shared_ptr<void> attachment_;
};

// The 16-bit frame-control word at the start of the FD50 service data (bit 15 = top bit of byte 0).
struct FrameControlModel {
  bool gatewayConnectModel = false;  // bit 4
  uint32_t connectivity = 0;         // 1 when bit 5 is set and bit 6 clear, else 0
  bool dpDataInclude = false;        // bit 7
  bool idInclude = false;            // bit 8
  bool requestConnection = false;    // bit 9
  bool sharedFlag = false;           // bit 10
  bool boundFlag = false;            // bit 11
  std::string version = "0";         // bits 15-12 as decimal text
  bool isExecutedV2Secret = false;   // bit 3
  bool isSupportV2Secret = false;    // bit 2
};

// Byte 2 of the FD50 service data in frame-control version 5.
struct FrameControlModelExt {
  bool isRoaming = false;  // bit 6
};

}  // namespace vanyx
