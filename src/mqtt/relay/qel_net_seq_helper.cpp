#include "mqtt/relay/qel_net_seq_helper.h"

#include <algorithm>
#include <charconv>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"
#include "foundation/user_default.h"
#include "platform/system/keychain.h"

namespace vanyx {

namespace {

constexpr std::string_view kQelNetMarksPurpose = "relay/replay-marks-v1";

uint64_t qelNetStoredOrder() {
  const Value v = VanyxSDKUserDefault::vanyxsdk_getUserDefault(VanyxQelNetSeqHelper::kOwnOrderKey);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() > 0) return static_cast<uint64_t>(v.get<int64_t>());
  return 0;
}

}  // namespace

VanyxQelNetSeqHelper::VanyxQelNetSeqHelper(std::string clientId, bool keepWindows) : clientId_(std::move(clientId)) {
  std::lock_guard<std::mutex> guard(lock_);
  ownSession_ = newOwnSessionLocked();
  if (!keepWindows) return;
  // Without a keychain secret nothing is kept or read: the windows then last as long as the process.
  const Bytes secret = VanyxKeychain::shared()->secret(kWindowsSecretName);
  marks_ = std::make_unique<VanyxKeptMarks>(std::string(kMarksRecordKey), std::string(kQelNetMarksPurpose), secret,
                                            kKeptMarkStep);
  restoreKeptLocked(secret);
}

VanyxQelNetSeqHelper::~VanyxQelNetSeqHelper() {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] seq helper dealloc: {}", clientId_);
}

void VanyxQelNetSeqHelper::waitForKeptWindowsForTesting() {
  if (marks_) marks_->waitForWritesForTesting();
}

void VanyxQelNetSeqHelper::dropWithoutKeepingForTesting() {
  if (marks_) marks_->dropWithoutFlushForTesting();
}

std::string VanyxQelNetSeqHelper::ownSession() const {
  std::lock_guard<std::mutex> guard(lock_);
  return ownSession_;
}

std::optional<uint64_t> VanyxQelNetSeqHelper::sessionOrder(std::string_view session) {
  const size_t dash = session.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 19 || dash + 1 == session.size()) return std::nullopt;
  uint64_t order = 0;
  const auto [end, ec] = std::from_chars(session.data(), session.data() + dash, order);
  if (ec != std::errc() || end != session.data() + dash || order == 0) return std::nullopt;
  return order;
}

std::string VanyxQelNetSeqHelper::newOwnSessionLocked() {
  // The start time orders this phone's sessions for every receiver; a clock set back must not order a new
  // session below an old one, so the last order is kept and the next is always above it.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::wallNow().time_since_epoch());
  const uint64_t order = std::max<uint64_t>(qelNetStoredOrder() + 1, static_cast<uint64_t>(std::max<int64_t>(now.count(), 1)));
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(order), kOwnOrderKey);
  return std::to_string(order) + "-" + vanyxsdk_hexString(vanyxsdk_randomBytes(8));
}

int64_t VanyxQelNetSeqHelper::getNextSeq() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!ownTaken_) {
    ownTaken_ = true;
    ownSeq_ = 2;
  } else {
    ownSeq_ = ownSeq_ >= kMaxSeq ? 0 : ownSeq_ + 1;
  }
  return ownSeq_;
}

