// VanyxBLEFileTransferUtil: sends a file to a connected Security device as commands through its session:
// file information (112), resume offset (113), one data packet per command (114) and the end (115), each
// answered by the device and each guarded by a 10 s time-out on the SDK clock. A stored prefix whose MD5
// matches is resumed; progress goes to the caller in percent; every transfer's outcome is an analytics event.
// One process-wide instance; one transfer at a time: a new one starts over, a stop or a time-out ends the
// running one with exactly one failure and drops later answers. The file bytes are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxBLEBaseNewConfig;

inline constexpr double kVanyxBLEFileStepTimeout = 10.0;
inline constexpr std::string_view kVanyxBLEFileTransferEventId = "vanyx_z1q91iks0ybwi0lbgusbrydowal84nw4";

// The device's answer to the file information.
struct VanyxBLEFileTransferInfoModel {
  int32_t fileType = 0;
  int32_t fileId = 0;      // big-endian
  Bytes filePreData;       // bytes 0-2 as received
  int32_t status = 0;      // 0 accepted
  int64_t maxPacketSize = 0;      // big-endian
  int64_t storageFileLength = 0;  // big-endian
  std::string storageFileMD5;     // lower-case hex; empty when the answer is too short
};

class VanyxBLEFileResponse {
 public:
  // None for an empty answer; fields past the end of a short answer read 0 or empty.
  static std::optional<VanyxBLEFileTransferInfoModel> getModelWithResponseData(const Bytes& data);
};

// One transfer's analytics record.
struct VanyxBLEFileLogInfoModel {
  double startTime = 0;  // milliseconds since 1970
  double endTime = 0;
  std::string fileId;
  std::string fileVersion;
  std::string data_length;
  int64_t errorCode = 0;
  std::string fileIdentifier;
  std::string result;  // "success" or "failure"
  std::string errorMsg;
  std::string action;  // "start_send_file" or "stop_send_file"
};

class VanyxBLEFileTransferUtil {
 public:
  static VanyxBLEFileTransferUtil& sharedInstance();

  // Sends `fileData` through the session of `device`. Failures (domain "com.vanyx.www"): 1501 "The fileData is
  // nil !" for an empty file; -1 for fields that do not fit their widths (type above 255, id above 65535,
  // version or length above 2^32 - 1, identifier above 255 bytes), a refused step, a maximum packet size of 0,
  // a granted offset past the end, a step without answer within 10 s ("Response failed ! step is 0x007N") or a
  // stop ("Stop file transfer"); the session's error unchanged when a command fails. Blocks on the main queue.
  void publishFileWithDeviceInfo(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                                 int64_t fileId, const std::string& fileIdentifier, int64_t fileVersion,
                                 const Bytes& fileData, uint32_t fileType, std::function<void(float)> progressBlock,
                                 VanyxSuccessHandler success, VanyxFailureError failure);
  // Sends the end with error-code byte 1 for the running transfer and ends it (its failure once, no timer
  // left armed).
  void stopFileTransfer(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device);

  // The command payloads (for the device side and tests).
  static std::optional<Bytes> fileInfoPayload(int64_t fileId, const std::string& fileIdentifier, int64_t fileVersion,
                                              const Bytes& fileData, uint32_t fileType);
  static Bytes dataPacket(const Bytes& filePreData, uint32_t index, const Bytes& chunk);
  // The granted offset of an offset answer (bytes 3-6, big-endian; 0 when short).
  static uint64_t grantedOffset(const Bytes& answer);
  // The status byte (byte 3) of a data or end answer; none when the answer is too short.
  static std::optional<uint8_t> answerStatus(const Bytes& answer);
  // Whether the stored prefix the device reported matches the file (length above 0 and MD5 equal).
  static bool verifyFileInfoMD5(const Bytes& fileData, const VanyxBLEFileTransferInfoModel& infoModel);

  // Whether a transfer is under way, and its armed step timers (for tests; main queue).
  bool busy() const;
  size_t armedTimers() const;
  // Forgets the running transfer without a word to its blocks and disarms its timers.
  void resetForTesting();

 private:
  struct Transfer;
  VanyxBLEFileTransferUtil() = default;
  template <typename T>
  friend class NeverDestroyed;

  void start(const std::shared_ptr<Transfer>& transfer);
  void send(const std::shared_ptr<Transfer>& transfer, uint64_t type, const Bytes& payload, const char* step,
            std::function<void(const Bytes&)> answered);
  void onFileInfoAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer);
  void onOffsetAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer);
  void publishFileData(const std::shared_ptr<Transfer>& transfer);
  void onDataAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer);
  void publishFileTransferEnd(const std::shared_ptr<Transfer>& transfer);
  void onEndAnswer(const std::shared_ptr<Transfer>& transfer, const Bytes& answer);
  void fileTransferTimeOut(const std::shared_ptr<Transfer>& transfer, const char* step);
  void fail(const std::shared_ptr<Transfer>& transfer, const VanyxError& error, const std::string& recordMessage);
  void logFileTransfer(Transfer& transfer, bool success, int64_t errorCode, const std::string& errorMsg,
                       bool isSendFile);

  std::shared_ptr<Transfer> current_;  // main queue only
  DelayedCalls timers_;
};

}  // namespace vanyx
