// VanyxSmartRequest: the request object of cloud calls, and the base of the SDK's cloud service classes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "cloud_api/cloud_call.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxSmartRequest {
 public:
  VanyxSmartRequest();
  // Dropping the object does not cancel its calls: they run to their end and call their blocks.
  virtual ~VanyxSmartRequest();
  VanyxSmartRequest(const VanyxSmartRequest&) = delete;
  VanyxSmartRequest& operator=(const VanyxSmartRequest&) = delete;

  // Sends one signed call of `apiName` (version `version`) with the post data (null: none). Exactly one of
  // the blocks runs, on the main queue: success with the answer's "result" (any JSON type; null when the
  // answer has none), failure with the error (cloud codes through the error table, the cloud's code text as
  // failure reason; transport errors as they come; VanyxHttpErrorCancelled after cancel()). Either block
  // may be empty.
  void requestWithApiName(std::string_view apiName, const Value& postData, std::string_view version,
                          VanyxSuccessID success, VanyxFailureError failure);
  // The same with a get-data dictionary whose entries join the signed query parameters.
  void requestWithApiName(std::string_view apiName, const Value& postData, const Value& getData,
                          std::string_view version, VanyxSuccessID success, VanyxFailureError failure);

  // Cancels every call of this object still in flight; each ends with its failure block.
  void cancel();
  // Calls of this object still in flight.
  size_t inFlightCount() const;

 protected:
  // Starts a call tracked by this object (so cancel() reaches it); `completion` runs off the main queue.
  void startTracked(VanyxCloudCallSpec spec, VanyxCloudCall::Completion completion);

 private:
  struct Calls {
    mutable std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<HttpTask>> tasks;
    uint64_t next = 1;
  };
  std::shared_ptr<Calls> calls_;  // shared with the calls, which outlive the object when it is dropped
};

}  // namespace vanyx
