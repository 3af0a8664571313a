#include "foundation/host_completion.h"
#include "services/feedback/smart_feedback.h"

namespace vanyx {

namespace {

VanyxSuccessID feedbackIgnoringResult(VanyxSuccessHandler success) {
  return [success = std::move(success)](const Value&) {
    if (success) success();
  };
}

}  // namespace

std::shared_ptr<VanyxFeedbackService> VanyxSmartFeedback::feedbackService() {
  std::lock_guard lock(mutex_);
  if (!feedbackService_) feedbackService_ = std::make_shared<VanyxFeedbackService>();
  return feedbackService_;
}

void VanyxSmartFeedback::cancelRequest() {
  std::lock_guard lock(mutex_);
  feedbackService_.reset();
}

void VanyxSmartFeedback::addFeedback(const std::string& content, const std::string& hdId, uint64_t hdType,
                                     const std::optional<std::string>& contact, VanyxSuccessHandler success,
                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  feedbackService()->addFeedback(content, hdId, static_cast<int32_t>(hdType), contact,
                                 feedbackIgnoringResult(std::move(success)), std::move(failure));
}

void VanyxSmartFeedback::addFeedback(const std::string& content, const std::string& hdId, uint64_t hdType,
                                     const std::string& contact, const std::string& uuid, const std::string& region,
                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  feedbackService()->addFeedback(content, hdId, hdType, contact, uuid, region, feedbackIgnoringResult(std::move(success)),
                                 std::move(failure));
}

void VanyxSmartFeedback::getFeedbackList(const std::string& hdId, uint64_t hdType,
                                         std::function<void(const VanyxSmartFeedbackList&)> success,
                                         VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  feedbackService()->getFeedbackList(
      hdId, static_cast<int32_t>(hdType),
      [success = std::move(success)](const Value& result) {
        if (success) success(vanyxFeedbackListFromJSON(result.is_object() ? result.value("list", Value()) : Value()));
      },
      std::move(failure));
}

void VanyxSmartFeedback::getFeedbackTypeList(std::function<void(const VanyxSmartFeedbackTypeList&)> success,
                                             VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  feedbackService()->getFeedbackTypeList(
      [success = std::move(success)](const Value& result) {
        if (success) success(vanyxFeedbackTypeListFromJSON(result));
      },
      std::move(failure));
}

void VanyxSmartFeedback::getFeedbackTalkList(std::function<void(const VanyxSmartFeedbackTalkList&)> success,
                                             VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  feedbackService()->getFeedbackTalkList(
      [success = std::move(success)](const Value& result) {
        if (success) success(vanyxFeedbackTalkListFromJSON(result));
      },
      std::move(failure));
}

}  // namespace vanyx
