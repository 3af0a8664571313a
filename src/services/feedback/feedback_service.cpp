#include "services/feedback/feedback_service.h"

#include <fmt/format.h>

#include "foundation/time_util.h"

namespace vanyx {

namespace {

// The dialog list always asks for this many messages, as text.
constexpr int kFeedbackListLimit = 100;

}  // namespace

std::string VanyxFeedbackService::currentServerTimeText() {
  return fmt::format("{:.0f}", vanyxsdk_serverTimeIntervalSince1970());
}

void VanyxFeedbackService::addFeedback(const std::string& content, const std::string& hdId, int32_t hdType,
                                       const std::optional<std::string>& contact, VanyxSuccessID success,
                                       VanyxFailureError failure) {
  Value post{{"content", content},
             {"hdId", hdId},
             {"hdType", hdType},
             {"ctime", currentServerTimeText()},
             {"contact", contact.value_or("")}};
  requestWithApiName("s.m.feedback.dialog.add", post, "2.0", std::move(success), std::move(failure));
}

void VanyxFeedbackService::addFeedback(const std::string& content, const std::string& hdId, uint64_t hdType,
                                       const std::string& contact, const std::string& uuid, const std::string& region,
                                       VanyxSuccessID success, VanyxFailureError failure) {
  Value input{{"hdId", hdId},       {"hdType", hdType}, {"content", content},
              {"contact", contact}, {"uuid", uuid},     {"region", region}};
  requestWithApiName("vanyx.council.feedback.add", Value{{"jsonInput", std::move(input)}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxFeedbackService::getFeedbackList(const std::string& hdId, int32_t hdType, VanyxSuccessID success,
                                           VanyxFailureError failure) {
  Value post{{"limit", std::to_string(kFeedbackListLimit)}, {"ctime", ""}, {"hdId", hdId}, {"hdType", hdType}};
  requestWithApiName("s.m.feedback.dialog.list", post, "1.0", std::move(success), std::move(failure));
}

void VanyxFeedbackService::getFeedbackTypeList(VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("s.m.feedback.typelist", Value(), "1.0", std::move(success), std::move(failure));
}

void VanyxFeedbackService::getFeedbackTalkList(VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("s.m.feedback.talklist", Value(), "1.0", std::move(success), std::move(failure));
}

}  // namespace vanyx
