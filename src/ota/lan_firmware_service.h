// VanyxLanFirmwareService: the firmware transfer to one directly connected device over its encrypted LAN
// TCP session. The phone sends a start command (26) describing the image, then answers each block request
// (27) of the device with the bytes asked for, until the device reports the end (28). The device drives the
// pace: block size, order and retries are its choice; the phone only checks that each range lies in the
// image. Also asks the device for its local firmware information (22).
//
// One transfer at a time per object. Main queue only: the LAN channel calls its delegates there, and the
// watchdog and the request answers run there too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device/firmware_upgrade_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "lan/socket_channel_delegate.h"

namespace vanyx {

class VanyxGCDTimer;
class VanyxSmartDeviceModel;
class VanyxSocketService;
class VanyxLanFirmwareService;

inline constexpr std::string_view kVanyxLanFirmwareServiceErrorDomain = "VanyxLanFirmwareServiceErrorDomain";

enum VanyxLanFirmwareServiceErrorCode : int64_t {
  VanyxLanFirmwareServiceErrorFile = 1,         // the image file is missing, not a regular file, empty or too big
  VanyxLanFirmwareServiceErrorStall = 2,        // no start answer or block request for more than 10 s
  VanyxLanFirmwareServiceErrorRange = 3,        // a block request outside the image, or with unreadable fields
  VanyxLanFirmwareServiceErrorConnection = 4,   // no TCP session at a block request, or the session closed
  VanyxLanFirmwareServiceErrorFileMD5 = 5,      // the file's MD5 is not the record's
};

class VanyxLanFirmwareServiceDelegate {
 public:
  virtual ~VanyxLanFirmwareServiceDelegate() = default;
  virtual void serviceDidFailure(VanyxLanFirmwareService& /*service*/, const std::string& /*devId*/,
                                 const VanyxError& /*error*/) {}
  virtual void serviceDidFinishedTransmission(VanyxLanFirmwareService& /*service*/, const std::string& /*devId*/) {}
  // The share of the image before the block just requested, 0 to 100.
  virtual void transmissionWithProgress(VanyxLanFirmwareService& /*service*/, double /*progress*/) {}
};

class VanyxLanFirmwareService : public VanyxSmartSocketChannelDelegate,
                                public std::enable_shared_from_this<VanyxLanFirmwareService> {
 public:
  // The watchdog's period and the silence it tolerates.
  static constexpr Duration kWatchdogPeriod = std::chrono::seconds(5);
  static constexpr Duration kStallLimit = std::chrono::seconds(10);

  // A service on the LAN service's channel (the shared one by default), registered as its delegate.
  static std::shared_ptr<VanyxLanFirmwareService> create(std::shared_ptr<VanyxSocketService> socketService = nullptr);
  ~VanyxLanFirmwareService() override;
  VanyxLanFirmwareService(const VanyxLanFirmwareService&) = delete;
  VanyxLanFirmwareService& operator=(const VanyxLanFirmwareService&) = delete;

  void setDelegate(std::weak_ptr<VanyxLanFirmwareServiceDelegate> delegate) { delegate_ = std::move(delegate); }

  // Command 22. On the answer the cached record of the device takes the versions, attribute bits, Wi-Fi
  // module state and MAC it gives and is stored again; then success gets the answer.
  void queryDeviceInfoWithDevId(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  // Reads the image named by the record's filePath, checks it against the record's md5 when it has one, and
  // sends command 26. Success gets the device's answer; progress, the end and later failures go to the
  // delegate. Failures before anything is sent: code 1 (file) or 5 (MD5); a refused or failed command 26
  // gives the channel's error.
  void startOTAInLanWithDevId(const std::string& devId, const VanyxFirmwareUpgradeModelPtr& firmware,
                              VanyxSuccessDict success, VanyxFailureError failure);

  const std::string& devId() const { return devId_; }
  size_t firmwareSize() const { return firmwareData_ ? firmwareData_->size() : 0; }
  // Whether a transfer runs: blocks are served to its device only until it ends.
  bool isTransferring() const { return transferring_; }

  // The body of command 26 for a record and an image length.
  static Value startCommandBody(const VanyxSmartFirmwareUpgradeModel& firmware, uint64_t length);
  // Reads a block request's offset or length: a non-negative integer number, or text of decimal digits.
  static std::optional<uint64_t> blockField(const Value& value);
  // The range of a block request body inside an image of `size` bytes: offset O and length L both readable
  // (blockField), O <= size and L <= size - O. None for anything else.
  static std::optional<std::pair<uint64_t, uint64_t>> blockRange(const Value& body, uint64_t size);
  // Reads the image file: a regular file, not empty and within the firmware size cap, with a bounded read.
  static std::optional<Bytes> readImageFile(const std::string& path);
  // Writes what an information answer (22) carries into a device record: "baselineVer" to bv,
  // "devAttribute", the Wi-Fi module's "cadVer", "cdVer", "modules_online" and "modules_softVer", "hid" to
  // mac and "protocolVer" to pv. A field the answer leaves out keeps the record's value.
  static void applyDeviceInfo(VanyxSmartDeviceModel& model, const Value& answer);
  // Takes `image` as the running transfer to `devId` without sending the start command (fuzzing).
  void adoptTransferForTesting(const std::string& devId, Bytes image);

  // ---- LAN channel ----
  void socketDidReceiveTcpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model, long tag,
                               const std::string& devId) override;
  void socketDidTcpDisconnect(VanyxSmartSocketChannel& channel, const std::string& devId,
                              const std::optional<VanyxError>& error) override;

  // The stall check the watchdog runs (tests may call it).
  void isTimeout();

 private:
  explicit VanyxLanFirmwareService(std::shared_ptr<VanyxSocketService> socketService);
  void startWatchdog();
  void handleBlockRequest(const Value& body);
  void finish();
  void fail(int64_t code, Value userInfo = nullptr);
  void endTransfer();

  std::shared_ptr<VanyxSocketService> socketService_;
  std::weak_ptr<VanyxLanFirmwareServiceDelegate> delegate_;
  std::shared_ptr<const Bytes> firmwareData_;
  std::string devId_;
  MonoTime startDate_{};
  std::shared_ptr<VanyxGCDTimer> timer_;
  bool transferring_ = false;
  uint64_t transfer_ = 0;  // which transfer a start answer belongs to
};

// An error of the service's domain; its message is the platform's wording for an error without one.
VanyxError vanyxsdk_lanFirmwareServiceError(int64_t code, Value userInfo = nullptr);

}  // namespace vanyx
