// VanyxSmartMessage(VanyxDeprecatedApi): the older entry points, kept for apps written against them. Each
// forwards to the service operation of the same name and maps lists to message records.
#include "foundation/host_completion.h"
#include "services/messages/smart_message.h"

namespace vanyx {

void VanyxSmartMessage::getMessageList(MessageListSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->getMessageList(vanyxMappingMessageList(std::move(success)), std::move(failure));
}

void VanyxSmartMessage::getMessageList(int64_t limit, int64_t offset, MessageListSuccess success,
                                       VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->getMessageList(limit, offset, vanyxMappingMessageList(std::move(success)), std::move(failure));
}

void VanyxSmartMessage::getMessageListWithType(int64_t msgType, int64_t limit, int64_t offset,
                                               MessageListSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->getMessageListWithType(msgType, limit, offset, vanyxMappingMessageList(std::move(success)),
                                           std::move(failure));
}

void VanyxSmartMessage::getMessageDetailListWithType(int64_t msgType, const std::string& msgSrcId, int64_t limit,
                                                     int64_t offset, MessageListSuccess success,
                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->getMessageDetailListWithType(msgType, msgSrcId, limit, offset,
                                                 vanyxMappingMessageList(std::move(success)), std::move(failure));
}

void VanyxSmartMessage::deleteMessage(const std::vector<std::string>& ids, VanyxSuccessID success,
                                      VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->deleteMessage(ids, std::move(success), std::move(failure));
}

void VanyxSmartMessage::deleteMessageWithType(int64_t msgType, const std::vector<std::string>& ids,
                                              const std::vector<std::string>& msgSrcIds, VanyxSuccessID success,
                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->deleteMessageWithType(msgType, ids, msgSrcIds, std::move(success), std::move(failure));
}

void VanyxSmartMessage::getMessageMaxTime(std::function<void(int32_t)> success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->getMessageMaxTime(std::move(success), std::move(failure));
}

}  // namespace vanyx
