// VanyxSmartDeviceEventUtil: the device-operation analytics events (LAN send and connect, device control,
// capability-model control, pipeline success and failure, DP report and publish records), and the front
// door through which the rest of the SDK feeds the DP event analyser, the DP error analysis and the
// local-connect report of the online-state cache. Stateless; any thread. Events are posted on the main queue
// as "VanyxSmartAPMEventNotification".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;

// Analytics pipeline numbers (their own numbering, not communication types).
inline constexpr uint64_t kVanyxEventPipelineLan = 1;
inline constexpr uint64_t kVanyxEventPipelineMqtt = 2;  // also custom messages
inline constexpr uint64_t kVanyxEventPipelineHttp = 3;  // both cloud HTTP roads
inline constexpr uint64_t kVanyxEventPipelineBle = 4;
inline constexpr uint64_t kVanyxEventPipelineSigMesh = 5;
inline constexpr uint64_t kVanyxEventPipelineVendorMesh = 6;
inline constexpr uint64_t kVanyxEventPipelineValidation = 9;  // refused by validation before any channel

class VanyxSmartDeviceEventUtil {
 public:
  // The caller's dictionary as the event's attributes.
  static void vanyxsdkLanControlEventWithAttribute(const Value& attribute);
  static void vanyxsdkLanConnectedEventWithAttribute(const Value& attribute);
  static void vanyxsdkControlEventWithAttribute(const Value& attribute);
  static void vanyxsdkVanyxModelControlWithAttribute(const Value& attribute);

  // {"pipelineType": type}.
  static void successEventWithPipelineType(uint64_t pipelineType);
  // {"pipelineType", "pv" (shortest text), "t" (server seconds), "errDes", "errCode" (text), "extend"}. Not
  // posted (a debug line instead) when `extendInfo` is not a dictionary.
  static void failedEventWithPipelineType(uint64_t pipelineType, double pv, const VanyxError& error,
                                          const Value& extendInfo);
  // A DP report (isPublish false) or publish record, only while the SDK setting "dpReportEnable" is true.
  // Not posted (a debug line instead) without a model, a device id, a product id or a DP dictionary.
  static void reportDps(const Value& dps, const std::shared_ptr<VanyxSmartDeviceModel>& model,
                        uint64_t communicationType, bool isPublish, const Value& extend = Value());

  // Records a publish before it is sent: the repeated-publish history, then the start of a measurement.
  static void vanyxsdkRecordEventForPubishDps(const Value& dps, const std::string& devId, uint64_t src);
  // A publish result of a device (pipeline -1 when no channel carried it).
  static void vanyxsdkDpBuriedPublishDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps,
                                            int64_t pipeline, const std::optional<VanyxError>& error,
                                            const Value& orders);
  // A group publish result: groups are not measured, so it is accepted and dropped.
  static void vanyxsdkDpBuriedPublishGroup(const VanyxSmartGroupModel& group, const Value& dps, int64_t pipeline,
                                           const std::optional<VanyxError>& error, double start, double end);
  // A report that was not applied; nothing without a device id (the group id is not used).
  static void vanyxsdkDpBuriedReportFailWithDevId(const std::optional<std::string>& devId,
                                                  const std::optional<std::string>& groupId, const Value& dps,
                                                  const std::optional<VanyxError>& error);
  // A device connected locally: the online-state cache's local-connect report.
  static void vanyxsdkRecordLocalConnectWithDevId(const std::string& devId);
};

}  // namespace vanyx
