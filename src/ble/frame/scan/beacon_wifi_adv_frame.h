// VanyxBLEBeaconWiFiAdvFrame: one 24-byte message of a beacon Wi-Fi device, carried as six 32-bit service
// UUIDs of an advertisement: MAC (6), serial number (2), command (1), parameters (14, AES-128-CFB under the
// beacon Wi-Fi parameter key and a zero IV) and a checksum byte (low 8 bits of the sum of every other byte,
// parameters in their encrypted form). Parsing checks the sum before anything is decrypted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

// Commands of a beacon Wi-Fi frame.
inline constexpr uint8_t kVanyxBeaconWiFiCmdHello = 0x00;   // the phone answers with a breath frame
inline constexpr uint8_t kVanyxBeaconWiFiCmdBreath = 0x03;  // phone to device
inline constexpr uint8_t kVanyxBeaconWiFiCmdError = 0x04;   // parameter bytes 0 and 1: stage and status

inline constexpr size_t kVanyxBeaconWiFiFrameLength = 24;
inline constexpr size_t kVanyxBeaconWiFiMacLength = 6;
inline constexpr size_t kVanyxBeaconWiFiParamsLength = 14;
inline constexpr size_t kVanyxBeaconWiFiServiceCount = 6;

// The key of the parameter bytes: a setting whose default is the key every beacon Wi-Fi device uses (its
// 16 ASCII characters are the key bytes).
inline constexpr std::string_view kVanyxBeaconWiFiDefaultParamKey = "Tq3xRb9vNp2mGh5z";
Bytes vanyxBeaconWiFiParamKey();
void vanyxSetBeaconWiFiParamKey(Bytes key);

class VanyxBLEBeaconWiFiAdvFrame {
 public:
  // YES when the advertisement lists exactly six service UUIDs.
  static bool validateBeaconWiFiFormatData(const BleAdvertisementData& advertisement);
  // The frame the six UUIDs carry; null when they do not rebuild 24 bytes or the checksum fails.
  static std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> frameWithServices(const std::vector<BleUuid>& services);
  // The UUIDs' bytes as lower-case hex, each UUID's byte order reversed, in advertisement order.
  static std::string advStrWithServices(const std::vector<BleUuid>& services);
  // Digit pairs as bytes, a single leading digit when the length is odd; none for empty text or a
  // character that is not a hex digit.
  static std::optional<Bytes> convertHexStrToData(std::string_view hex);
  // Null unless exactly 24 bytes whose checksum holds.
  static std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> frameWithBeaconData(const Bytes& data);
  // Low 8 bits of the sum of every byte given.
  static uint8_t computeSum(const Bytes& mac, const Bytes& params, const Bytes& cmd, const Bytes& sn);

  // Null when the checksum does not hold (logged) or the data is not 24 bytes.
  static std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> initWithBeaconData(const Bytes& data);
  // YES when `sum` is the low 8 bits of the sum of the bytes given.
  bool checkSum(uint32_t sum, const Bytes& mac, const Bytes& params, const Bytes& cmd, const Bytes& sn) const;

  // The raw fields as lower-case hex.
  std::string mac() const;
  std::string sn() const;
  std::string cmd() const;
  // The 14 parameter bytes, decrypted.
  Bytes params() const;
  std::string sum() const;
  void setSum(std::string sum);
  // Parameter byte 10 AND 0xF0 (0 without parameters); setSl stores a value nothing reads.
  int64_t sl() const;
  void setSl(int64_t sl);

 private:
  VanyxBLEBeaconWiFiAdvFrame() = default;
  mutable std::mutex mutex_;
  std::string mac_, sn_, cmd_, sum_;
  Bytes params_;
  int64_t storedSl_ = 0;
};

}  // namespace vanyx
