// VanyxBLEBizTools: the small business rules the BLE side shares: the device model of a uuid or mac in the
// current home, the dual-mode (BLE + Wi-Fi) tests, the connect type of a product, the re-keying of a
// dual-mode session once its cloud record is known, the big-data command payloads, and one piece of state:
// the batched check of the cloud's bind status before an unbind or reset touches a device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxBLEGCDTimer;
class VanyxSmartDeviceModel;
class VanyxSmartRequest;

inline constexpr std::string_view kVanyxBLEBindStatusApi = "m.vanyx.device.bind.status.get.batch";
inline constexpr std::string_view kVanyxBLEBindStatusApiVersion = "1.0";
// A batch of bind checks waits this long after its first request, unless it fills up first.
inline constexpr double kVanyxBLEBindBatchDelay = 1.5;
inline constexpr size_t kVanyxBLEBindBatchSize = 10;
// BLE errors of the bind check.
inline constexpr int32_t kVanyxBLEErrorServerBindStatus = 140;
inline constexpr int32_t kVanyxBLEErrorCommonFailure = 124;
// Capability bits of a device model: Wi-Fi, wired (either makes a BLE device dual-mode) and BLE.
inline constexpr uint64_t kVanyxCapabilityBitWifi = 0;
inline constexpr uint64_t kVanyxCapabilityBitWired = 1;
inline constexpr uint64_t kVanyxCapabilityBitBLE = 10;

// One waiting bind check, keyed by `uuidOrMac` (the mac when the advertisement identifies the device by mac).
struct VanyxSmartBleBindDev {
  std::string uuidOrMac;
  uint64_t deviceIdType = 0;
  std::string encryptValue;  // the advertised (encrypted) product value
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  // Requests of the same device that this one replaced; they get this one's answer.
  std::vector<std::pair<VanyxSuccessHandler, VanyxFailureError>> replaced;
};

// One entry of the cloud's bind-status answer.
struct VanyxSmartBleBindResult {
  bool deviceBind = false;
  bool success = false;
  std::string mac;
  std::string uuid;
  std::string failReason;
};

// The cloud's answer as a list of results. Entries that are not dictionaries are skipped; values of the wrong
// type read as absent. None when the answer is not a list.
std::optional<std::vector<VanyxSmartBleBindResult>> vanyxBindResultsFromAnswer(const Value& answer);

// Cuts an array: {"extracted": its first `maxLength` elements, "remaining": the rest}. A value that is no array
// gives two empty arrays; a maximum of 0 extracts nothing.
Value splitArrayWithMaxLength(const Value& array, uint64_t maxLength);

class VanyxBLEBizTools {
 public:
  VanyxBLEBizTools();
  ~VanyxBLEBizTools();
  VanyxBLEBizTools(const VanyxBLEBizTools&) = delete;
  VanyxBLEBizTools& operator=(const VanyxBLEBizTools&) = delete;

  // ---- look-ups ----
  // The first device of the current home whose uuid equals `uuidOrMac`, or whose mac (":" removed, upper
  // case) equals it upper-cased; uuid before mac for each device, in list order. None when no device matches.
  static std::shared_ptr<VanyxSmartDeviceModel> getDeviceModelWithUUID(const std::string& uuidOrMac);
  // The same search over `devices`.
  static std::shared_ptr<VanyxSmartDeviceModel> findDeviceModel(
      const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices, const std::string& uuidOrMac);
  static bool deviceIsActive(const std::string& uuidOrMac);
  // Capability bit 10 (BLE) and bit 0 or 1, read from the device object of the device found.
  static bool isDualModeDevice(const std::string& uuidOrMac);
  static bool isDualModeDeviceWithDevId(const std::string& devId);
  static bool isDualModeModel(const VanyxSmartDeviceModel& model);
  // Whether a dual-mode session may be controlled over BLE: when its BLE channel comes first, or unless the
  // device is online over Wi-Fi while the MQTT layer has network.
  static bool dualModeDeviceSupportBLEControl(const VanyxBLEDevicePtr& device);
  static bool deviceBLEChannelFirst(const VanyxBLEDevicePtr& device);
  // The product's connect type (1 to 4) from its "bluetooth_connection" config meta; 1 otherwise.
  static uint64_t getConfigConnectType(const VanyxBLEDevicePtr& device);
  static uint64_t getConfigConnectTypeWithUUID(const std::string& uuid);
  // Re-keys the dual-mode pairing session of the model's device: device id, BLE online flag and a new session
  // key from the cloud's keys. Sessions of another pairing kind are left alone.
  static void updateBLEDeviceOnline(const std::shared_ptr<VanyxSmartDeviceModel>& model);

  // ---- big-data command payloads: each field two bytes, big-endian; empty for a value of 65536 or more ----
  static Bytes bigDataSummary(uint32_t type);
  static Bytes bigDataDel(uint32_t type);
  static Bytes bigDataBlockSummaryType(uint32_t type, int64_t index);

  // ---- bind-status batch ----
  // Queues a bind check for the advertised device. Requests within 1.5 s of a batch's first share one cloud
  // call; the tenth waiting request sends the batch at once. Exactly one block of each request runs, on the
  // main queue: success when the cloud says the device is no longer bound, else failure (140 for
  // "PERMISSION_DENIED", the cloud's error for a failed call, 124 otherwise, also for an advertisement without
  // product value and for a request the answer leaves out).
  void unbindDeviceHandle(const std::shared_ptr<VanyxBLEAdvModel>& advertisement, VanyxSuccessHandler success,
                          VanyxFailureError failure);
  void addBindDevToDict(VanyxSmartBleBindDev dev);
  void removeAllBindDev();
  // Asks the cloud about `requests` and answers each once.
  void reportCloudBatchBindStatus(std::map<std::string, VanyxSmartBleBindDev> requests);
  size_t pendingBindCount() const;

  // Forgets waiting requests (unanswered) and the timer (tests).
  void resetForTesting();

 private:
  void sendWaiting();

  std::shared_ptr<VanyxSmartRequest> request_;
  mutable std::mutex lock_;  // guards the two fields below
  std::map<std::string, VanyxSmartBleBindDev> bindSearchDictionary_;
  std::shared_ptr<VanyxBLEGCDTimer> gcdTimer_;
};

}  // namespace vanyx
