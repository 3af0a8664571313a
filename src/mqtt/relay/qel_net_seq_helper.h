// VanyxQelNetSeqHelper: this phone's own relay sequence numbers and the replay check of every other
// sender's numbers.
//
// A phone numbers its messages afresh whenever it registers again (each start, each return from the
// background), so numbers alone cannot tell a restart from a replay of recorded frames. Each numbering
// carries a random session id inside the sealed body, which no one without the home's key can make: a new
// session is a restart and gets a window of its own, and no frame ever clears a window, so a frame carried
// out once stays refused whatever is replayed before it. Frames without a session (phones on an older
// version) keep the older rule: a full announcement starts their numbering again.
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
  // How many sessions of one sender keep their windows; the least recently heard one goes first (a phone
  // starts a session per registration, a few a day).
  static constexpr size_t kSessionsPerSender = 32;
  // The largest own number; the one after it is 0.
  static constexpr int64_t kMaxSeq = std::numeric_limits<int64_t>::max() - 1;

  explicit VanyxQelNetSeqHelper(std::string clientId);
  ~VanyxQelNetSeqHelper();

  const std::string& clientId() const { return clientId_; }
  // The random id of the own current numbering, new at construction and at each restartOwnNumbering.
  std::string ownSession() const;

  // The next own number: 2 for the first, then one more each time, 0 after kMaxSeq. One locked step, so
  // concurrent callers never share a number.
  int64_t getNextSeq();

  // True when `seq` is new for `from` (it is then recorded): above the sender's highest number, or within
  // the window below it and not seen yet. A repeated number, or one older than the window, is refused.
  // 0 restarts a sender's numbering only right after its numbers wrapped. An empty sender id or a negative number is refused.
  // `session` names the sender's numbering the number belongs to (empty: a sender that names none); each
  // session of a sender is checked against its own window.
  bool updateSeqFrom(std::string_view from, int64_t seq, std::string_view session = {});

  // Forgets the numbering of one sender's frames without a session (its next such number is accepted
  // whatever it is). The windows of its sessions are kept: nothing a frame says clears them.
  void resetFrom(std::string_view from);
  // Own numbering starts afresh at 2 under a new session; what was heard from others is kept.
  void restartOwnNumbering();
  // Forgets every sender and the own counter (a new relay registration under another client id).
  void reset();

  // Makes `seq` the last own number taken (tests of the wrap).
  void setOwnSeqForTesting(int64_t seq);

 private:
  struct SenderWindow {
    int64_t highest = 0;
    std::set<int64_t> seen;  // numbers within kReplayWindow of `highest`
    uint64_t lastHeard = 0;  // the helper's tick when a number of this window was last accepted
  };
  // sender -> session -> window
  using Sessions = std::map<std::string, SenderWindow, std::less<>>;

  // The window check of one numbering; records `seq` when it is new. Under lock_.
  static bool acceptInto(SenderWindow& window, int64_t seq);

  const std::string clientId_;
  mutable std::mutex lock_;
  int64_t ownSeq_ = 0;
  bool ownTaken_ = false;  // false until the first own number (or after reset)
  std::string ownSession_;
  uint64_t tick_ = 0;
  std::map<std::string, Sessions, std::less<>> senders_;
};

}  // namespace vanyx