bool VanyxQelNetSeqHelper::updateSeqFrom(std::string_view from, int64_t seq, std::string_view session) {
  if (from.empty() || seq < 0) return false;
  std::lock_guard<std::mutex> guard(lock_);
  ++tick_;
  auto found = senders_.find(from);
  if (found == senders_.end()) {
    dropOldSendersLocked();
    found = senders_.emplace(std::string(from), returningSenderLocked(from)).first;
    found->second.lastHeard = tick_;
  }
  Sender& sender = found->second;
  const auto order = sessionOrder(session);
  if (session.empty() && sender.sessioned) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] {} names sessions: a frame naming none is refused", from);
    return false;
  }
  if (!session.empty() && !order && sender.ordered) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] {} orders its sessions: an unordered one is refused", from);
    return false;
  }
  auto it = sender.sessions.find(session);
  if (it != sender.sessions.end()) {
    SenderWindow& window = it->second;
    const int64_t before = window.highest;
    if (!acceptInto(window, seq)) return false;
    window.lastHeard = sender.lastHeard = tick_;
    // The frame path: one look-up in the marks, a write queued only when the kept mark is passed.
    if (marks_ && window.highest != before) marks_->note(window.keptKey, keptPosition(window));
    return true;
  }
  // A session not heard yet: the sender started again. Only the key's holders can name one.
  if (order && !makeRoomLocked(sender, *order)) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] {} session older than those kept, refused", from);
    return false;
  }
  if (!order && !makeRoomLocked(sender, 0)) return false;
  if (!session.empty() && !sender.sessioned) {
    sender.sessioned = true;
    if (sender.sessions.erase(std::string()) > 0) forgetKeptLocked(windowKey(from, {}));  // never used again
  }
  if (order) sender.ordered = true;
  SenderWindow window;
  window.highest = seq;
  window.seen = {seq};
  window.order = order.value_or(0);
  window.lastHeard = sender.lastHeard = tick_;
  window.keptKey = windowKey(from, session);
  keepNewWindowLocked(window);
  keepSenderLocked(from, sender);
  sender.sessions.emplace(std::string(session), std::move(window));
  return true;
}

bool VanyxQelNetSeqHelper::makeRoomLocked(Sender& sender, uint64_t order) {
  if (order != 0) {
    if (order <= sender.droppedOrder) return false;
    for (const auto& [id, window] : sender.sessions)
      if (window.order != 0 && order < window.order) return false;
  }
  while (sender.sessions.size() >= kSessionsPerSender) {
    // Unordered windows (the least recently heard first) go before ordered ones (the oldest first); a
    // dropped order stays behind as the bound below which nothing is taken again.
    auto victim = std::min_element(sender.sessions.begin(), sender.sessions.end(), [](const auto& a, const auto& b) {
      if ((a.second.order == 0) != (b.second.order == 0)) return a.second.order == 0;
      return a.second.order == 0 ? a.second.lastHeard < b.second.lastHeard : a.second.order < b.second.order;
    });
    sender.droppedOrder = std::max(sender.droppedOrder, victim->second.order);
    forgetKeptLocked(victim->second.keptKey);
    sender.sessions.erase(victim);
  }
  return true;
}

void VanyxQelNetSeqHelper::dropOldSendersLocked() {
  while (senders_.size() >= kSendersKept) {
    auto oldest = std::min_element(senders_.begin(), senders_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastHeard < b.second.lastHeard; });
    forgetSenderLocked(oldest->first, oldest->second);
    senders_.erase(oldest);
  }
}

void VanyxQelNetSeqHelper::forgetSenderLocked(const std::string& from, const Sender& sender) {
  ForgottenSender trace;
  trace.droppedOrder = sender.droppedOrder;
  trace.sessioned = sender.sessioned;
  trace.ordered = sender.ordered;
  // The newest session (the highest order, else the most recently heard) keeps its window as a floor; every
  // other session joins the dropped ones, whose highest order bounds what is taken again.
  auto newest = std::max_element(sender.sessions.begin(), sender.sessions.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second.order, a.second.lastHeard) < std::pair(b.second.order, b.second.lastHeard);
  });
  for (auto it = sender.sessions.begin(); it != sender.sessions.end(); ++it) {
    if (it == newest) continue;
    trace.droppedOrder = std::max(trace.droppedOrder, it->second.order);
    forgetKeptLocked(it->second.keptKey);
  }
  if (newest != sender.sessions.end()) {
    trace.hasWindow = true;
    trace.session = newest->first;
    trace.highest = newest->second.highest;
    trace.order = newest->second.order;
    trace.wraps = newest->second.wraps;
  }
  if (auto old = forgotten_.find(from); old != forgotten_.end()) {
    forgottenByAge_.erase(old->second.forgottenAt);
    forgotten_.erase(old);
  }
  while (forgotten_.size() >= kForgottenSendersKept) {
    // Past the bound the oldest trace goes, on disk too.
    auto oldest = forgotten_.find(forgottenByAge_.begin()->second);
    forgetKeptLocked(senderKey(oldest->first));
    if (oldest->second.hasWindow) forgetKeptLocked(windowKey(oldest->first, oldest->second.session));
    forgotten_.erase(oldest);
    forgottenByAge_.erase(forgottenByAge_.begin());
  }
  // The trace is kept as the sender is: its flags with the dropped order raised, its newest window's mark.
  Sender kept;
  kept.sessioned = trace.sessioned;
  kept.ordered = trace.ordered;
  kept.droppedOrder = trace.droppedOrder;
  keepSenderLocked(from, kept);
  trace.forgottenAt = ++forgetTick_;
  forgottenByAge_.emplace(trace.forgottenAt, from);
  forgotten_.emplace(from, std::move(trace));
}

