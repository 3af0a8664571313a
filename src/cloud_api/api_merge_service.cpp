#include "cloud_api/api_merge_service.h"

#include "cloud_api/cloud_environment.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "foundation/value_convert.h"

namespace vanyx {

VanyxApiMergeModel VanyxApiMergeModel::fromJson(const Value& item) {
  VanyxApiMergeModel model;
  if (!item.is_object()) {
    model.error = VanyxCloudCall::systemError("batch member is not a dictionary");
    return model;
  }
  model.apiName = VanyxCloudCall::apiNameFromWire(item.contains("a") ? vanyxsdk_toString(item["a"]) : "");
  model.success = item.contains("success") && vanyxsdk_toBool(item["success"]);
  model.result = item.contains("result") ? item["result"] : Value();
  model.time = item.contains("t") ? vanyxsdk_toDouble(item["t"]) : 0;
  if (!model.success) model.error = VanyxCloudCall::cloudError(item);
  return model;
}

void VanyxApiMergeService::addApiRequest(std::string_view apiName, const Value& postData, std::string_view version) {
  VanyxCloudCallSpec spec{std::string(apiName), std::string(version), postData, Value()};
  VanyxCloudCall::applyInterceptors(spec);
  Value params = spec.postData.is_null() ? Value::object() : spec.postData;
  std::string key = spec.apiName + "\n" + spec.version + "\n" + params.dump();

  // Each member is signed on its own over a, v, t, et, requestId and its params.
  VanyxRequestParameters signedPart = {{"a", VanyxCloudCall::wireApiName(spec.apiName)},
                                       {"v", spec.version},
                                       {"t", std::to_string(VanyxCloudCall::serverTimeSeconds())},
                                       {"et", "0"},
                                       {"requestId", vanyxsdk_hexString(vanyxsdk_randomBytes(16))},
                                       {std::string(kVanyxParamPostData), params.dump()}};
  Value entry = {{"a", signedPart["a"]},
                 {"v", spec.version},
                 {"t", std::stoll(signedPart["t"])},
                 {"et", 0},
                 {"requestId", signedPart["requestId"]},
                 {"params", params},
                 {"sign", VanyxSmartCore::sign(signedPart).value_or("")}};
  std::lock_guard lock(mutex_);
  if (!pendingKeys_.insert(key).second) return;
  pending_.push_back(std::move(entry));
}

void VanyxApiMergeService::sendRequest(const Value& queryData, MergeSuccess success, VanyxFailureError failure) {
  Value members;
  {
    std::lock_guard lock(mutex_);
    members = std::move(pending_);
    pending_ = Value::array();
    pendingKeys_.clear();
  }
  if (members.empty()) {
    mainQueue()->async([success] {
      if (success) success({});
    });
    return;
  }
  VanyxCloudCallSpec spec{std::string(kBatchApiName), std::string(kBatchApiVersion), Value{{"apis", members}},
                          queryData};
  startTracked(std::move(spec), [success = std::move(success), failure = std::move(failure)](
                                    std::optional<Value> result, std::optional<VanyxError> error) {
    if (!error && !(result && result->is_array())) error = VanyxCloudCall::systemError("batch answer is not an array");
    std::vector<VanyxApiMergeModel> models;
    if (!error) {
      for (const Value& item : *result) models.push_back(VanyxApiMergeModel::fromJson(item));
    }
    mainQueue()->async([success, failure, models = std::move(models), error = std::move(error)] {
      if (error) {
        if (failure) failure(*error);
      } else if (success) {
        success(models);
      }
    });
  });
}

size_t VanyxApiMergeService::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace vanyx
