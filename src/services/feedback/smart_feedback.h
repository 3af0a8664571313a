// VanyxSmartFeedback: the app's object for user feedback: sends feedback about a subject, reads a feedback
// dialog back and lists conversations and subjects. Calls go through one VanyxFeedbackService made on first
// use. Blocks run on the main queue, exactly one per call; either may be empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "services/feedback/feedback_models.h"
#include "services/feedback/feedback_service.h"

namespace vanyx {

class VanyxSmartFeedback {
 public:
  VanyxSmartFeedback() = default;
  VanyxSmartFeedback(const VanyxSmartFeedback&) = delete;
  VanyxSmartFeedback& operator=(const VanyxSmartFeedback&) = delete;

  // The service object, made on first use.
  std::shared_ptr<VanyxFeedbackService> feedbackService();
  // Lets go of the service object without cancelling its calls; the next call makes a new one.
  void cancelRequest();

  // Through the dialog API; the subject type goes out as a 32-bit signed number.
  void addFeedback(const std::string& content, const std::string& hdId, uint64_t hdType,
                   const std::optional<std::string>& contact, VanyxSuccessHandler success, VanyxFailureError failure);
  // Through the newer API.
  void addFeedback(const std::string& content, const std::string& hdId, uint64_t hdType, const std::string& contact,
                   const std::string& uuid, const std::string& region, VanyxSuccessHandler success,
                   VanyxFailureError failure);
  // The dialog's messages (the answer's "list").
  void getFeedbackList(const std::string& hdId, uint64_t hdType,
                       std::function<void(const VanyxSmartFeedbackList&)> success, VanyxFailureError failure);
  void getFeedbackTypeList(std::function<void(const VanyxSmartFeedbackTypeList&)> success, VanyxFailureError failure);
  void getFeedbackTalkList(std::function<void(const VanyxSmartFeedbackTalkList&)> success, VanyxFailureError failure);

 private:
  std::mutex mutex_;
  std::shared_ptr<VanyxFeedbackService> feedbackService_;
};

}  // namespace vanyx
