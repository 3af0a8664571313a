// VanyxBLELinkWriteBacklog: the writes without response that wait for room on their link. The platform drops
// a write without response that comes while the link's buffer is full, so a burst faster than the device
// takes it would lose its tail. Such a write, and every later one on the same link while any waits, joins
// the link's backlog instead; nothing waits on a thread, so any number of full links costs no thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {

// How long a write without response waits for room on the link: as long as a write with response waits for
// its answer. The link's buffer empties as the device takes the writes, in real time.
inline constexpr auto kBLEWriteRoomLimit = std::chrono::seconds(5);

class VanyxBLELinkWriteBacklog {
 public:
  static VanyxBLELinkWriteBacklog& shared();

  // Hands the write to the platform now when the link has room and nothing waits on it; otherwise it waits
  // behind the earlier ones. Once first in line, a write waits at most kBLEWriteRoomLimit (SDK clock) for
  // room, as a writer waited for each of its writes; then it goes to the platform as it is, which drops it
  // if the link is still full, and the next one waits afresh.
  void write(const std::shared_ptr<BlePeripheral>& peripheral, const std::shared_ptr<BleCharacteristic>& characteristic,
             const Bytes& data);
  // The platform reports room on the link: what waits goes out, oldest first, while the room lasts.
  void roomOn(const std::shared_ptr<BlePeripheral>& peripheral);
  // The link dropped: what waits on it is dropped too, never sent on a later link.
  void linkDropped(const std::shared_ptr<BlePeripheral>& peripheral);

  // For tests: the writes waiting on `peripheral`'s link, and the links with any.
  size_t waitingOn(const std::shared_ptr<BlePeripheral>& peripheral) const;
  size_t linksWaiting() const;

 private:
  struct Waiting {
    std::shared_ptr<BleCharacteristic> characteristic;
    Bytes data;
  };
  struct Link {
    std::shared_ptr<BlePeripheral> peripheral;  // kept while writes wait, so its address names no other link
    std::deque<Waiting> writes;
    MonoTime frontDeadline;  // when the first write in line has waited the limit
    TimerHandle limit;       // armed for frontDeadline
  };
  using Links = std::unordered_map<const BlePeripheral*, Link>;

  VanyxBLELinkWriteBacklog();
  // Sends from the front while the link has room; drops everything when the link is gone. Forgets the link
  // once nothing waits; otherwise keeps a timer armed for the first write's deadline.
  void sendWhileRoomLocked(Links::iterator link);
  void limitReached(const BlePeripheral* key);

  mutable std::mutex mutex_;  // guards links_; held while writes go to the platform, which keeps their order
  Links links_;
  const std::shared_ptr<DispatchQueue> queue_;  // runs the limit timers
};

}  // namespace vanyx
