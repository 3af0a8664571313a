// VanyxQelNetSeqHelper: this phone's own relay sequence numbers and the replay check of every other
// sender's numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vanyx {

class VanyxQelNetSeqHelper {
 public:
  // How many numbers below a sender's highest one are still remembered; anything older is refused.
  static constexpr int64_t kReplayWindow = 128;
  // The largest own number; the one after it is 0.
  static constexpr int64_t kMaxSeq = std::numeric_limits<int64_t>::max() - 1;

  explicit VanyxQelNetSeqHelper(std::string clientId);
  ~VanyxQelNetSeqHelper();

  const std::string& clientId() const { return clientId_; }

  // The next own number: 2 for the first, then one more each time, 0 after kMaxSeq. One locked step, so
  // concurrent callers never share a number.
  int64_t getNextSeq();

  // True when `seq` is new for `from` (it is then recorded): above the sender's highest number, or within
  // the window below it and not seen yet. A repeated number, or one older than the window, is refused.
  // 0 restarts a sender's numbering only right after its numbers wrapped. An empty sender id or a negative number is refused.
  bool updateSeqFrom(std::string_view from, int64_t seq);

  // Forgets one sender (its next number is accepted whatever it is).
  void resetFrom(std::string_view from);
  // Forgets every sender and the own counter.
  void reset();

  // Makes `seq` the last own number taken (tests of the wrap).
  void setOwnSeqForTesting(int64_t seq);

 private:
  struct SenderWindow {
    int64_t highest = 0;
    std::set<int64_t> seen;  // numbers within kReplayWindow of `highest`
  };

  const std::string clientId_;
  std::mutex lock_;
  int64_t ownSeq_ = 0;
  bool ownTaken_ = false;  // false until the first own number (or after reset)
  std::map<std::string, SenderWindow, std::less<>> senders_;
};

}  // namespace vanyx
