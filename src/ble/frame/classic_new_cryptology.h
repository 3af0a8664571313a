// The frame codecs of the two older generations. Classic: a frame is the command's payload; pair requests,
// DP commands and their acknowledgements travel as the AES-128-ECB encryption of the payload's hex text
// (ASCII, one 0x00 after it) under the bytes the session key text denotes. Plus: counter (2 bytes), frame type,
// payload length (1 byte), payload and CRC-16, AES-128-ECB encrypted under a key chosen by frame type and
// bound state; a device-information request to an unbound device begins with the server random in plain.
#pragma once

#include <memory>
#include <mutex>

#include "ble/frame/base_cryptology.h"

namespace vanyx {

// The longest Plus payload: its length travels in one byte.
inline constexpr size_t kVanyxPlusMaxPayload = 255;
// The Wi-Fi credentials of a Plus device with a Wi-Fi radio: config type 33 travels as frame type 0x21, the
// wire code the Security generation gives it, and the device's answer of that frame type completes it. The
// shared table would send it as frame type 0, the device-information request.
inline constexpr uint32_t kVanyxPlusWifiConfigType = 33;
inline constexpr uint32_t kVanyxPlusWifiFrameType = 0x21;

class VanyxBLEClassicNewCryptology : public VanyxBLEBaseCryptology {
 public:
  std::optional<Bytes> encodeWithDeviceInfo(const VanyxBLEDevicePtr& device, uint32_t configType, const Bytes& data,
                                            VanyxError* refusal) override;
  // Frame types 1 to 4 are decrypted whole; a frame of type 10 beginning 0x85 (DP times) after that byte;
  // everything else passes unchanged. None for empty input or a rejected decryption.
  std::optional<Bytes> decodeWithConfigType(uint32_t configCharType, const Bytes& data) override;

  uint32_t configCharType2ProtocolType(uint32_t configCharType) const override;
  uint32_t protocolType2ConfigCharType(uint32_t frameType) const override;
};

class VanyxBLEPlusNewCryptology : public VanyxBLEBaseCryptology {
 public:
  // The Plus frame; advances the device's counter (never persisted). Refuses (none, 115) a frame whose key
  // the codec lacks, and (none, 124) a payload longer than its one-byte length.
  std::optional<Bytes> encodeWithDeviceInfo(const VanyxBLEDevicePtr& device, uint32_t configType, const Bytes& data,
                                            VanyxError* refusal) override;
  // The decrypted bytes of a frame received under key selector `plusType` (bits 2-0 the key, bit 3: a
  // 16-byte random comes first); none for empty input, a selector without key, a key the codec lacks, a
  // rejected decryption or a result too short for a frame.
  std::optional<Bytes> decodeWithPlusType(uint32_t plusType, const Bytes& data) override;
  // Selector 4: the auth key MD5(first six characters of the local key) becomes `plusAuthKey` and the
  // device is bound; selector 5: those six characters become `plusAuthKey` and the key derived from them and
  // the random becomes `sessionKey`. Nothing for other selectors or a local key of six characters or fewer.
  void confirmPlusType(uint32_t plusType) override;

  uint32_t configCharType2ProtocolType(uint32_t configCharType) const override;
  uint32_t protocolType2ConfigCharType(uint32_t frameType) const override;

  // The device of the last encode (weak).
  VanyxBLEDevicePtr deviceInfo() const;

 private:
  // The key of selector `plusType` (empty: none) and, when it comes from the local key, what confirming
  // the frame stores.
  struct PlusKeyChoice {
    std::string key;
    bool derived = false;  // selectors 4 and 5 with a local key longer than six characters
    std::string authKey;   // the plusAuthKey to store
    std::string sessionKey;  // selector 5: the sessionKey to store
  };
  PlusKeyChoice plusKeyFor(uint32_t plusType) const;

  mutable std::mutex deviceMutex_;
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> deviceInfo_;
};

}  // namespace vanyx
