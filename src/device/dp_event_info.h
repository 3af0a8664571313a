// VanyxDpEventInfo: one measurement of a DP publish by the DP event analyser, from the start of the publish
// to the report of the published DPs, and the analytics attributes it ends as. Owned and changed only on
// the analyser's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// Outcomes of a measurement.
enum VanyxDpEventResult : uint64_t {
  VanyxDpEventResultReported = 0,         // every awaited DP reported within the time-out
  VanyxDpEventResultPublished = 1,        // published, no report awaited
  VanyxDpEventResultReportFailed = 2,     // time-out, mismatch, report error or late report
  VanyxDpEventResultPublishFailed = 3,    // the publish failed
  VanyxDpEventResultNoChannel = 4,        // no channel of the plan could carry it (100, 110)
  VanyxDpEventResultIllegalChannels = 5,  // no usable communication type (103)
};

// Diagnosis codes carried under VanyxErrorDpEventOptCodeKey.
inline constexpr int64_t kVanyxDpOptChainExhausted = 100;
inline constexpr int64_t kVanyxDpOptIllegalChannels = 103;
inline constexpr int64_t kVanyxDpOptLanUnstablePublish = 109;
inline constexpr int64_t kVanyxDpOptNoChannelButOnline = 110;
inline constexpr int64_t kVanyxDpOptReportTimeout = 201;
inline constexpr int64_t kVanyxDpOptReportMismatch = 202;
inline constexpr int64_t kVanyxDpOptMqttDown = 205;
inline constexpr int64_t kVanyxDpOptRepeatedPublish = 206;
inline constexpr int64_t kVanyxDpOptLanUnstable = 207;
inline constexpr int64_t kVanyxDpOptSignalSilent = 208;
inline constexpr int64_t kVanyxDpOptSignalAnswered = 209;
inline constexpr int64_t kVanyxDpOptSignalAnsweredRepeated = 210;
inline constexpr int64_t kVanyxDpOptPublishUnknown = 998;
inline constexpr int64_t kVanyxDpOptReportUnknown = 999;

// The diagnosis code of an error (0 when it carries none).
int64_t vanyxDpEventOptCode(const std::optional<VanyxError>& error);
// An error the analyser makes itself: empty domain, code 0, user info holding only the diagnosis code.
VanyxError vanyxDpEventError(int64_t optCode);

class VanyxDpEventInfo {
 public:
  // A measurement of `devId`; the product and category fields come from the model when there is one.
  VanyxDpEventInfo(std::string devId, const std::shared_ptr<VanyxSmartDeviceModel>& model);

  // The publish result arrived over `pipeline`: records the channel and its protocol version.
  void updatePublishDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model, int64_t pipeline);

  // The analytics attributes; absent values leave their keys out. `net`, `lanCount` and `mqttConnected`
  // are the phone's state at the time of the upload.
  Value buildEvent(bool net, size_t lanCount, bool mqttConnected) const;

  std::string devId;
  std::shared_ptr<VanyxSmartDeviceModel> model;
  std::string pid;
  uint64_t osCategory = 0;
  std::string subCategory;
  std::string thirdCategory;
  uint64_t result = 0;
  int64_t pipeline = -1;
  double pv = 0;
  WallTime start{};
  WallTime pub_end{};
  WallTime end{};
  std::optional<VanyxError> error;
  Value orders;  // list of communication type numbers, or null
  bool needReport = false;
  bool needSame = false;
  Value dps = Value::object();  // first the published DPs, then the DPs still awaited
  uint64_t src = 0;
  bool checkingSignal = false;
  bool isUpdated = false;
};

}  // namespace vanyx
