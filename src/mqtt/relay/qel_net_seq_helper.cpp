#include "mqtt/relay/qel_net_seq_helper.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

VanyxQelNetSeqHelper::VanyxQelNetSeqHelper(std::string clientId) : clientId_(std::move(clientId)) {}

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

bool VanyxQelNetSeqHelper::updateSeqFrom(std::string_view from, int64_t seq) {
  if (from.empty() || seq < 0) return false;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = senders_.find(from);
  if (it == senders_.end()) {
    senders_.emplace(std::string(from), SenderWindow{seq, {seq}});
    return true;
  }
  SenderWindow& window = it->second;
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
  if (it != senders_.end()) senders_.erase(it);
}

void VanyxQelNetSeqHelper::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  senders_.clear();
  ownTaken_ = false;
  ownSeq_ = 0;
}

void VanyxQelNetSeqHelper::setOwnSeqForTesting(int64_t seq) {
  std::lock_guard<std::mutex> guard(lock_);
  ownTaken_ = true;
  ownSeq_ = seq;
}

}  // namespace vanyx
