// Setting up an accessory its main device lists as not activated: the cloud creates the accessory's record
// and gives it a node id ("vanyx.m.device.fitting.create"), then the main device is handed that node id
// (command 0x8022) and says whether it took it. Requests run one at a time; each ends once, at the latest
// 30 s after it started (on the SDK clock), and the next one starts when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSubDeviceSerialRunner;
class VanyxSmartRequest;

inline constexpr std::string_view kVanyxBLEFittingCreateApi = "vanyx.m.device.fitting.create";
inline constexpr uint64_t kVanyxBLEFittingNodeInfoCommand = 0x8022;
// How long one request may hold the queue (seconds).
inline constexpr double kVanyxBLESetNetRequestBound = 30.0;
// How long the main device is given to answer the node id (seconds): its command ends before the bound, so a
// late answer is never taken for the next request's.
inline constexpr double kVanyxBLESetNetNodeInfoTimeout = 29.5;

class VanyxBLESetNetBaseRequest : public std::enable_shared_from_this<VanyxBLESetNetBaseRequest> {
 public:
  VanyxBLEDevicePtr deviceInfo;
  std::string mainDevId;
  std::string fittingUUID;
  std::string productId;
  std::string devId;       // the accessory's new device id, from the cloud
  std::string activeMode;  // hex text
  uint64_t encryptedType = 0;
  std::string encryptedData;  // hex text
  Value fwInfoDictArray;      // the record's firmware entries
  std::function<void(const std::string& nodeId)> successBlock;
  VanyxFailureError failureBlock;

  // Always YES: a request is always an accessory's.
  bool isFitting() const { return true; }
  void setIsFitting(bool) {}

  void configBlockWithSuccess(std::function<void(const std::string&)> success, VanyxFailureError failure);
  // Stores the blocks and queues the request.
  void startSetNetSuccess(std::function<void(const std::string&)> success, VanyxFailureError failure);
  void startSetNet();
};

class VanyxBLESetNetRequestManager {
 public:
  static VanyxBLESetNetRequestManager& sharedInstance();

  // Queues the request; it starts once every request before it has ended.
  void startSetNetWithRequest(const std::shared_ptr<VanyxBLESetNetBaseRequest>& request);

  // ---- the steps, exposed for the queue ----
  // Runs one request; exactly one of the blocks runs.
  void handleRequestWithRequest(const std::shared_ptr<VanyxBLESetNetBaseRequest>& request,
                                std::function<void(const std::string&)> success, VanyxFailureError failure);
  // The cloud call; success with the result when "activeResult" is true, else 160 with "failedReason".
  void fetchNodeIdFromClouldWithRequest(const std::shared_ptr<VanyxBLESetNetBaseRequest>& request,
                                        VanyxSuccessID success, VanyxFailureError failure);
  // Hands the node id (none: activation failed) to the main device; success with the node id once the
  // device answers 00, failure 161 on another verdict or the session's error.
  void publishNodeInfoWithRequest(const std::shared_ptr<VanyxBLESetNetBaseRequest>& request,
                                  const std::optional<std::string>& nodeId, std::function<void(const std::string&)> success,
                                  VanyxFailureError failure);

  // The node-info frame: 00 01, the node id's bytes (00 00 without one), the uuid's length and text, then
  // 00 with a node id and 01 without.
  static Bytes nodeInfoData(const std::string& fittingUUID, const std::optional<std::string>& nodeId);
  // The cloud's node id when it is exactly 4 hex digits.
  static std::optional<std::string> checkedNodeId(const Value& nodeId);
  // The post data of the cloud call.
  static Value fittingCreatePostData(const VanyxBLESetNetBaseRequest& request);

  // Forgets queued requests without calling them (tests).
  void resetForTesting();

 VanyxBLESetNetRequestManager();

 private:
  std::shared_ptr<VanyxSubDeviceSerialRunner> runner_;
  std::shared_ptr<VanyxSmartRequest> request_;
};

}  // namespace vanyx
