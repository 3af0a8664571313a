// The relay's replay windows kept across restarts: their keys in the kept marks, what a start takes back
// from them, and the one reading of the older record (every window sealed whole after each accepted frame).
#include "mqtt/relay/qel_net_seq_helper.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/user_default.h"

namespace vanyx {

namespace {

constexpr std::string_view kQelNetOlderWindowsPurpose = "relay/replay-windows-v1";
// The client id the kept windows belong to: another registration's windows are not this one's.
constexpr std::string_view kQelNetClientKey = "c";
// The own numbers run 0 ... kMaxSeq: one turn of the unwrapped count.
constexpr uint64_t kQelNetNumbersPerTurn = static_cast<uint64_t>(VanyxQelNetSeqHelper::kMaxSeq) + 1;

uint64_t qelNetUnsigned(const Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() > 0) return static_cast<uint64_t>(v.get<int64_t>());
  return 0;
}

bool qelNetFlag(const Value& entry, const char* name) {
  return entry.is_object() && entry.value(name, Value(false)) == Value(true);
}

}  // namespace

std::string VanyxQelNetSeqHelper::senderKey(std::string_view from) {
  std::string key(1, 's');
  key.append(from);
  return key;
}

std::string VanyxQelNetSeqHelper::windowKey(std::string_view from, std::string_view session) {
  // The sender's length first: no sender and session pair reads as another.
  std::string key(1, 'w');
  key.append(std::to_string(from.size())).append(1, ':').append(from).append(session);
  return key;
}

uint64_t VanyxQelNetSeqHelper::keptPosition(const SenderWindow& window) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const auto highest = static_cast<uint64_t>(std::max<int64_t>(window.highest, 0));
  if (window.wraps > (kMax - highest) / kQelNetNumbersPerTurn) return kMax;
  return window.wraps * kQelNetNumbersPerTurn + highest;
}

void VanyxQelNetSeqHelper::keepSenderLocked(std::string_view from, const Sender& sender) {
  if (!marks_) return;
  marks_->setExtra(senderKey(from), Value{{"s", sender.sessioned}, {"o", sender.ordered}, {"d", sender.droppedOrder}});
}

void VanyxQelNetSeqHelper::keepNewWindowLocked(const SenderWindow& window) {
  if (!marks_) return;
  if (window.order != 0) marks_->setExtra(window.keptKey, Value(window.order));
  marks_->note(window.keptKey, keptPosition(window));
}

void VanyxQelNetSeqHelper::forgetKeptLocked(const std::string& key) {
  if (marks_) marks_->forget(key);
}

void VanyxQelNetSeqHelper::restoreKeptLocked(const Bytes& secret) {
  const Value client = marks_->keptExtra(kQelNetClientKey);
  if (client == Value(clientId_)) {
    restoreMarksLocked();
  } else if (!client.is_null()) {
    marks_->forgetAll();  // kept for another registration
  }
  const bool older = !secret.empty() && VanyxSDKUserDefault::vanyxsdk_getRecord(kOlderWindowsRecordKey).is_string();
  // An upgrade: the older record is read once, before any mark was kept, and goes once its windows are
  // durable as marks (a stop in between reads it again, or finds the marks and only removes it).
  if (older && client.is_null()) restoreOlderRecordLocked(secret);
  marks_->setExtra(kQelNetClientKey, Value(clientId_));
  if (older) {
    marks_->flush();
    VanyxSDKUserDefault::vanyxsdk_removeRecord(kOlderWindowsRecordKey);
  }
}

void VanyxQelNetSeqHelper::restoreMarksLocked() {
  std::map<std::string, Sender, std::less<>> kept;
  std::vector<std::pair<std::string, Value>> flags;
  for (const auto& key : marks_->keptKeys()) {
    if (key.size() > 1 && key[0] == 's') {
      flags.emplace_back(key.substr(1), marks_->keptExtra(key));
      continue;
    }
    const auto mark = marks_->keptMark(key);
    const size_t colon = key.find(':');
    size_t fromLength = 0;
    if (key.empty() || key[0] != 'w' || !mark || colon == std::string::npos ||
        std::from_chars(key.data() + 1, key.data() + colon, fromLength).ptr != key.data() + colon ||
        fromLength == 0 || fromLength > key.size() - colon - 1) {
      continue;
    }
    const std::string from = key.substr(colon + 1, fromLength);
    Sender& sender = kept[from];
    if (sender.sessions.size() >= kSessionsPerSender) {
      marks_->forget(key);
      continue;
    }
    SenderWindow window;
    window.wraps = *mark / kQelNetNumbersPerTurn;
    window.highest = window.refusedUpTo = static_cast<int64_t>(*mark % kQelNetNumbersPerTurn);
    window.order = qelNetUnsigned(marks_->keptExtra(key));
    window.keptKey = key;
    sender.sessions.emplace(key.substr(colon + 1 + fromLength), std::move(window));
  }
  for (const auto& [from, extra] : flags) {
    Sender& sender = kept[from];
    sender.sessioned = qelNetFlag(extra, "s");
    sender.ordered = qelNetFlag(extra, "o");
    sender.droppedOrder = qelNetUnsigned(extra.is_object() ? extra.value("d", Value()) : Value());
  }
  // A sender past the bound (a trace kept before) comes back as a trace.
  for (auto& [from, sender] : kept) {
    if (senders_.size() < kSendersKept) {
      senders_.emplace(from, std::move(sender));
    } else {
      forgetSenderLocked(from, sender);
    }
  }
}

// {"client", "senders": {from: {"s", "o", "d", "w": {session: [highest, order]}}}}, sealed.
void VanyxQelNetSeqHelper::restoreOlderRecordLocked(const Bytes& secret) {
  VanyxError error;
  const auto kept = vanyxsdk_readSealedRecord(kOlderWindowsRecordKey, secret, kQelNetOlderWindowsPurpose, &error);
  if (!kept) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "[qel] kept replay windows not read: {}", error.message);
    return;
  }
  if (!kept->is_object() || kept->value("client", Value()) != Value(clientId_)) return;
  const Value senders = kept->value("senders", Value());
  if (!senders.is_object()) return;
  for (const auto& [from, entry] : senders.items()) {
    if (from.empty() || !entry.is_object() || senders_.size() >= kSendersKept) continue;
    Sender sender;
    sender.sessioned = qelNetFlag(entry, "s");
    sender.ordered = qelNetFlag(entry, "o");
    sender.droppedOrder = qelNetUnsigned(entry.value("d", Value()));
    const Value windows = entry.value("w", Value());
    if (windows.is_object()) {
      for (const auto& [session, pair] : windows.items()) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer()) continue;
        if (sender.sessions.size() >= kSessionsPerSender) break;
        SenderWindow window;
        window.highest = window.refusedUpTo = std::max<int64_t>(pair[0].get<int64_t>(), 0);
        window.order = qelNetUnsigned(pair[1]);
        window.keptKey = windowKey(from, session);
        keepNewWindowLocked(window);
        sender.sessions.emplace(session, std::move(window));
      }
    }
    keepSenderLocked(from, sender);
    senders_.emplace(from, std::move(sender));
  }
}

}  // namespace vanyx
