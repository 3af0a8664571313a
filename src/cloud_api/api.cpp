#include "cloud_api/api.h"

#include "foundation/dispatch.h"

namespace vanyx {

std::shared_ptr<VanyxRequest> VanyxRequest::requestWithApiName(std::string_view apiName, std::string_view version) {
  auto request = std::make_shared<VanyxRequest>();
  request->apiName_ = std::string(apiName);
  request->version_ = std::string(version);
  return request;
}

Value VanyxRequest::postData() const {
  Value data = businessParams.is_object() ? businessParams : Value::object();
  if (postParams.is_object()) {
    for (const auto& [key, value] : postParams.items()) {
      if (!data.contains(key)) data[key] = value;
    }
  }
  return data;
}

void VanyxApi::postWithRequest(const std::shared_ptr<VanyxRequest>& request, Success success, Failure failure) {
  VanyxCloudCallSpec spec{request->apiName(), request->version(), request->postData(), request->getParams};
  VanyxCloudCall::applyInterceptors(spec);
  // The task is known only once start() returns; the completion may run before that.
  auto slot = std::make_shared<std::pair<std::mutex, std::shared_ptr<HttpTask>>>();
  auto task = VanyxCloudCall::start(std::move(spec), [slot, success = std::move(success), failure = std::move(failure)](
                                                         std::optional<Value> result, std::optional<VanyxError> error) {
    mainQueue()->async([slot, success, failure, result = std::move(result), error = std::move(error)] {
      std::shared_ptr<HttpTask> task;
      {
        std::lock_guard lock(slot->first);
        task = slot->second;
      }
      if (error) {
        if (failure) failure(task, *error);
      } else if (success) {
        success(task, *result);
      }
    });
  });
  {
    std::lock_guard lock(slot->first);
    slot->second = task;
  }
  std::lock_guard lock(mutex_);
  task_ = std::move(task);
}

void VanyxApi::cancelRequest() {
  std::shared_ptr<HttpTask> task;
  {
    std::lock_guard lock(mutex_);
    task = task_;
  }
  if (task) task->cancel();
}

}  // namespace vanyx
