// VanyxRequest and VanyxApi: a request described by name and version with its parameter dictionaries, and
// the sender of one such request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cloud_api/cloud_call.h"

namespace vanyx {

class VanyxRequest {
 public:
  static std::shared_ptr<VanyxRequest> requestWithApiName(std::string_view apiName, std::string_view version);

  const std::string& apiName() const { return apiName_; }
  const std::string& version() const { return version_; }
  // The post data is businessParams with the entries of postParams that it lacks.
  Value businessParams = Value::object();
  Value postParams = Value::object();
  Value getParams;  // null or a dictionary of query parameters

  Value postData() const;

 private:
  std::string apiName_;
  std::string version_;
};

using VanyxApiTask = HttpTask;

class VanyxApi {
 public:
  using Success = std::function<void(const std::shared_ptr<VanyxApiTask>& task, const Value& result)>;
  using Failure = std::function<void(const std::shared_ptr<VanyxApiTask>& task, const VanyxError& error)>;

  // Sends the request by HTTP POST. Exactly one block runs, on the main queue, with the running task (null
  // when the call could not be started) and the decoded result or the error.
  void postWithRequest(const std::shared_ptr<VanyxRequest>& request, Success success, Failure failure);
  // Cancels the running call; its failure block gets VanyxHttpErrorCancelled.
  void cancelRequest();

 private:
  std::mutex mutex_;
  std::shared_ptr<HttpTask> task_;
};

}  // namespace vanyx
