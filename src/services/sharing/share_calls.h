// What every sharing call has in common: the check of the texts a call cannot go without, the one cloud
// call, and the ways an answer reaches the caller's block.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "services/sharing/share_models.h"

namespace vanyx {

using VanyxShareMemberSuccess = std::function<void(const std::shared_ptr<VanyxSmartShareMemberModel>&)>;
using VanyxShareMemberListSuccess = std::function<void(const VanyxSmartShareMemberList&)>;
using VanyxShareMemberDetailSuccess = std::function<void(const std::shared_ptr<VanyxSmartShareMemberDetailModel>&)>;
using VanyxReceiveMemberDetailSuccess = std::function<void(const std::shared_ptr<VanyxSmartReceiveMemberDetailModel>&)>;
using VanyxReceivedShareUserSuccess = std::function<void(const std::shared_ptr<VanyxSmartReceivedShareUserModel>&)>;
using VanyxShareIdSuccess = std::function<void(int32_t)>;

// A named argument and its text.
using VanyxShareArgument = std::pair<std::string_view, std::string_view>;

// True when every text is non-empty (and `ids` holds at least one id, none empty). Otherwise an empty id or
// account would make the cloud act on no target, so `failure` (when given) runs at once on the caller's
// thread with error 1501 of the general domain naming the argument, and the answer is false.
bool vanyxShareArgumentsPresent(std::initializer_list<VanyxShareArgument> texts, const VanyxFailureError& failure,
                                const std::vector<std::string>* ids = nullptr);

// One POST through `request`, which the call keeps alive until it ends.
void vanyxShareSend(const std::shared_ptr<VanyxSmartRequest>& request, std::string_view apiName,
                    std::string_view version, const Value& postData, VanyxSuccessID success, VanyxFailureError failure);

// Answer adapters: no value; the member record of an add (Algorithms of the add operations); a member list;
// one record mapped from a dictionary answer (none when it is not one).
VanyxSuccessID vanyxShareNoValue(VanyxSuccessHandler success);
VanyxSuccessID vanyxShareAddedMember(VanyxShareMemberSuccess success, std::string userAccount);
VanyxSuccessID vanyxShareMemberList(VanyxShareMemberListSuccess success);

template <class M>
VanyxSuccessID vanyxShareRecord(std::function<void(const std::shared_ptr<M>&)> success) {
  return [success = std::move(success)](const Value& result) {
    if (success) success(M::modelWithJSON(result));
  };
}

}  // namespace vanyx
