// VanyxFeedbackService: the feedback cloud calls, one operation per API. Success receives the cloud's result,
// failure the request layer's error; blocks run on the main queue, exactly one per call, either may be empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxFeedbackService : public VanyxSmartRequest {
 public:
  // A message of the feedback dialog about subject (hdId, hdType), stamped with the current server time in
  // whole seconds. An absent or empty contact goes out as "".
  void addFeedback(const std::string& content, const std::string& hdId, int32_t hdType,
                   const std::optional<std::string>& contact, VanyxSuccessID success, VanyxFailureError failure);
  // The newer add: the six values go out as one object under "jsonInput".
  void addFeedback(const std::string& content, const std::string& hdId, uint64_t hdType, const std::string& contact,
                   const std::string& uuid, const std::string& region, VanyxSuccessID success,
                   VanyxFailureError failure);
  // The dialog about a subject, at most 100 messages.
  void getFeedbackList(const std::string& hdId, int32_t hdType, VanyxSuccessID success, VanyxFailureError failure);
  void getFeedbackTypeList(VanyxSuccessID success, VanyxFailureError failure);
  void getFeedbackTalkList(VanyxSuccessID success, VanyxFailureError failure);

  // The "ctime" text of a dialog message: server time in seconds, rounded, without decimals.
  static std::string currentServerTimeText();
};

}  // namespace vanyx
