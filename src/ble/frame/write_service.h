// VanyxBLEWriteService: a serial queue of write requests that writes each payload, cut into sized
// sub-packets, straight to a characteristic (the history-data channel holds one). A firmware transfer stops,
// with the OTA-end notification, when its device disconnects.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/frame/ble_request.h"
#include "ble/frame/transmitter.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"

namespace vanyx {

class VanyxBLEWriteService : public std::enable_shared_from_this<VanyxBLEWriteService> {
 public:
  static std::shared_ptr<VanyxBLEWriteService> create();
  ~VanyxBLEWriteService();

  // Queues the request; requests are written one after the other on the service's queue. Requests of
  // another type than 2 are dropped unwritten. A sub-packet the link refuses is written again, nothing
  // overtaking it, once the link has room; a link that is gone ends the request (a firmware one with the
  // OTA-end notification).
  void addRequest(std::shared_ptr<VanyxBLERequest> request);

  // The write primitives of the packet layers, without logging. Each answers whether the link took the
  // write (false: no characteristic, the link down or its backlog full), which its caller passes on.
  [[nodiscard]] bool writeData(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                               double ifNeedTimeout);
  [[nodiscard]] bool writeDataWithoutResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                              const Bytes& data);
  [[nodiscard]] bool writeDataWithResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                           const Bytes& data, double timeout);

  // Sub-packets written so far.
  int64_t count() const { return count_.load(); }
  const std::string& queueName() const { return queueName_; }
  size_t pendingRequests() const;

 private:
  VanyxBLEWriteService();
  void startNextRequest();
  void finishRequest();
  void writeSubpackets();
  // Writes one sub-packet of the current request; false when the link refused it.
  bool writeSubpacket(const Bytes& packet);
  // The link refused `packet`: it goes again once the link has room, or the request ends with the link.
  void waitForRoom(Bytes packet, bool done);
  void linkGone();

  std::atomic<int64_t> count_{0};
  std::unique_ptr<VanyxSecTrsmitrContext> secWriteTrsmitrProc_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<VanyxBLERequest>> queueList_;
  std::string queueName_;
  std::shared_ptr<DispatchQueue> writeQueue_;
  std::shared_ptr<VanyxBLERequest> current_;  // the request being written; used on writeQueue_ only
  TimerHandle pause_;                          // the pause before the current request's next sub-packets
  std::optional<Bytes> refused_;  // the current request's sub-packet the link refused; on writeQueue_ only
  bool refusedIsLast_ = false;
};

}  // namespace vanyx
