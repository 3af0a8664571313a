/*
 * Pairs each message-centre operation with its API name, version and post data and sends it
 * through the inherited requestWithApiName. The list calls share one API name, as do the removals,
 * and the version goes with the set of parameters: lists add paging in "3.0", the message type in
 * "4.0" and the source in "5.0". A version and its post data therefore have to change together.
 * Paged lists pass through datasOf on the way back and the newest time becomes an integer; the
 * other answers reach the app as they come.
 */
#include "services/messages/message_service.h"

#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr std::string_view kMessageListApi = "vanyx.m.msg.list";
constexpr std::string_view kMessageRemoveApi = "vanyx.m.msg.remove";

// The paged lists share this wrapper. It tests for an empty block itself, because the wrapper that
// the request sees is non-empty in either case.
VanyxSuccessID handingOnDatas(VanyxSuccessID success) {
  return [success = std::move(success)](const Value& result) {
    if (success) success(VanyxMessageService::datasOf(result));
  };
}

}  // namespace

std::string VanyxMessageService::joinedIds(const std::vector<std::string>& ids) {
  std::string text;
  // The separator goes before each id but the first, so {"a", "b"} gives "a,b" with no trailing
  // comma. Nothing is escaped, so an id must not contain a comma.
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
  return text;
}

Value VanyxMessageService::datasOf(const Value& result) {
  // Looking up a member makes sense only on an object, so an array or null result ends here as
  // null.
  if (!result.is_object()) return nullptr;
  auto it = result.find("datas");
  // A "datas" that is present goes out whatever its type. An empty array stays an empty array,
  // distinct from the null of a missing member.
  return it == result.end() ? Value() : *it;
}

void VanyxMessageService::getMessageList(VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(kMessageListApi, Value(), "2.0", std::move(success), std::move(failure));
}

void VanyxMessageService::getMessageList(int64_t limit, int64_t offset, VanyxSuccessID success,
                                         VanyxFailureError failure) {
  requestWithApiName(kMessageListApi, Value{{"limit", limit}, {"offset", offset}}, "3.0",
                     handingOnDatas(std::move(success)), std::move(failure));
}

void VanyxMessageService::getMessageListWithType(int64_t msgType, int64_t limit, int64_t offset,
                                                 VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(kMessageListApi, Value{{"msgType", msgType}, {"limit", limit}, {"offset", offset}}, "4.0",
                     handingOnDatas(std::move(success)), std::move(failure));
}

void VanyxMessageService::getMessageDetailListWithType(int64_t msgType, const std::string& msgSrcId, int64_t limit,
                                                       int64_t offset, VanyxSuccessID success,
                                                       VanyxFailureError failure) {
  // The "msgSrcId" key is posted even when the text is empty; it is not left out.
  requestWithApiName(kMessageListApi,
                     Value{{"msgType", msgType}, {"msgSrcId", msgSrcId}, {"limit", limit}, {"offset", offset}}, "5.0",
                     handingOnDatas(std::move(success)), std::move(failure));
}

void VanyxMessageService::deleteMessage(const std::vector<std::string>& ids, VanyxSuccessID success,
                                        VanyxFailureError failure) {
  requestWithApiName(kMessageRemoveApi, Value{{"ids", joinedIds(ids)}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxMessageService::deleteMessageWithType(int64_t msgType, const std::vector<std::string>& ids,
                                                const std::vector<std::string>& msgSrcIds, VanyxSuccessID success,
                                                VanyxFailureError failure) {
  // The two id lists are joined independently and need not have the same length; an empty one
  // still sends its key.
  requestWithApiName(kMessageRemoveApi,
                     Value{{"msgType", msgType}, {"ids", joinedIds(ids)}, {"msgSrcIds", joinedIds(msgSrcIds)}}, "2.0",
                     std::move(success), std::move(failure));
}

void VanyxMessageService::getMessageMaxTime(std::function<void(int32_t)> success, VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.msg.maxtime", Value(), "1.0",
      [success = std::move(success)](const Value& result) {
        // The result itself is read as the number, not a member of it. The block takes 32 bits, so
        // times up to 2147483647 fit.
        if (success) success(static_cast<int32_t>(vanyxsdk_toInt(result)));
      },
      std::move(failure));
}

void VanyxMessageService::getLatestMessageWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.msg.new", Value(), "1.0", std::move(success), std::move(failure));
}

}  // namespace vanyx
