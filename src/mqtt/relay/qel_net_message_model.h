// VanyxQelNetMessageModel: one message of the phone relay network, as its JSON body carries it, plus the
// local completion callbacks of an outgoing request (never encoded).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

// Message kinds (the body's "protocol") and their type words.
inline constexpr int64_t kVanyxQelNetProtocolOnlineStatus = 1000;
inline constexpr int64_t kVanyxQelNetProtocolReportDps = 1001;
inline constexpr int64_t kVanyxQelNetProtocolNodeTimeout = 1002;
inline constexpr int64_t kVanyxQelNetProtocolHeartbeat = 1003;
inline constexpr int64_t kVanyxQelNetProtocolResponse = 1100;
inline constexpr int64_t kVanyxQelNetProtocolReSync = 1101;
inline constexpr int64_t kVanyxQelNetProtocolSendDps = 1102;

inline constexpr std::string_view kVanyxQelNetTypeClearAndAdd = "clear_and_add";
inline constexpr std::string_view kVanyxQelNetTypeAdd = "add";
inline constexpr std::string_view kVanyxQelNetTypeClear = "clear";
inline constexpr std::string_view kVanyxQelNetTypeReportDps = "report_dps";
inline constexpr std::string_view kVanyxQelNetTypeNodeTimeout = "node_timeout";
inline constexpr std::string_view kVanyxQelNetTypeHeartbeat = "heartbeat";
inline constexpr std::string_view kVanyxQelNetTypeResponse = "response";
inline constexpr std::string_view kVanyxQelNetTypeReSync = "re_sync";
inline constexpr std::string_view kVanyxQelNetTypeSendDps = "send_dps";

// The target that addresses every phone of the relay network.
inline constexpr std::string_view kVanyxQelNetTargetAll = "all";

struct VanyxQelNetMessageModel {
  int64_t protocol = 0;
  std::optional<std::string> type;
  std::optional<std::string> from;    // client id of the sending phone
  std::optional<std::string> target;  // client id of the receiving phone, or "all"
  int64_t seq = 0;                    // the sender's sequence number
  // The random id of the numbering `seq` belongs to (new at each start of it); none from phones on an
  // older version, which ignore it in what they receive.
  std::optional<std::string> session;
  int64_t v = 0;                      // body version; 1 for every message built here
  std::optional<Value> data;          // array of device entries or DP items
  std::optional<Value> ext;           // extra fields of the kind

  // Completion of an outgoing request; each runs at most once and never both (the relay channel's duty).
  VanyxSuccessHandler successBlock;
  VanyxFailureError failureErrorBlock;
};

}  // namespace vanyx
