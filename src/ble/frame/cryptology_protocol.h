// What every generation's frame codec offers its session: a command (config type and payload) becomes the
// frame to hand to the packet layer, a reassembled frame becomes plain bytes, and the codec's tables convert
// between the config types sessions speak and the frame types that travel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxBLECryptologyProtcol {
 public:
  virtual ~VanyxBLECryptologyProtcol() = default;

  // The frame of a command, or none when the codec refuses it; `refusal` (may be null) then says why (115
  // "THE_BLE_SECRET_ERROR" for a frame whose key the session lacks).
  virtual std::optional<Bytes> encodeWithDeviceInfo(const VanyxBLEDevicePtr& device, uint32_t configType,
                                                    const Bytes& data, VanyxError* refusal) = 0;
  // Plain bytes of a received frame, or none (empty input, a key the session lacks, a rejected decryption).
  // The Classic form takes the frame's config char type, the Plus form the key selector of its first
  // sub-packet; each generation answers only its own form.
  virtual std::optional<Bytes> decodeWithConfigType(uint32_t configCharType, const Bytes& data) = 0;
  virtual std::optional<Bytes> decodeWithData(const Bytes& data) = 0;
  virtual std::optional<Bytes> decodeWithPlusType(uint32_t plusType, const Bytes& data) = 0;
  // Called by the Plus session once a frame decoded under `plusType` passed its CRC: only then do the key
  // changes of its selector take effect (the bound state among them). A frame anyone can send without a key
  // must not switch the keys of a pairing. The other generations have nothing to confirm.
  virtual void confirmPlusType(uint32_t /*plusType*/) {}
  // Recomputes the session key from the stored keys and randoms (Security generation).
  virtual void updateSesssionKeyWith(const VanyxBLEDevicePtr& device) = 0;

  // ---- keys (hex text unless noted) ----
  virtual std::string localKey() const = 0;  // plain text
  virtual void setLocalKey(std::string value) = 0;
  virtual std::string secretKey() const = 0;
  virtual void setSecretKey(std::string value) = 0;
  virtual std::string sessionKey() const = 0;
  virtual void setSessionKey(std::string value) = 0;
  virtual std::string sessionKeyHex() const = 0;
  virtual void setSessionKeyHex(std::string value) = 0;
  virtual std::string deviceSrand() const = 0;
  virtual void setDeviceSrand(std::string value) = 0;
  virtual std::string sign() const = 0;
  virtual void setSign(std::optional<std::string> value) = 0;
  virtual std::string secretKey1() const = 0;
  virtual void setSecretKey1(std::string value) = 0;
  virtual std::string secretKey1IVString() const = 0;
  virtual void setSecretKey1IVString(std::string value) = 0;
  virtual bool isHistoryConnectProcess() const = 0;
  virtual void setIsHistoryConnectProcess(bool value) = 0;

  // ---- tables (the class's, asked of an instance) ----
  // Classic and Plus: config char type to frame type and back (8-bit values; unlisted values give 0).
  virtual uint32_t configCharType2ProtocolType(uint32_t configCharType) const = 0;
  virtual uint32_t protocolType2ConfigCharType(uint32_t frameType) const = 0;
  // Security: config type to frame type and back (unlisted values give 0).
  virtual uint32_t configType2ProtocolType(uint32_t configType) const = 0;
  virtual uint32_t protocolType2ConfigType(uint32_t frameType) const = 0;
};

}  // namespace vanyx
