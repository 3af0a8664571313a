#include "mqtt/relay/assembly_message_helper.h"

namespace vanyx {

VanyxAssemblyMessageHelper::VanyxAssemblyMessageHelper(std::string clientId, bool keepWindows)
    : clientId_(std::move(clientId)), seqHelper_(std::make_unique<VanyxQelNetSeqHelper>(clientId_, keepWindows)) {}

void VanyxAssemblyMessageHelper::resetSeq() { seqHelper_->restartOwnNumbering(); }

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::stamp(int64_t protocol, std::string_view type,
                                                        std::string_view target) {
  auto message = std::make_shared<VanyxQelNetMessageModel>();
  message->type = std::string(type);
  message->protocol = protocol;
  message->seq = seqHelper_->getNextSeq();
  message->session = seqHelper_->ownSession();
  message->target = std::string(target);
  message->from = clientId_;
  message->v = 1;
  return message;
}

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::buildMoblieOnlineStatusWithType(std::string_view type,
                                                                                 const Value& data, bool needRsp,
                                                                                 std::string_view target) {
  auto message = stamp(kVanyxQelNetProtocolOnlineStatus, type, target);
  message->data = data.is_array() ? data : Value::array();
  message->ext = Value{{"need_rsp", needRsp}};
  return message;
}

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::buildReportWithDps(const Value& dps) {
  auto message = stamp(kVanyxQelNetProtocolReportDps, kVanyxQelNetTypeReportDps, kVanyxQelNetTargetAll);
  message->data = dps;
  return message;
}

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::buildTimeoutMessageWithTarget(std::string_view nodeId) {
  auto message = stamp(kVanyxQelNetProtocolNodeTimeout, kVanyxQelNetTypeNodeTimeout, kVanyxQelNetTargetAll);
  message->ext = Value{{"node_id", std::string(nodeId)}};
  return message;
}

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::buildMasterHeartBeart() {
  return stamp(kVanyxQelNetProtocolHeartbeat, kVanyxQelNetTypeHeartbeat, kVanyxQelNetTargetAll);
}

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::buildResponseWithMsg(const VanyxQelNetMessageModel& request,
                                                                      std::string_view target, int64_t result) {
  auto message = stamp(kVanyxQelNetProtocolResponse, kVanyxQelNetTypeResponse, target);
  message->ext = Value{{"from", request.from.value_or("")}, {"seq", request.seq}, {"result", result}};
  return message;
}

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::buildSyncOnlineWithDeviceInfo(const Value& deviceInfo,
                                                                               std::string_view target) {
  auto message = stamp(kVanyxQelNetProtocolReSync, kVanyxQelNetTypeReSync, target);
  message->data = deviceInfo;
  return message;
}

VanyxQelNetMessagePtr VanyxAssemblyMessageHelper::buildPublishMsgWithDps(const Value& dps, std::string_view target) {
  auto message = stamp(kVanyxQelNetProtocolSendDps, kVanyxQelNetTypeSendDps, target);
  message->data = dps;
  return message;
}

}  // namespace vanyx
