#include "services/messages/smart_message.h"

#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

// The business numbers of the keys, for the log: the keys themselves are secrets and never logged.
std::string businessNumbers(const std::vector<VanyxSmartMessageDecryptModelPtr>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : ",") + key->businessNo();
  return text;
}

}  // namespace

VanyxSuccessID vanyxMappingMessageList(VanyxSmartMessage::MessageListSuccess success) {
  return [success = std::move(success)](const Value& list) {
    if (success) success(vanyxMessageListFromJSON(list));
  };
}

std::shared_ptr<VanyxMessageService> VanyxSmartMessage::messageService() {
  std::lock_guard lock(mutex_);
  if (!messageService_) messageService_ = std::make_shared<VanyxMessageService>();
  return messageService_;
}

void VanyxSmartMessage::cancelRequest() {
  std::lock_guard lock(mutex_);
  messageService_.reset();
}

void VanyxSmartMessage::fetchMessageListWithListRequestModel(const VanyxSmartMessageListRequestModel& request,
                                                             MessageListSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->getMessageListWithType(request.msgType, request.limit, request.offset,
                                           vanyxMappingMessageList(std::move(success)), std::move(failure));
}

void VanyxSmartMessage::fetchDetailList(const VanyxSmartMessageDetailListRequestModel& request, const char* version,
                                        MessageListSuccess success, VanyxFailureError failure) {
  Value post{{"msgType", request.msgType}, {"limit", request.limit}, {"offset", request.offset}, {"keepOrig", true}};
  if (!request.msgSrcId.empty()) post["msgSrcId"] = request.msgSrcId;
  messageService()->requestWithApiName(
      "vanyx.m.msg.list", post, version,
      [success = vanyxMappingMessageList(std::move(success))](const Value& result) {
        success(VanyxMessageService::datasOf(result));
      },
      std::move(failure));
}

void VanyxSmartMessage::fetchMessageDetailListWithListRequestModel(
    const VanyxSmartMessageDetailListRequestModel& request, MessageListSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  fetchDetailList(request, "5.1", std::move(success), std::move(failure));
}

void VanyxSmartMessage::fetchEncryptMessageDetailListWithListRequestModel(
    const VanyxSmartMessageDetailListRequestModel& request, MessageListSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  fetchDetailList(request, "5.2", std::move(success), std::move(failure));
}

void VanyxSmartMessage::readMessageWithReadRequestModel(const VanyxSmartMessageListReadRequestModel& request,
                                                        VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const bool batch = !request.msgIds.empty();
  Value post{{"msgType", request.msgType}};
  if (batch) post["ids"] = VanyxMessageService::joinedIds(request.msgIds);
  messageService()->requestWithApiName(
      batch ? "vanyx.m.msg.read.batch" : "vanyx.m.msg.read.all", post, "1.0",
      [success = std::move(success)](const Value& result) {
        if (success) success(!result.is_null());
      },
      std::move(failure));
}

void VanyxSmartMessage::deleteMessageWithDeleteRequestModel(const VanyxSmartMessageListDeleteRequestModel& request,
                                                            VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->deleteMessageWithType(
      request.msgType, request.msgIds, request.msgSrcIds,
      [success = std::move(success)](const Value&) {
        if (success) success(true);
      },
      std::move(failure));
}

void VanyxSmartMessage::getLatestMessageWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  messageService()->getLatestMessageWithSuccess(std::move(success), std::move(failure));
}

void VanyxSmartMessage::fetchMessageDecryptKeyWithEncryptRequestModel(
    const std::vector<VanyxSmartMessageEncryptRequestModel>& requests, DecryptKeysSuccess success,
    VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (requests.empty()) {
    if (success) success({});
    return;
  }
  Value input = Value::array();
  for (const auto& request : requests) input.push_back(request.toJson());
  messageService()->requestWithApiName(
      "vanyx.m.ipc.biz.key.get", Value{{"input", vanyxsdk_JSONString(input).value_or("[]")}}, "1.0",
      [success = std::move(success)](const Value& result) {
        std::vector<VanyxSmartMessageDecryptModelPtr> keys;
        if (result.is_array()) {
          for (const auto& entry : result) {
            if (auto key = VanyxSmartMessageDecryptModel::modelWithJSON(entry)) keys.push_back(std::move(key));
          }
        }
        VANYX_LOGI(kVanyxSmartKitLogModule, "[message] {} decryption keys received for businesses [{}]", keys.size(),
                   businessNumbers(keys));
        if (success) success(keys);
      },
      std::move(failure));
}

}  // namespace vanyx
