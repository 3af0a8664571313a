// VanyxQelNetSeqHelper: this phone's own relay sequence numbers and the replay check of every other
// sender's numbers.
//
// A phone numbers its messages afresh whenever it registers again (each start, each return from the
// background), so numbers alone cannot tell a restart from a replay of recorded frames. Each numbering
// carries a session id inside the sealed body, which no one without the home's key can make: a new session
// is a restart and gets a window of its own, and no frame ever clears a window. Sessions are ordered: the id
// is "<order>-<random hex>", the order a number the sender only ever raises (the start time in
// milliseconds, or one above its last order when its clock went back), so a new session must be newer than
// every session kept and than every one dropped: an older one is a recording, refused rather than taken as
// a restart. A sender once heard
// naming a session is refused when it names none, and once heard with an ordered session when it names an
// unordered one: only a recording can speak for it the older way. Frames without a session (phones on an
// older version) keep the older rule: a full announcement starts their numbering again.
//
// The windows can be kept across restarts of this phone (VanyxKeptMarks: sealed, in a log of the marks that
// changed, written ahead of need rather than once per frame): a window comes back as its kept mark, at or
// below which every number is refused. A clean stop keeps each window's exact highest number; after a crash at most
// kKeptMarkStep genuine numbers above the last one accepted are refused once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/kept_marks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxQelNetSeqHelper {
 public:
  // How many numbers below a sender's highest one are still remembered; anything older is refused.
  static constexpr int64_t kReplayWindow = 128;
  // How many sessions of one sender keep their windows (a phone starts a session per registration, a few a
  // day). The oldest goes first, and no session at or below it is taken again; unordered sessions (of the
  // version before orders) go before ordered ones, the least recently heard first.
  static constexpr size_t kSessionsPerSender = 32;
  // How many senders keep their windows; the least recently heard goes first, leaving its trace behind.
  static constexpr size_t kSendersKept = 64;
  // How many senders that left the windows keep their trace: the highest order of every session but their
  // newest, that newest session's window as its highest number, and whether they named (ordered) sessions.
  // A returning sender gets that back, so its old sessions stay refused and its current one goes on. A home
  // has a few phones, each a sender: 4,096 traces (some 100 bytes each) outlast any real turnover; past
  // them the least recently forgotten trace goes.
  static constexpr size_t kForgottenSendersKept = 4096;
  // The largest own number; the one after it is 0.
  static constexpr int64_t kMaxSeq = std::numeric_limits<int64_t>::max() - 1;
  // Where the windows are kept, and the keychain secret that seals them.
  static constexpr std::string_view kMarksRecordKey = "qelNetReplayMarks";
  static constexpr std::string_view kWindowsSecretName = "qelNetReplayKey";
  // How far above a window's highest number its kept mark is written: one write per 32 frames of a session
  // at most, and at most 32 genuine numbers refused once after a crash (a relayed state then waits for the
  // sender's next change). Relayed frames come a few a minute per phone.
  static constexpr uint64_t kKeptMarkStep = 32;
  // Where the windows were kept before: every window sealed whole after each accepted frame. Read once,
  // when no marks are kept yet, then taken over into the marks and removed.
  static constexpr std::string_view kOlderWindowsRecordKey = "qelNetReplayWindows";
  // The settings key of the last own session order.
  static constexpr std::string_view kOwnOrderKey = "qelNetSessionOrder";

  // `keepWindows`: load the windows kept for `clientId` and keep them across restarts.
  explicit VanyxQelNetSeqHelper(std::string clientId, bool keepWindows = false);
  // Keeps every window's exact highest number (a clean stop).
  ~VanyxQelNetSeqHelper();

  const std::string& clientId() const { return clientId_; }
  // The id of the own current numbering, new at construction and at each restartOwnNumbering.
  std::string ownSession() const;
  // The order of an ordered session id, none for any other text.
  static std::optional<uint64_t> sessionOrder(std::string_view session);

  // The next own number: 2 for the first, then one more each time, 0 after kMaxSeq. One locked step, so
  // concurrent callers never share a number.
  int64_t getNextSeq();

  // True when `seq` is new for `from` (it is then recorded): above the sender's highest number, or within
  // the window below it and not seen yet. A repeated number, or one older than the window, is refused.
  // 0 restarts a sender's numbering only right after its numbers wrapped. An empty sender id or a negative
  // number is refused. `session` names the sender's numbering the number belongs to (empty: a sender that
  // names none); each session of a sender is checked against its own window, and a new session must not be
  // older than the sender's kept ones (see above).
  bool updateSeqFrom(std::string_view from, int64_t seq, std::string_view session = {});

  // Forgets the numbering of one sender's frames without a session (its next such number is accepted
  // whatever it is), unless the sender was heard naming sessions. The windows of its sessions are kept:
  // nothing a frame says clears them.
  void resetFrom(std::string_view from);
  // Own numbering starts afresh at 2 under a new session; what was heard from others is kept.
  void restartOwnNumbering();
  // Forgets every sender and the own counter (a new relay registration under another client id).
  void reset();

  // Makes `seq` the last own number taken (tests of the wrap).
  void setOwnSeqForTesting(int64_t seq);
  // Every write of the kept windows queued so far is durable.
  void waitForKeptWindowsForTesting();
  // What a crash leaves: the kept windows as written so far, nothing written at destruction.
  void dropWithoutKeepingForTesting();

 private:
  struct SenderWindow {
    int64_t highest = 0;
    int64_t refusedUpTo = -1;  // a window kept across a restart: every number at or below it is refused
    std::set<int64_t> seen;    // numbers within kReplayWindow of `highest`
    uint64_t order = 0;        // the session's order; 0 for an unordered session or none
    uint64_t lastHeard = 0;    // the helper's tick when a number of this window was last accepted
    uint64_t wraps = 0;        // how often the sender's numbers wrapped: the kept mark is on the unwrapped count
    std::string keptKey;       // the window's key in the kept marks
  };
  using Sessions = std::map<std::string, SenderWindow, std::less<>>;
  struct Sender {
    Sessions sessions;          // session -> window ("" for frames naming none)
    bool sessioned = false;     // heard naming a session
    bool ordered = false;       // heard naming an ordered session
    uint64_t droppedOrder = 0;  // the highest order of a session dropped: none at or below it is taken
    uint64_t lastHeard = 0;
  };

  // The window check of one numbering; records `seq` when it is new. Under lock_.
  static bool acceptInto(SenderWindow& window, int64_t seq);
  // Room for one more session of `sender`, dropping the oldest; false (nothing dropped) when the new one, of
  // `order` (0: unordered), is older than one kept or dropped.
  bool makeRoomLocked(Sender& sender, uint64_t order);
  // What stays of a sender once its windows are dropped (see kForgottenSendersKept).
  struct ForgottenSender {
    uint64_t droppedOrder = 0;  // the highest order of its sessions but the newest, and of those dropped
    bool hasWindow = false;     // it had a session (or numbers without one) still open
    std::string session;        // its newest session ("" for frames naming none)
    int64_t highest = 0;        // that session's highest number
    uint64_t order = 0;         // that session's order
    uint64_t wraps = 0;         // how often its numbers wrapped
    bool sessioned = false;
    bool ordered = false;
    uint64_t forgottenAt = 0;   // forgetTick_ when it was forgotten: one a sender
  };

  // Room for one more sender: the least recently heard ones go, their traces kept.
  void dropOldSendersLocked();
  void forgetSenderLocked(const std::string& from, const Sender& sender);
  // The sender's windows as they were when it was forgotten, or a new sender.
  Sender returningSenderLocked(std::string_view from);
  std::string newOwnSessionLocked();

  // ---- kept windows (qel_net_seq_helper_kept.cpp) ----
  // Keys: "c" (the client id the windows belong to), "s<from>" (a sender's flags and dropped order),
  // "w<length of from>:<from><session>" (a window's mark, its order as the extra value).
  static std::string senderKey(std::string_view from);
  static std::string windowKey(std::string_view from, std::string_view session);
  // The window's highest number on the unwrapped count, which the kept mark follows.
  static uint64_t keptPosition(const SenderWindow& window);
  // The windows kept before this start: from the marks, or once from the older record.
  void restoreKeptLocked(const Bytes& secret);
  void restoreOlderRecordLocked(const Bytes& secret);
  void restoreMarksLocked();
  // A sender's flags and dropped order, kept (they change once a session at most).
  void keepSenderLocked(std::string_view from, const Sender& sender);
  void keepNewWindowLocked(const SenderWindow& window);
  void forgetKeptLocked(const std::string& key);

  const std::string clientId_;
  mutable std::mutex lock_;
  std::unique_ptr<VanyxKeptMarks> marks_;  // null: the windows last as long as the process
  int64_t ownSeq_ = 0;
  bool ownTaken_ = false;  // false until the first own number (or after reset)
  std::string ownSession_;
  uint64_t tick_ = 0;
  std::map<std::string, Sender, std::less<>> senders_;
  std::map<std::string, ForgottenSender, std::less<>> forgotten_;
  std::map<uint64_t, std::string> forgottenByAge_;  // forgottenAt -> sender, the oldest first
  uint64_t forgetTick_ = 0;
};

}  // namespace vanyx
