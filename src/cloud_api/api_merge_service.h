// VanyxApiMergeService: several cloud calls sent as one batch call ("vanyx.m.api.batch.invoke" 1.0), and
// VanyxApiMergeModel, the answer of one member.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/smart_request.h"

namespace vanyx {

struct VanyxApiMergeModel {
  std::string apiName;  // JSON "a", with a "halvine." first word read back as "vanyx."
  bool success = false;
  Value result;                     // any JSON value
  std::optional<VanyxError> error;  // from "errorCode" / "errorMsg" when success is false
  double time = 0;                  // JSON "t"

  // One member answer. Reacts to session and clock errors as a plain call does.
  static VanyxApiMergeModel fromJson(const Value& item);
};

class VanyxApiMergeService : public VanyxSmartRequest {
 public:
  inline static constexpr std::string_view kBatchApiName = "vanyx.m.api.batch.invoke";
  inline static constexpr std::string_view kBatchApiVersion = "1.0";
  using MergeSuccess = std::function<void(const std::vector<VanyxApiMergeModel>& models)>;

  // Queues one member, after the request interceptors have seen it. A member with the same name, version
  // and post data as one already pending is not queued again.
  void addApiRequest(std::string_view apiName, const Value& postData, std::string_view version);
  // Sends the pending members with `queryData` as the batch call's get data. Success (on the main queue)
  // gets one model per member in batch order; an answer that is not an array fails with 2001 in the network
  // kit's domain. The pending list is emptied by every send, so each member is sent once. With nothing
  // pending, success gets an empty list without a call.
  void sendRequest(const Value& queryData, MergeSuccess success, VanyxFailureError failure);

  size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  Value pending_ = Value::array();
  std::set<std::string> pendingKeys_;
};

}  // namespace vanyx
