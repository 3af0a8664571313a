#include "message_tour.h"

#include <optional>
#include <string>

#include <vanyxsdk/services/messages/smart_message.h>

#include "example_support.h"

namespace vanyx::example {

bool tourMessages(int64_t msgType) {
  VanyxSmartMessage messages;
  VanyxSmartMessageListRequestModel request;
  request.msgType = msgType;
  request.limit = 20;
  request.offset = 0;
  VanyxSmartMessageList list;
  auto failure = await("reading the message centre (messages of type " + std::to_string(msgType) + ")",
                       [&](auto ok, auto fail) {
                         messages.fetchMessageListWithListRequestModel(
                             request,
                             [&list, ok](const std::optional<VanyxSmartMessageList>& answer) {
                               if (answer) list = *answer;
                               ok();
                             },
                             fail);
                       });
  if (!failure.empty()) {
    say("the message list failed: " + failure);
    return false;
  }
  say(std::to_string(list.size()) + " message(s)");
  for (const auto& message : list) {
    say("  message " + message->msgId() + " (" + message->msgTypeContent() + ", " +
        (message->hasNotRead() ? "unread" : "read") + "): " + message->msgContent());
  }
  return true;
}

}  // namespace vanyx::example