VanyxQelNetSeqHelper::Sender VanyxQelNetSeqHelper::returningSenderLocked(std::string_view from) {
  Sender sender;
  auto it = forgotten_.find(from);
  if (it == forgotten_.end()) return sender;
  const ForgottenSender& trace = it->second;
  sender.droppedOrder = trace.droppedOrder;
  sender.sessioned = trace.sessioned;
  sender.ordered = trace.ordered;
  if (trace.hasWindow) {
    SenderWindow window;
    window.highest = trace.highest;
    window.refusedUpTo = trace.highest;
    window.order = trace.order;
    window.wraps = trace.wraps;
    window.lastHeard = tick_;
    window.keptKey = windowKey(from, trace.session);
    sender.sessions.emplace(trace.session, std::move(window));
  }
  forgottenByAge_.erase(trace.forgottenAt);
  forgotten_.erase(it);
  return sender;
}

bool VanyxQelNetSeqHelper::acceptInto(SenderWindow& window, int64_t seq) {
  // A sender that reached the end of its numbering starts again at 0.
  bool wrapped = seq == 0 && window.highest > kMaxSeq - kReplayWindow;
  if (wrapped || seq > window.highest) {
    if (wrapped) {
      window.seen.clear();
      window.refusedUpTo = -1;
      ++window.wraps;
    }
    window.highest = seq;
    window.seen.insert(seq);
    window.seen.erase(window.seen.begin(), window.seen.lower_bound(seq - kReplayWindow + 1));
    return true;
  }
  if (seq <= window.highest - kReplayWindow || seq <= window.refusedUpTo) return false;
  return window.seen.insert(seq).second;
}

void VanyxQelNetSeqHelper::resetFrom(std::string_view from) {
  if (from.empty()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] reset seq: {}", from);
  std::lock_guard<std::mutex> guard(lock_);
  if (auto trace = forgotten_.find(from); trace != forgotten_.end() && !trace->second.sessioned) {
    if (trace->second.hasWindow) forgetKeptLocked(windowKey(from, {}));
    trace->second.hasWindow = false;
  }
  auto it = senders_.find(from);
  if (it == senders_.end() || it->second.sessioned) return;
  if (it->second.sessions.erase(std::string()) > 0) forgetKeptLocked(windowKey(from, {}));
}

void VanyxQelNetSeqHelper::restartOwnNumbering() {
  std::lock_guard<std::mutex> guard(lock_);
  ownTaken_ = false;
  ownSeq_ = 0;
  ownSession_ = newOwnSessionLocked();
}

void VanyxQelNetSeqHelper::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  senders_.clear();
  forgotten_.clear();
  forgottenByAge_.clear();
  ownTaken_ = false;
  ownSeq_ = 0;
  ownSession_ = newOwnSessionLocked();
  if (marks_) {
    marks_->forgetAll();
    marks_->setExtra("c", Value(clientId_));
  }
}

void VanyxQelNetSeqHelper::setOwnSeqForTesting(int64_t seq) {
  std::lock_guard<std::mutex> guard(lock_);
  ownTaken_ = true;
  ownSeq_ = seq;
}

}  // namespace vanyx
