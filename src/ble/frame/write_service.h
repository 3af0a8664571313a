// VanyxBLEWriteService: a serial queue of write requests that writes each payload, cut into sized
// sub-packets, straight to a characteristic (the history-data channel holds one). A firmware transfer stops,
// with the OTA-end notification, when its device disconnects.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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
  // another type than 2 are dropped unwritten.
  void addRequest(std::shared_ptr<VanyxBLERequest> request);

  // The write primitives of the packet layers, without logging.
  void writeData(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                 double ifNeedTimeout);
  void writeDataWithoutResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data);
  void writeDataWithResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                             double timeout);

  // Sub-packets written so far.
  int64_t count() const { return count_.load(); }
  const std::string& queueName() const { return queueName_; }
  size_t pendingRequests() const;

 private:
  VanyxBLEWriteService();
  void startNextRequest();
  void finishRequest();
  void writeSubpackets();

  std::atomic<int64_t> count_{0};
  std::unique_ptr<VanyxSecTrsmitrContext> secWriteTrsmitrProc_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<VanyxBLERequest>> queueList_;
  std::string queueName_;
  std::shared_ptr<DispatchQueue> writeQueue_;
  std::shared_ptr<VanyxBLERequest> current_;  // the request being written; used on writeQueue_ only
  TimerHandle pause_;                          // the pause before the current request's next sub-packets
};

}  // namespace vanyx
