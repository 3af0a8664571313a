#include "device/dp_event_info.h"

#include <chrono>

#include "device_model/device_errors.h"
#include "device/device_event_helper.h"
#include "device/pipeline.h"
#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// A time difference in whole milliseconds, truncated toward zero, never negative.
std::string millisText(WallTime from, WallTime to) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return std::to_string(ms > 0 ? ms : 0);
}

}  // namespace

int64_t vanyxDpEventOptCode(const std::optional<VanyxError>& error) {
  if (!error || !error->userInfo.is_object()) return 0;
  auto it = error->userInfo.find(std::string(VanyxErrorDpEventOptCodeKey));
  return it == error->userInfo.end() ? 0 : vanyxsdk_toInt(*it);
}

VanyxError vanyxDpEventError(int64_t optCode) {
  return VanyxError("", 0, "", Value{{std::string(VanyxErrorDpEventOptCodeKey), optCode}});
}

VanyxDpEventInfo::VanyxDpEventInfo(std::string id, const std::shared_ptr<VanyxSmartDeviceModel>& m)
    : devId(std::move(id)), osCategory(VanyxSmartDeviceEventHelper::osCategoryByDevice(m)) {
  if (m) {
    pid = m->productId();
    subCategory = m->category();
    thirdCategory = m->categoryCode();
  }
}

void VanyxDpEventInfo::updatePublishDevice(const std::shared_ptr<VanyxSmartDeviceModel>& m, int64_t type) {
  pipeline = type;
  isUpdated = true;
  model = m;
  if (!m) return;
  if (auto plan = m->communication()) {
    for (const auto& mode : plan->communicationModes()) {
      if (mode && static_cast<int64_t>(mode->type()) == type) {
        pv = mode->pv();
        break;
      }
    }
  }
  if (type == VanyxCommunicationTypeMQTT || type == VanyxCommunicationTypeHTTP) {
    pv = m->pv();
  } else if (type == VanyxCommunicationTypeLAN) {
    pv = m->lpv();
  }
}

Value VanyxDpEventInfo::buildEvent(bool net, size_t lanCount, bool mqttConnected) const {
  Value event = {{"devId", devId},
                 {"pid", pid},
                 {"osCategory", std::to_string(osCategory)},
                 {"subCategory", subCategory},
                 {"thirdCategory", thirdCategory},
                 {"result", std::to_string(result)},
                 {"src", std::to_string(src)},
                 {"pipeline", std::to_string(pipeline)},
                 {"net", net ? "1" : "0"},
                 {"lan_cnt", lanCount},
                 {"mq", mqttConnected ? "1" : "0"}};
  if (!orders.is_null()) event["orders"] = orders;
  if (pv > 0) event["pv"] = vanyxsdk_toString(Value(pv));
  if (result == VanyxDpEventResultReported || result == VanyxDpEventResultPublished) {
    event["time"] = millisText(start, end);
    event["pub_time"] = millisText(start, pub_end);
  }
  if (result == VanyxDpEventResultReported) event["rev_time"] = millisText(pub_end, end);
  if (result >= VanyxDpEventResultReportFailed && result <= VanyxDpEventResultIllegalChannels && error) {
    event["code"] = std::to_string(vanyxDpEventOptCode(error));
    event["sub_err"] = error->domain + "_" + std::to_string(error->code);
    const std::string reason = error->failureReason();
    event["sub_info"] = reason.empty() ? error->message : reason;
    if (dps.is_object() && !dps.empty()) {
      if (auto text = vanyxsdk_JSONString(dps)) event["dps"] = *text;
    }
  }
  return event;
}

}  // namespace vanyx
