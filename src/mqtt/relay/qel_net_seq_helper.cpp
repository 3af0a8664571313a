#include "mqtt/relay/qel_net_seq_helper.h"

#include <algorithm>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"

namespace vanyx {

namespace {

std::string newQelNetSession() { return vanyxsdk_hexString(vanyxsdk_randomBytes(8)); }

}  // namespace

VanyxQelNetSeqHelper::VanyxQelNetSeqHelper(std::string clientId)
    : clientId_(std::move(clientId)), ownSession_(newQelNetSession()) {}

std::string VanyxQelNetSeqHelper::ownSession() const {
  std::lock_guard<std::mutex> guard(lock_);
  return ownSession_;
}

VanyxQelNetSeqHelper::~VanyxQelNetSeqHelper() {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] seq helper dealloc: {}", clientId_);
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
  auto sender = senders_.find(from);
  if (sender == senders_.end()) sender = senders_.emplace(std::string(from), Sessions{}).first;
  Sessions& sessions = sender->second;
  auto it = sessions.find(session);
  if (it == sessions.end()) {
    // A session not heard yet: the sender started again. Only the key's holders can name one.
    if (sessions.size() >= kSessionsPerSender) {
      auto oldest = std::min_element(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        return a.second.lastHeard < b.second.lastHeard;
      });
      sessions.erase(oldest);
    }
    sessions.emplace(std::string(session), SenderWindow{seq, {seq}, tick_});
    return true;
  }
  SenderWindow& window = it->second;
  const bool accepted = acceptInto(window, seq);
  if (accepted) window.lastHeard = tick_;
  return accepted;
}

bool VanyxQelNetSeqHelper::acceptInto(SenderWindow& window, int64_t seq) {
  // A sender that reached the end of its numbering starts again at 0.
  bool wrapped = seq == 0 && window.highest > kMaxSeq - kReplayWindow;
  if (wrapped || seq > window.highest) {
    if (wrapped) window.seen.clear();
    window.highest = seq;
    window.seen.insert(seq);
    window.seen.erase(window.seen.begin(), window.seen.lower_bound(seq - kReplayWindow + 1));
    return true;
  }
  if (seq <= window.highest - kReplayWindow) return false;
  return window.seen.insert(seq).second;
}

void VanyxQelNetSeqHelper::resetFrom(std::string_view from) {
  if (from.empty()) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] reset seq: {}", from);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = senders_.find(from);
  if (it == senders_.end()) return;
  auto sessionless = it->second.find(std::string_view());
  if (sessionless != it->second.end()) it->second.erase(sessionless);
}

void VanyxQelNetSeqHelper::restartOwnNumbering() {
  std::lock_guard<std::mutex> guard(lock_);
  ownTaken_ = false;
  ownSeq_ = 0;
  ownSession_ = newQelNetSession();
}

void VanyxQelNetSeqHelper::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  senders_.clear();
  ownTaken_ = false;
  ownSeq_ = 0;
  ownSession_ = newQelNetSession();
}

void VanyxQelNetSeqHelper::setOwnSeqForTesting(int64_t seq) {
  std::lock_guard<std::mutex> guard(lock_);
  ownTaken_ = true;
  ownSeq_ = seq;
}

}  // namespace vanyx
