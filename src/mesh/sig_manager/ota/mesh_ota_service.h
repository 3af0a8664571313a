// VanyxMeshOTAService: sends a firmware image to one SIG mesh node over the plain update protocol, 16 image
// bytes per 20-byte packet, through a write block its caller supplies. It knows no Bluetooth object: the
// caller tells it when the link can take another write (the peripheral's ready-to-send event) and whether
// the link is still up.
//
// The sender is asynchronous: each packet is a step on the service's serial queue, paced by timers on the
// SDK clock (6 ms after every packet, 20 ms more after every 8th, 300 ms more after the second) and by the
// ready-to-send credit, which it waits for at most 60 ms. Nothing sleeps or blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"

namespace vanyx {

// Whether the host declares the "bluetooth-central" background mode: then the update services go on in the
// background and do not watch the app's transitions.
bool vanyxsdk_meshOTAHostKeepsBluetoothInBackground();

class VanyxMeshOTAService : public std::enable_shared_from_this<VanyxMeshOTAService> {
 public:
  using ConnectionCheck = std::function<bool()>;
  using WriteBlock = std::function<void(const Bytes& packet)>;
  using ProgressBlock = std::function<void(int64_t percent)>;
  using SuccessBlock = std::function<void(int64_t lastIndex)>;
  using FailureBlock = std::function<void(const VanyxError&)>;

  static constexpr Duration kReadyWait = std::chrono::milliseconds(60);
  static constexpr Duration kPacketPause = std::chrono::milliseconds(6);
  static constexpr Duration kEighthPacketPause = std::chrono::milliseconds(20);
  static constexpr Duration kSecondPacketPause = std::chrono::milliseconds(300);
  static constexpr Duration kEndWait = std::chrono::seconds(1);

  // Observes the app's background transitions unless the host declares "bluetooth-central".
  static std::shared_ptr<VanyxMeshOTAService> create();
  ~VanyxMeshOTAService();

  // Checks (each failing at once through `failure`, nothing kept): an empty image 1, no write block 2, no
  // connection test 3. Then starts the transfer and returns. Every packet goes to `write` on the service's
  // queue; `progress` and `success` (with the index of the last packet) run there too, `failure` on the main
  // queue; exactly one of them ends the transfer. A new call replaces a running transfer, whose outcome is
  // then never reported.
  void executeWithOTAData(const Bytes& image, ConnectionCheck localConnectionCheck, WriteBlock write,
                          ProgressBlock progress, SuccessBlock success, FailureBlock failure);
  // The link can take another write without response (the semaphore signal of the ready-to-send event).
  // Any thread.
  void signalReadyToWrite();
  // Builds one data packet and hands it to the write block, if one is set.
  void sendData(const Bytes& piece, uint32_t index);
  // Drops the blocks: the running transfer, if any, stops without an outcome.
  void otaInit();

  bool backgroudMode() const;
  void setBackgroudMode(bool v);
  int64_t offset() const;
  int64_t otaIndex() const;

 private:
  VanyxMeshOTAService();
  void step(uint64_t generation);
  void sendNext(uint64_t generation);
  void finish(uint64_t generation);
  void fail(uint64_t generation, int64_t code);

  const std::shared_ptr<DispatchQueue> queue_;
  ObserverToken enterBackground_;
  ObserverToken enterForeground_;

  mutable std::mutex mutex_;
  uint64_t generation_ = 0;  // one per transfer: steps of an older one stop
  bool backgroudMode_ = false;
  Bytes otaData_;
  ConnectionCheck localConnectionCheck_;
  WriteBlock writeDataCallback_;
  ProgressBlock progressHandler_;
  SuccessBlock otaSuccess_;
  FailureBlock otaFailure_;
  int64_t offset_ = 0;
  int64_t otaIndex_ = -1;
  uint64_t readyCredits_ = 1;  // the semaphore's count
  bool waitingForReady_ = false;
  TimerHandle timer_;  // the pause after a packet, or the bound of the wait for the ready credit
};

}  // namespace vanyx
