// VanyxBLELinkWriteBacklog: the writes that wait on their link. The platform drops a write without response
// that comes while the link's buffer is full, so a burst faster than the device takes it would lose its
// tail. Such a write, and every later one on the same link while any waits (with response too, so that the
// device sees the writes in the order they were asked), joins the link's backlog instead; nothing waits on a
// thread, so any number of full links costs no thread. A link's backlog holds at most kBLEWriteBacklogLimit
// writes: a peer that keeps its link full can not make the SDK hold everything written to it. A writer it
// refuses asks whenRoom() to hear when the link takes writes again, and writes again then. Thread-safe:
// writes, room reports and link drops may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ble/platform/pending_callbacks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/executor.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {

// How long a write without response waits for room on the link: as long as a write with response waits for
// its answer. The link's buffer empties as the device takes the writes, in real time.
inline constexpr auto kBLEWriteRoomLimit = std::chrono::seconds(5);
// The writes a link's backlog holds. Far more than any burst the SDK writes at once (a firmware packet in
// sub-packets of the smallest MTU), so only a link that stopped taking writes reaches it.
inline constexpr size_t kBLEWriteBacklogLimit = 256;

// What a write that never reaches the platform hears: its link is gone (the error a write on a link that is
// not connected gets at once), or the link's backlog is full.
VanyxError vanyxBLEWriteNotConnectedError();
VanyxError vanyxBLEWriteBacklogFullError();

class VanyxBLELinkWriteBacklog {
 public:
  using WriteAnswer = std::function<void(const std::optional<VanyxError>& error)>;
  using WriteAnswers = PendingCallbacks<WriteAnswer>;
  // A write with response: the caller's callback, and the characteristic's callbacks waiting for the
  // platform's answers, which it joins as the write goes to the platform (answers come in request order).
  struct ResponseWrite {
    WriteAnswer completion;
    std::shared_ptr<WriteAnswers> answers;
  };

  static VanyxBLELinkWriteBacklog& shared();

  // A write without response (no `response`) goes to the platform now when the link has room and nothing
  // waits on it, a write with response when nothing waits; otherwise it waits behind the earlier ones. Once
  // first in line, a write without response waits at most kBLEWriteRoomLimit (SDK clock) for room, as a
  // writer waited for each of its writes; then it goes to the platform as it is, which drops it if the link
  // is still full, and the next one waits afresh. A write with response goes as soon as it is first.
  // Answers false, sending and keeping nothing, when kBLEWriteBacklogLimit writes already wait on the link;
  // the caller tells its own caller (a write with response's completion is not called here), or waits for
  // room with whenRoom() and writes again.
  [[nodiscard]] bool write(const std::shared_ptr<BlePeripheral>& peripheral, const std::shared_ptr<BleCharacteristic>& characteristic,
             const Bytes& data, std::optional<ResponseWrite> response = std::nullopt);
  // `ready` runs once, on `queue`: with no error as soon as a write on `peripheral`'s link would be taken
  // (at once when it would be now), or with vanyxBLEWriteNotConnectedError() when the link is not connected
  // or drops first. A waiter hears within kBLEWriteRoomLimit at the latest, since the first write in line
  // leaves by then. Writers that wait on one link all hear the same room, so one may find it taken again.
  void whenRoom(const std::shared_ptr<BlePeripheral>& peripheral, std::shared_ptr<Executor> queue,
                WriteAnswer ready);
  // The platform reports room on the link: what waits goes out, oldest first, while the room lasts.
  void roomOn(const std::shared_ptr<BlePeripheral>& peripheral);
  // The link dropped: what waits on it is dropped too, never sent on a later link; a write with response
  // among it hears vanyxBLEWriteNotConnectedError().
  void linkDropped(const std::shared_ptr<BlePeripheral>& peripheral);

  // For tests: the writes waiting on `peripheral`'s link, and the links with any.
  size_t waitingOn(const std::shared_ptr<BlePeripheral>& peripheral) const;
  size_t linksWaiting() const;

 private:
  struct Waiting {
    std::shared_ptr<BleCharacteristic> characteristic;
    Bytes data;
    std::optional<ResponseWrite> response;
  };
  struct RoomWaiter {
    std::shared_ptr<Executor> queue;
    WriteAnswer ready;
  };
  struct Link {
    std::shared_ptr<BlePeripheral> peripheral;  // kept while writes wait, so its address names no other link
    std::deque<Waiting> writes;
    std::vector<RoomWaiter> roomWaiters;  // writers refused at the bound, told once a write left
    MonoTime frontDeadline;  // when the first write in line has waited the limit
    TimerHandle limit;       // armed for frontDeadline
    bool refusing = false;   // a write was refused since one last left: the refusal is logged once
  };
  using Links = std::unordered_map<const BlePeripheral*, Link>;
  // What to tell once the lock is released: completions of writes with response that went nowhere, writers
  // waiting for room that may write again (`roomGone`: the link dropped instead).
  struct Unsent {
    std::vector<WriteAnswer> completions;
    std::vector<RoomWaiter> room;
    std::vector<RoomWaiter> roomGone;
  };

  VanyxBLELinkWriteBacklog();
  // Sends from the front while it may go; drops everything when the link is gone. Forgets the link once
  // nothing waits; otherwise keeps a timer armed for the first write's deadline.
  void sendWhileRoomLocked(Links::iterator link, Unsent& unsent);
  void dropLocked(Links::iterator link, Unsent& unsent);
  // A write left the link's backlog: there is a place again for those it refused.
  static void roomMadeLocked(Link& link, Unsent& unsent);
  void limitReached(const BlePeripheral* key);
  // Hands one write to the platform; a write with response's callback joins its characteristic's first.
  static void sendLocked(BlePeripheral& peripheral, const std::shared_ptr<BleCharacteristic>& characteristic,
                         const Bytes& data, std::optional<ResponseWrite>& response);
  static void tellUnsent(Unsent& unsent);

  mutable std::mutex mutex_;  // guards links_; held while writes go to the platform, which keeps their order
  Links links_;
  const std::shared_ptr<DispatchQueue> queue_;  // runs the limit timers
};

}  // namespace vanyx
