// VanyxBAdverstingFrame: a version 1 device's answer, 29 bytes of manufacturer data (company 0x07D0, head,
// MAC, clear serial, a 16-byte XXTEA block), parsed, decrypted and checked by its CRC-8. The Query part
// finds the frame's device among the cached devices and asks the cloud whether an unknown one is bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

// Domain of frame decryption errors (both generations).
inline constexpr std::string_view VanyxBAdvFrameDecryptDomain = "VanyxBAdvFrameDecryptDomain";
enum VanyxBAdvFrameDecryptError : int64_t {
  VanyxBAdvFrameDecryptErrorInvalidKey = 1,
  VanyxBAdvFrameDecryptErrorInvalidData = 2,
  VanyxBAdvFrameDecryptErrorInvalidLength = 3,
  VanyxBAdvFrameDecryptErrorCrc = 4,
  VanyxBAdvFrameDecryptErrorSerial = 5,
};
inline constexpr std::string_view kVanyxBMsgInvalidSessionKey = "invalid sessionkey";
inline constexpr std::string_view kVanyxBMsgInvalidEncryptData = "invalid encrypt data";
inline constexpr std::string_view kVanyxBMsgInvalidEncryptDataLength = "invalid encrypt data length";
inline constexpr std::string_view kVanyxBMsgFrameCrc = "failed to check crc8, frame data is invalid";
inline constexpr std::string_view kVanyxBMsgFrameSerial = "the clear serial differs from the encrypted one";

// Command codes of version 1 answers.
enum VanyxBAdvFrameCommand : uint8_t {
  VanyxBAdvFrameCommandActivation = 1,
  VanyxBAdvFrameCommandChannelResponse = 4,
  VanyxBAdvFrameCommandSharedDpReport = 5,
  VanyxBAdvFrameCommandDpReport = 6,
  VanyxBAdvFrameCommandGroupResponse = 9,
};

// An error of VanyxBAdvFrameDecryptDomain with the message as its description.
VanyxError vanyxbFrameDecryptError(int64_t code, std::string_view message);

class VanyxBAdverstingFrame {
 public:
  // The frame of the manufacturer data; none when it is missing or shorter than 29 bytes (bytes past the
  // 29th stay in frameData and are otherwise ignored).
  static std::shared_ptr<VanyxBAdverstingFrame> frameWithAdverstingData(const std::optional<Bytes>& data);
  // The advert's manufacturer data is exactly 29 bytes beginning 0x07 0xD0.
  static bool isVanyxCompanyAdvertisementData(const BleAdvertisementData& advertisement);
  // The six bytes as lower-case hex groups joined by ":"; none unless exactly 6 bytes.
  static std::optional<std::string> formattedMacIdFromMacData(const std::optional<Bytes>& data);

  // Parses the clear part; `data` must hold at least 29 bytes (frameWithAdverstingData checks this).
  explicit VanyxBAdverstingFrame(const Bytes& data);

  // Decrypts the block with `key` (16 characters or 32 hex digits) and checks its CRC. On failure answers
  // false and, when `error` is given, sets it: 1 "invalid sessionkey" (no usable key), 2 "invalid encrypt
  // data", 3 "invalid encrypt data length", 4 "failed to check crc8, frame data is invalid", 5 when the
  // serial inside the block is not the clear one (the clear bytes are not covered by the CRC, so only the
  // sealed copy shows that they were not changed). A CRC failure leaves decryptedData, decryptedSN, params
  // and crc8 set and tp with its parts 0; a serial mismatch leaves every decrypted field set.
  bool decryptDataWithKey(std::string_view key, VanyxError* error = nullptr);

  // Command 1 with clear serial 0, 1 or 2: one of the three packets of an activation advert.
  bool isValidActivationData() const;

  // The frame as compact JSON text for logs (bytes as hex text); carries no key.
  std::string description() const;

  // Query: the device id of the cached device whose MAC is this frame's, or none.
  std::optional<std::string> queryDevIdFromCache() const;
  // The device cache knows a device with this frame's MAC.
  bool isDeviceCached() const;
  // True while asyncQueryDeviceToActivateIfNeeded waits for the cloud.
  bool isQuerying() const { return isQuerying_->load(); }
  // Calls `completion` with whether the device should be activated: false at once (on the calling thread)
  // when it is cached; otherwise asks the cloud for its binding status and answers, on the main queue,
  // true only when the request succeeded and the cloud said so.
  void asyncQueryDeviceToActivateIfNeeded(std::function<void(bool)> completion);
  // The same, telling also whether the answer is one (the device is cached, or the cloud answered) rather
  // than a failed request: `answered` is false only for the latter, where `activate` is false too.
  void asyncQueryBindingAnswer(std::function<void(bool activate, bool answered)> completion);

  Bytes frameData;                   // the whole manufacturer data
  std::string companyId;             // hex of bytes 0-1
  uint8_t head = 0;                  // byte 2
  uint8_t ver = 0;                   // head & 0xC0, in place
  uint8_t cmd = 0;                   // head & 0x3F
  std::string mac;                   // hex of bytes 3-8
  uint32_t sn = 0;                   // bytes 9-12, the clear serial
  Bytes encryptData;                 // bytes 13-28
  Bytes decryptedData;               // set by decryption
  uint32_t decryptedSN = 0;          // decrypted bytes 0-3
  Bytes params;                      // decrypted bytes 4-13
  uint8_t crc8 = 0;                  // decrypted byte 14
  uint8_t tp = 0;                    // decrypted byte 15
  uint8_t subp = 0;                  // tp & 0x80, in place
  uint8_t hop = 0;                   // tp & 0x28, in place
  uint8_t rev = 0;                   // tp & 0x1F
  uint8_t command = 0;               // a version 1 frame leaves it 0
  bool isQuickAdv = false;           // a version 1 frame leaves it false
  // Set by the receiver: the device sent these very bytes before (a recording played back). Such an answer
  // is still told to the delegates but finishes no task and marks nothing online.
  bool repeatsEarlierAnswer = false;
  // Set by the receiver: an answer told to the task that waits for it though its serial is still held (far
  // past where the device was known to be, unconfirmed). It moves no count, so nothing that measures the
  // device's next serials should take its serial as where the device stands.
  bool serialUnconfirmed = false;

 private:
  std::shared_ptr<std::atomic<bool>> isQuerying_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vanyx
