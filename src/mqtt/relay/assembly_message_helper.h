// VanyxAssemblyMessageHelper: builds every relay message this phone sends. Each message is stamped with
// this phone's client id as "from", body version 1 and a new own sequence number, responses and
// heartbeats included, and the session id of the current numbering.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mqtt/relay/qel_net_message_model.h"
#include "mqtt/relay/qel_net_seq_helper.h"

namespace vanyx {

using VanyxQelNetMessagePtr = std::shared_ptr<VanyxQelNetMessageModel>;

class VanyxAssemblyMessageHelper {
 public:
  // `keepWindows`: the senders' replay windows are kept across restarts (see VanyxQelNetSeqHelper).
  explicit VanyxAssemblyMessageHelper(std::string clientId, bool keepWindows = false);

  const std::string& clientId() const { return clientId_; }
  // Own numbering and the senders' replay records.
  VanyxQelNetSeqHelper& seqHelper() { return *seqHelper_; }
  // Own numbering starts afresh at 2 under a new session id; what was heard from other phones is kept (a
  // record forgotten here would let a recorded frame be carried out again).
  void resetSeq();

  // 1000 online status ("clear_and_add", "add" or "clear") with {"need_rsp": needRsp}.
  VanyxQelNetMessagePtr buildMoblieOnlineStatusWithType(std::string_view type, const Value& data, bool needRsp,
                                                        std::string_view target = kVanyxQelNetTargetAll);
  // 1001 "report_dps" to all.
  VanyxQelNetMessagePtr buildReportWithDps(const Value& dps);
  // 1002 "node_timeout" to all, naming the silent phone in ext "node_id".
  VanyxQelNetMessagePtr buildTimeoutMessageWithTarget(std::string_view nodeId);
  // 1003 "heartbeat" to all, without data or ext.
  VanyxQelNetMessagePtr buildMasterHeartBeart();
  // 1100 "response" to `target`, echoing the request's "from" and "seq", with "result" `result`
  // (0 for success).
  VanyxQelNetMessagePtr buildResponseWithMsg(const VanyxQelNetMessageModel& request, std::string_view target,
                                             int64_t result = 0);
  // 1101 "re_sync" to `target` with the direct-device entries.
  VanyxQelNetMessagePtr buildSyncOnlineWithDeviceInfo(const Value& deviceInfo, std::string_view target);
  // 1102 "send_dps" to one phone with the DP items.
  VanyxQelNetMessagePtr buildPublishMsgWithDps(const Value& dps, std::string_view target);

 private:
  VanyxQelNetMessagePtr stamp(int64_t protocol, std::string_view type, std::string_view target);

  const std::string clientId_;
  std::unique_ptr<VanyxQelNetSeqHelper> seqHelper_;
};

}  // namespace vanyx
