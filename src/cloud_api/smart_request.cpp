#include "cloud_api/smart_request.h"

#include "foundation/dispatch.h"

namespace vanyx {

VanyxSmartRequest::VanyxSmartRequest() : calls_(std::make_shared<Calls>()) {}

VanyxSmartRequest::~VanyxSmartRequest() = default;

void VanyxSmartRequest::requestWithApiName(std::string_view apiName, const Value& postData, std::string_view version,
                                           VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(apiName, postData, Value(), version, std::move(success), std::move(failure));
}

void VanyxSmartRequest::requestWithApiName(std::string_view apiName, const Value& postData, const Value& getData,
                                           std::string_view version, VanyxSuccessID success,
                                           VanyxFailureError failure) {
  VanyxCloudCallSpec spec{std::string(apiName), std::string(version), postData, getData};
  VanyxCloudCall::applyInterceptors(spec);
  startTracked(std::move(spec), [success = std::move(success), failure = std::move(failure)](
                                    std::optional<Value> result, std::optional<VanyxError> error) {
    mainQueue()->async([success, failure, result = std::move(result), error = std::move(error)] {
      if (error) {
        if (failure) failure(*error);
      } else if (success) {
        success(*result);
      }
    });
  });
}

void VanyxSmartRequest::startTracked(VanyxCloudCallSpec spec, VanyxCloudCall::Completion completion) {
  auto calls = calls_;
  uint64_t key;
  {
    std::lock_guard lock(calls->mutex);
    key = calls->next++;
    calls->tasks.emplace(key, nullptr);  // placeholder: the call may end before start() returns
  }
  auto task = VanyxCloudCall::start(std::move(spec), [calls, key, completion = std::move(completion)](
                                                          std::optional<Value> result, std::optional<VanyxError> error) {
    {
      std::lock_guard lock(calls->mutex);
      calls->tasks.erase(key);
    }
    completion(std::move(result), std::move(error));
  });
  std::lock_guard lock(calls->mutex);
  if (auto it = calls->tasks.find(key); it != calls->tasks.end()) it->second = std::move(task);
}

void VanyxSmartRequest::cancel() {
  std::map<uint64_t, std::shared_ptr<HttpTask>> tasks;
  {
    std::lock_guard lock(calls_->mutex);
    tasks = calls_->tasks;
  }
  for (auto& [key, task] : tasks) {
    if (task) task->cancel();
  }
}

size_t VanyxSmartRequest::inFlightCount() const {
  std::lock_guard lock(calls_->mutex);
  return calls_->tasks.size();
}

}  // namespace vanyx
