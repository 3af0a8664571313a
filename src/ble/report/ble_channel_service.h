// VanyxBLEChannelService: the history data channel of one device session, over the device's GATT service
// 0x1920. It finds the channel's two characteristics (from the session's discovery or its own), asks the
// device for a transfer, takes the transfer packet by packet, checks each packet and the whole transfer by
// length and CRC-32 and answers the device, decodes the records with the transfer's header and uploads them
// under the session's device id in groups of 100 ("vanyx.m.device.dp.batchreport" 1.0). Groups whose upload
// failed wait in the sealed document "ble/detail2" of the user signed in at the transfer, and leave it only
// once sent again successfully.
//
// Threads: device frames are handled one at a time on the channel's own notify queue; the device-silence
// timer and the busy retry run on the main queue (the manual clock under test); the app's completion block
// is called on the notify queue. Every public member is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/manager/ble_local_encryption.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/report/ble_channel_analyze.h"
#include "ble/report/ble_notify_service.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEPeripheral;
class VanyxBLEWriteService;
class VanyxBLEGCDTimer;
class VanyxSmartRequest;

inline constexpr std::string_view kVanyxBLEChannelOfflineDocument = "ble/detail2";
inline constexpr std::string_view kVanyxBLEChannelUploadApi = "vanyx.m.device.dp.batchreport";
inline constexpr std::string_view kVanyxBLEChannelUploadVersion = "1.0";
// Records of one upload request.
inline constexpr size_t kVanyxBLEChannelUploadGroup = 100;
// Seconds: the device-silence timer, and the retry after a busy device.
inline constexpr double kVanyxBLEChannelSilenceDelay = 10.0;
inline constexpr double kVanyxBLEChannelBusyRetryDelay = 10.0;

// Results the app writes back to the device.
enum VanyxBLEChannelCheckResult : uint8_t {
  kVanyxBLEChannelPacketValid = 0,
  kVanyxBLEChannelPacketIllegalNumber = 1,
  kVanyxBLEChannelPacketIllegalLength = 2,
  kVanyxBLEChannelPacketCrcFailed = 3,
};
enum VanyxBLEChannelTransEndResult : uint8_t {
  kVanyxBLEChannelTransferValid = 0,
  kVanyxBLEChannelTransferIllegalLength = 1,
  kVanyxBLEChannelTransferCrcFailed = 2,
};

class VanyxBLEChannelService : public VanyxBLENotifyServiceDelegate,
                               public std::enable_shared_from_this<VanyxBLEChannelService> {
 public:
  using CompletionBlock = std::function<void(const std::string&)>;

  // A channel of `session` (none: a channel with no device behind it, which writes nothing).
  static std::shared_ptr<VanyxBLEChannelService> create(const VanyxBLEDevicePtr& session);
  ~VanyxBLEChannelService() override;

  // The largest transfer (all packets together) the channel takes, in bytes; default 1 MiB. A packet is also
  // bounded by the buffer length the device names in its Start frame.
  static size_t maxTransferBytes();
  static void setMaxTransferBytes(size_t bytes);

  bool isBLEChannelDeviceConnect() const;
  bool isBusying() const;
  void setBlock(CompletionBlock block);

  // Takes the channel's characteristics (2B24 notify, 2B23 write) from what the session's link set-up
  // discovered of its services, and turns notifications on when both are there.
  void discoverBleChannelServices(const std::vector<std::shared_ptr<VanyxBLEService>>& services);
  // Discovers the channel's service on the session's peripheral (2B10 notify, 2B11 write); the blocks run on
  // the main queue.
  void channelDiscoverWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  void startNotifyCharacteristic();

  // Asks the device for a transfer (none while one was asked for and not answered).
  void appApplyLaunch();
  bool appCheckResult(uint8_t result);
  bool appTransEndResult(uint8_t result);
  bool appMandatoryTrans();
  // Writes the frame whose bytes `hex` spells (blanks allowed). Returns whether the link took it: false
  // without a write characteristic, or when the link is down or its backlog full.
  [[nodiscard]] bool writeDataString(std::string_view hex);

  // One device frame (the notify service's delegate).
  void didNotifyChannelDataWithCode(const std::string& code, const Bytes& data) override;

  // Uploads records under the session's device id: groups of 100, then the groups waiting offline.
  void postDpsData(const Value& records);

 private:
  explicit VanyxBLEChannelService(const VanyxBLEDevicePtr& session);
  void init();
  void setCharacteristics(std::shared_ptr<VanyxBLECharacteristic> notify, std::shared_ptr<VanyxBLECharacteristic> write);
  void complete(const std::string& text);
  void performSelector();
  void cancelPerform();
  void deviceReportDataTimeout();
  void handleStart(const Bytes& data);
  void handleTransport(const Bytes& data);
  void handleValidation(const Bytes& data);
  void handleTransportEnd(const Bytes& data);
  VanyxChannelRecordFilter recordFilter() const;
  // The device id to upload under; none (logged) when the header names another device.
  std::optional<std::string> uploadDeviceId(const std::string& headerUuid) const;
  void updateHistoryData(const Value& postData, const VanyxBLELocalOwner& owner, const Value& offlineSent);
  void saveOfflineData(const Value& postData, const VanyxBLELocalOwner& owner);
  void uploadOffileData(const std::string& devId, const VanyxBLELocalOwner& owner);

  const std::weak_ptr<VanyxBLEDeviceInfoProtocol> session_;
  std::shared_ptr<VanyxBLEPeripheral> channelPeripheral_;
  std::shared_ptr<VanyxBLEWriteService> writeService_;
  std::shared_ptr<VanyxBLENotifyService> notifyService_;

  mutable std::mutex mutex_;  // guards everything below
  bool isBLEChannelDeviceConnect_ = false;
  bool isBusying_ = false;
  CompletionBlock block_;
  std::shared_ptr<VanyxBLECharacteristic> writeCharacteristic_;
  std::shared_ptr<VanyxBLECharacteristic> notifyCharacteristic_;
  std::map<std::string, Bytes> packageDataMulDic_;
  std::vector<std::string> packageHeadMulArray_;
  size_t transferBytes_ = 0;
  std::optional<std::string> packageHead_;
  std::optional<Bytes> packageData_;
  uint64_t bufferLength_ = 0;
  VanyxBLELocalOwner transferOwner_;
  std::shared_ptr<VanyxBLEGCDTimer> silenceTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> busyRetryTimer_;

  // The analyser, used on the notify queue (and by the silence timer); never held with the lock above, so
  // the app's record filter may call the channel.
  mutable std::mutex analyzeMutex_;
  VanyxBLEChannelAnalyze analyze_;
};

// The channel of a session, made when its connection found the channel's service; none before.
std::shared_ptr<VanyxBLEChannelService> vanyxBLEChannelServiceOfSession(const VanyxBLEDevicePtr& session);
// Makes the session's channel from its discovered services (the manager's discovery hook); a channel made
// earlier for the session is replaced.
std::shared_ptr<VanyxBLEChannelService> vanyxBLEDiscoverChannelOfSession(const VanyxBLEDevicePtr& session);
// Forgets every channel (tests).
void vanyxBLEResetChannelServicesForTesting();

}  // namespace vanyx
