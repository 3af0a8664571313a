// Many cloud calls run as one job: VanyxSmartGeneralRequest holds one call (API name, post data, version)
// with its result blocks; VanyxSmartBatchRequest runs a list of them one after the other (stopping at the
// first failure) or all at once, reports a progress percentage, and hands over the results of the calls
// that succeeded and the calls that failed. Each call is its own HTTP request; each waits at most 20 s on
// the SDK's clock, and an answer after that is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ble/report/big_data/ble_big_data_blocks.h"
#include "cloud_api/api.h"
#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

// How long a batch waits for one call's answer.
inline constexpr double kVanyxSmartBatchCallBound = 20;
// Request type of a serial run; any other value runs the calls at once.
inline constexpr int64_t kVanyxSmartBatchSerial = 0;

class VanyxSmartGeneralRequest : public VanyxSmartRequest, public std::enable_shared_from_this<VanyxSmartGeneralRequest> {
 public:
  // A call of `apiName` (version `version`) with `postData`; nothing is sent yet.
  static std::shared_ptr<VanyxSmartGeneralRequest> createRequestWithApiName(std::string_view apiName,
                                                                            const Value& postData,
                                                                            std::string_view version,
                                                                            VanyxSuccessID success,
                                                                            VanyxFailureError failure);
  // Sends the call from the main queue; the stored success or failure block runs with its outcome, on the
  // main queue, while this object lives.
  void start();
  // The same; then `success` or `failure` runs with the same outcome (also when this object is gone).
  void startWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
  // Cancels the call in flight (its failure block then runs with the cancel error).
  void cancel();

  std::shared_ptr<VanyxRequest> request() const { return request_; }

 private:
  std::shared_ptr<VanyxApi> api();

  std::shared_ptr<VanyxRequest> request_;
  VanyxSuccessID success_;
  VanyxFailureError failure_;
  std::mutex apiMutex_;
  std::shared_ptr<VanyxApi> api_;
};

using VanyxSmartGeneralRequestList = std::vector<std::shared_ptr<VanyxSmartGeneralRequest>>;
// The results of the calls that succeeded (an array, in the order they succeeded) and the calls that failed.
using VanyxSmartBatchCallback = std::function<void(const Value& results, const VanyxSmartGeneralRequestList& failed)>;

class VanyxSmartBatchRequest : public std::enable_shared_from_this<VanyxSmartBatchRequest> {
 public:
  // None when an element is empty or not a VanyxSmartGeneralRequest.
  static std::shared_ptr<VanyxSmartBatchRequest> initWithRequestArray(
      const std::vector<std::shared_ptr<VanyxSmartRequest>>& requests);
  static std::shared_ptr<VanyxSmartBatchRequest> initWithRequestArray(const VanyxSmartGeneralRequestList& requests);

  // Runs the calls: type 0 one after the other, reporting the progress of call i before sending it and
  // stopping at the first failure (the callback then runs on the global pool); otherwise all at once,
  // reporting call i's progress when it succeeds (the callback then runs on the main queue). A call that
  // does not answer within 20 s lands in neither list. The callback runs exactly once per start.
  void startWithRequestType(int64_t requestType, VanyxSmartBatchCallback callback);
  void startWithRequestType(int64_t requestType, VanyxSmartBatchCallback callback, VanyxSmartBatchProgress progress);
  void cancelAllRequest();

  const VanyxSmartGeneralRequestList& requestArray() const { return requestArray_; }

  // The progress value of call `index` of `count`: (index + 1) * 100 / count, truncated, 0 to 100.
  static int progressOf(size_t index, size_t count);

  struct Run;

 private:
  explicit VanyxSmartBatchRequest(VanyxSmartGeneralRequestList requests) : requestArray_(std::move(requests)) {}

  const VanyxSmartGeneralRequestList requestArray_;
};

}  // namespace vanyx
