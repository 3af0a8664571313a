#include "services/sharing/share_calls.h"

#include <algorithm>
#include <string>

#include "foundation/error_table.h"
#include "foundation/value_convert.h"

namespace vanyx {

bool vanyxShareArgumentsPresent(std::initializer_list<VanyxShareArgument> texts, const VanyxFailureError& failure,
                                const std::vector<std::string>* ids) {
  std::string missing;
  for (const auto& [name, text] : texts) {
    if (text.empty() && missing.empty()) missing = name;
  }
  if (missing.empty() && ids && (ids->empty() || std::find(ids->begin(), ids->end(), "") != ids->end())) {
    missing = "devIds";
  }
  if (missing.empty()) return true;
  if (failure) failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, missing + " is empty"));
  return false;
}

void vanyxShareSend(const std::shared_ptr<VanyxSmartRequest>& request, std::string_view apiName,
                    std::string_view version, const Value& postData, VanyxSuccessID success,
                    VanyxFailureError failure) {
  request->requestWithApiName(
      apiName, postData, version,
      [request, success = std::move(success)](const Value& result) {
        if (success) success(result);
      },
      [request, failure = std::move(failure)](const VanyxError& error) {
        if (failure) failure(error);
      });
}

VanyxSuccessID vanyxShareNoValue(VanyxSuccessHandler success) {
  return [success = std::move(success)](const Value&) {
    if (success) success();
  };
}

VanyxSuccessID vanyxShareAddedMember(VanyxShareMemberSuccess success, std::string userAccount) {
  return [success = std::move(success), userAccount = std::move(userAccount)](const Value& result) {
    if (success) success(vanyxShareMemberFromAddAnswer(result, userAccount));
  };
}

VanyxSuccessID vanyxShareMemberList(VanyxShareMemberListSuccess success) {
  return [success = std::move(success)](const Value& result) {
    if (success) success(vanyxShareMemberListFromJSON(result));
  };
}

}  // namespace vanyx
