// VanyxMessageService: the message centre's cloud calls ("vanyx.m.msg."), one operation per API and version.
// Messages live in the cloud only; the service keeps no state. Blocks run on the main queue, exactly one per
// call; either may be empty. Numbers in post data go out as JSON numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxMessageService : public VanyxSmartRequest {
 public:
  // Lists. Version "2.0" hands on the whole result; the others the result's "datas" (null when absent).
  void getMessageList(VanyxSuccessID success, VanyxFailureError failure);
  void getMessageList(int64_t limit, int64_t offset, VanyxSuccessID success, VanyxFailureError failure);
  void getMessageListWithType(int64_t msgType, int64_t limit, int64_t offset, VanyxSuccessID success,
                              VanyxFailureError failure);
  void getMessageDetailListWithType(int64_t msgType, const std::string& msgSrcId, int64_t limit, int64_t offset,
                                    VanyxSuccessID success, VanyxFailureError failure);
  // Removal; "ids" (and "msgSrcIds") go out as the ids joined by ",". Success receives the cloud's result.
  void deleteMessage(const std::vector<std::string>& ids, VanyxSuccessID success, VanyxFailureError failure);
  void deleteMessageWithType(int64_t msgType, const std::vector<std::string>& ids,
                             const std::vector<std::string>& msgSrcIds, VanyxSuccessID success,
                             VanyxFailureError failure);
  // The newest message time, the result read as a 32-bit signed integer.
  void getMessageMaxTime(std::function<void(int32_t)> success, VanyxFailureError failure);
  void getLatestMessageWithSuccess(VanyxSuccessID success, VanyxFailureError failure);

  // The texts joined by ",": "" for none.
  static std::string joinedIds(const std::vector<std::string>& ids);
  // The "datas" member of a list result; null when there is none.
  static Value datasOf(const Value& result);
};

}  // namespace vanyx
