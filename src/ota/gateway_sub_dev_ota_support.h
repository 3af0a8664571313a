// Whether a BLE or mesh sub-device is updated by its gateway rather than by the phone.
//
// VanyxBleGatewaySubDevOTASupport runs the support rules (the device and its gateway allow an update through
// the gateway at all) and then VanyxGatewaySubDevOTAMethodQuery, which asks the gateway over MQTT (protocol
// 64 "subdevCommType", answered as protocol 65 within 20 s) how it would update the sub-device. A
// process-wide registry keeps the one whole query in flight per device.
//
// Threads: the query objects live on the main queue (the answer notification, the time-out and every result
// arrive there); the registry functions may be called from any thread, and an object they drop is destroyed
// on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/firmware_upgrade_model.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxGatewayNodeId;
class VanyxSmartDevice;
class VanyxSmartRequest;

inline constexpr int64_t kVanyxGatewayOTAMethodQueryProtocol = 64;
inline constexpr int64_t kVanyxGatewayOTAMethodAnswerProtocol = 65;
inline constexpr std::string_view kVanyxGatewayOTAMethodReqType = "subdevCommType";
inline constexpr Duration kVanyxGatewayOTAMethodTimeout = std::chrono::seconds(20);

// Method types of the gateway's answer.
inline constexpr int64_t kVanyxGatewayOTAMethodByGateway = 1;  // the gateway updates the sub-device itself
inline constexpr int64_t kVanyxGatewayOTAMethodDirect = 2;     // only the phone can update it

// success: the query got an answer (or the rules allow the update); type: the gateway's method type.
using VanyxGatewayOTAMethodResult =
    std::function<void(bool success, int64_t type, const std::optional<VanyxError>& error)>;
using VanyxGatewayOTASupportResult = std::function<void(bool supported, const std::optional<VanyxError>& error)>;

// The method type a protocol-65 notification answers, when it is the answer to the query of `nodeId` sent
// to `gatewayId`: its user info's "devId" is the gateway, its "reqType" "subdevCommType" and its "data"'s
// "cid" the node id as the query named it (all text, compared exactly). None for any other message. Pure;
// any thread.
std::optional<int64_t> vanyxGatewayOTAMethodAnswer(const Value& message, const Value& userInfo,
                                                   std::string_view gatewayId, const VanyxGatewayNodeId& nodeId);

class VanyxGatewaySubDevOTAMethodQuery : public std::enable_shared_from_this<VanyxGatewaySubDevOTAMethodQuery> {
 public:
  // Makes the device objects of the sub-device and of its cached parent (none when either is not cached)
  // and starts observing the answer notification. Main queue.
  static std::shared_ptr<VanyxGatewaySubDevOTAMethodQuery> queryWithDevId(const std::string& devId);
  ~VanyxGatewaySubDevOTAMethodQuery();

  const std::string& devId() const { return devId_; }
  const std::shared_ptr<VanyxSmartDevice>& device() const { return device_; }
  const std::shared_ptr<VanyxSmartDevice>& gateway() const { return gateway_; }

  // One query. The callback runs once: at once (on the caller's thread) with 5099 for a missing or offline
  // gateway or a sub-device without node id; later on the main queue with the publish error, the gateway's
  // answer or the 20 s time-out. A destroy() before then drops it uncalled. Main queue.
  void queryOTAMethod(VanyxGatewayOTAMethodResult callback);
  // The answer notification.
  void mqttMessageResponse(const Notification& notification);
  void scheduledTimer();
  void queryTimeout();
  void cancelTimer();
  // Stops the timer, drops the pending callback and stops observing.
  void destroy();

 private:
  explicit VanyxGatewaySubDevOTAMethodQuery(std::string devId);

  const std::string devId_;
  std::shared_ptr<VanyxSmartDevice> device_;
  std::shared_ptr<VanyxSmartDevice> gateway_;
  VanyxGatewayOTAMethodResult callbackHandler_;
  TimerHandle queryTimer_;
  ObserverToken observer_;
};

class VanyxBleGatewaySubDevOTASupport : public std::enable_shared_from_this<VanyxBleGatewaySubDevOTASupport> {
 public:
  static std::shared_ptr<VanyxBleGatewaySubDevOTASupport> supportWithDevId(const std::string& devId);

  // The rules for a fresh support object; an empty device id gives (false, 5099 "Invalid devId") at once.
  static void supportSubDevOTA(const std::string& devId, const VanyxFirmwareUpgradeModelList& firmwares,
                               VanyxGatewayOTASupportResult result);
  // The whole question, on the main queue (hopped to when called elsewhere): the rules, then the gateway's
  // answer. Any support object still registered for the device is destroyed first and its result gets
  // (false, 0, 5099 "Query gateway subdev ota method cancelled"). The result runs once, on the main queue
  // (at once for an empty device id).
  static void querySubDevOTAMethod(const std::string& devId, const VanyxFirmwareUpgradeModelList& firmwares,
                                   VanyxGatewayOTAMethodResult result);

  // The support rules on the cached records (the firmware list is not consulted). The result runs once: at
  // once for a refusal or a cached gateway capability, on the main queue after the cloud's capability.
  void checkSupportSubDevOTA(const std::string& devId, const VanyxFirmwareUpgradeModelList& firmwares,
                        VanyxGatewayOTASupportResult result);
  // Rules, then the method query; its outcome mapped (type 1 or 2 succeeds, any other type is 5099).
  void runSubDevOTAMethodQuery(const std::string& devId, const VanyxFirmwareUpgradeModelList& firmwares,
                            VanyxGatewayOTAMethodResult result);
  // Ends the work in flight: the method query is destroyed, the cloud call cancelled, and a pending whole
  // query's result gets the cancelled error. Main queue.
  void destroy();

  const std::string& devId() const { return devId_; }
  const std::shared_ptr<VanyxGatewaySubDevOTAMethodQuery>& otaMethodQuery() const { return otaMethodQuery_; }
  // Made on first read.
  std::shared_ptr<VanyxSmartRequest> request();

 private:
  explicit VanyxBleGatewaySubDevOTASupport(std::string devId);
  void finish(bool success, int64_t type, const std::optional<VanyxError>& error);

  const std::string devId_;
  std::shared_ptr<VanyxGatewaySubDevOTAMethodQuery> otaMethodQuery_;
  std::shared_ptr<VanyxSmartRequest> request_;
  VanyxGatewayOTAMethodResult pendingResult_;
  bool destroyed_ = false;
};

// The registry of whole queries in flight, by device id. Any thread.
std::map<std::string, std::shared_ptr<VanyxBleGatewaySubDevOTASupport>> VanyxOTAMethodQueryCache();
void VanyxCacheOTAMethodQueryObject(std::shared_ptr<VanyxBleGatewaySubDevOTASupport> object, const std::string& devId);
std::shared_ptr<VanyxBleGatewaySubDevOTASupport> VanyxGetOTAMethodQueryObject(const std::string& devId);
// Removes the device's entry; the object is destroyed on the main queue.
void VanyxRemoveOTAMethodQueryCache(const std::string& devId);

}  // namespace vanyx
