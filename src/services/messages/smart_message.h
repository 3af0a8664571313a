// VanyxSmartMessage: the app's object for the message centre: lists messages by type and source, marks them
// read, deletes them and fetches the decryption keys of encrypted messages. Calls go through one
// VanyxMessageService made on first use. The older entry points (VanyxDeprecatedApi) forward to the service's
// older list and removal versions and live in smart_message_deprecated.cpp.
//
// Blocks run on the main queue, exactly one per call; either may be empty. List successes receive no list
// (std::nullopt) when the cloud's answer holds none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "services/messages/message_list_model.h"
#include "services/messages/message_request_models.h"
#include "services/messages/message_service.h"

namespace vanyx {

class VanyxSmartMessage {
 public:
  using MessageListSuccess = std::function<void(const std::optional<VanyxSmartMessageList>&)>;
  using DecryptKeysSuccess = std::function<void(const std::vector<VanyxSmartMessageDecryptModelPtr>&)>;

  VanyxSmartMessage() = default;
  VanyxSmartMessage(const VanyxSmartMessage&) = delete;
  VanyxSmartMessage& operator=(const VanyxSmartMessage&) = delete;

  // The service object, made on first use.
  std::shared_ptr<VanyxMessageService> messageService();
  // Lets go of the service object without cancelling its calls; the next call makes a new one.
  void cancelRequest();

  // The messages of one type (list version "4.0").
  void fetchMessageListWithListRequestModel(const VanyxSmartMessageListRequestModel& request,
                                            MessageListSuccess success, VanyxFailureError failure);
  // The messages of one type and source (version "5.1"; all sources when msgSrcId is empty).
  void fetchMessageDetailListWithListRequestModel(const VanyxSmartMessageDetailListRequestModel& request,
                                                  MessageListSuccess success, VanyxFailureError failure);
  // The same for messages whose content is encrypted (version "5.2").
  void fetchEncryptMessageDetailListWithListRequestModel(const VanyxSmartMessageDetailListRequestModel& request,
                                                         MessageListSuccess success, VanyxFailureError failure);
  // Marks the listed messages read, or every message of the type when the list is empty. Success receives
  // whether the cloud answered with a result.
  void readMessageWithReadRequestModel(const VanyxSmartMessageListReadRequestModel& request,
                                       VanyxSuccessBOOL success, VanyxFailureError failure);
  // Success receives true.
  void deleteMessageWithDeleteRequestModel(const VanyxSmartMessageListDeleteRequestModel& request,
                                           VanyxSuccessBOOL success, VanyxFailureError failure);
  void getLatestMessageWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
  // The decryption keys of the businesses; an empty list answers an empty list at once without a call.
  void fetchMessageDecryptKeyWithEncryptRequestModel(const std::vector<VanyxSmartMessageEncryptRequestModel>& requests,
                                                     DecryptKeysSuccess success, VanyxFailureError failure);

  // VanyxDeprecatedApi: the older entry points.
  void getMessageList(MessageListSuccess success, VanyxFailureError failure);
  void getMessageList(int64_t limit, int64_t offset, MessageListSuccess success, VanyxFailureError failure);
  void getMessageListWithType(int64_t msgType, int64_t limit, int64_t offset, MessageListSuccess success,
                              VanyxFailureError failure);
  void getMessageDetailListWithType(int64_t msgType, const std::string& msgSrcId, int64_t limit, int64_t offset,
                                    MessageListSuccess success, VanyxFailureError failure);
  void deleteMessage(const std::vector<std::string>& ids, VanyxSuccessID success, VanyxFailureError failure);
  void deleteMessageWithType(int64_t msgType, const std::vector<std::string>& ids,
                             const std::vector<std::string>& msgSrcIds, VanyxSuccessID success,
                             VanyxFailureError failure);
  void getMessageMaxTime(std::function<void(int32_t)> success, VanyxFailureError failure);

 private:
  void fetchDetailList(const VanyxSmartMessageDetailListRequestModel& request, const char* version,
                       MessageListSuccess success, VanyxFailureError failure);

  std::mutex mutex_;
  std::shared_ptr<VanyxMessageService> messageService_;
};

// Adapts a list success to one that receives the cloud's list (an array) and maps it to message records.
VanyxSuccessID vanyxMappingMessageList(VanyxSmartMessage::MessageListSuccess success);

}  // namespace vanyx
