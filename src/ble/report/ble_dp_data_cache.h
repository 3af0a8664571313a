// VanyxBLEDPDataCache: the offline store of DP reports the cloud did not take, shared by the BLE and the
// beacon report paths, and their replay through the cloud's batch report API once the MQTT channel
// connects. Two files, sealed per user and region: type 0 "ble/detail" (replayed with batch version 1.0)
// and type 1 "ble/detail3" (version 2.0); each maps a device id to its entries {"dps", "dpsTime"}, oldest
// first.
//
// Additions and every step of a replay run on one serial queue, so they never interleave on a file:
// additions append, a replay takes its batch from the front and removes it only when its answer came in
// time. A replay is a state machine on the timer service: batches of at most 100 entries of one device,
// 10 s for each answer, 1 s between batches; a batch that fails or stays unanswered ends that device's
// turn (the cloud's "ILLEGAL", "PERMISSION_DENIED" and "NOT_EXISTS" also drop it from the file); an
// answer after its 10 s changes nothing. At most 101 batches of a type are sent per listening period.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "mqtt/channel/mqtt_channel_delegate.h"

namespace vanyx {

class DispatchQueue;
class VanyxSmartRequest;

inline constexpr std::string_view kVanyxDpBatchReportApi = "vanyx.m.device.dp.batchreport";

class VanyxBLEDPDataCache : public VanyxSmartMQTTChannelDelegate,
                            public std::enable_shared_from_this<VanyxBLEDPDataCache> {
 public:
  static constexpr size_t kBatchSize = 100;
  static constexpr int kBatchesPerListening = 100;  // a counter above this sends no more
  static constexpr double kAnswerSeconds = 10.0;
  static constexpr double kBetweenBatchesSeconds = 1.0;

  static std::shared_ptr<VanyxBLEDPDataCache> sharedInstance();
  ~VanyxBLEDPDataCache() override;

  // Resets both batch counters, (re)joins the MQTT channel's delegates and replays both types now when the
  // channel is connected. Every later connection replays both types again.
  void startListenMQTTState();
  // Leaves the channel's delegates: later connections replay nothing (tests, and an owner that started
  // the listening and is taken down).
  void stopListenMQTTState();
  bool isListening() const;
  void mqttChannelConnectState(VanyxSmartMQTTChannel& channel, int state, const std::optional<VanyxError>& error) override;

  // Appends an entry for the device to the type's file (types other than 0 and 1 store nothing); the time
  // is the report's own or, without one, the cloud-corrected time in whole seconds.
  void restoreDataWithDevId(const std::string& devId, const Value& dps, const std::optional<std::string>& dpsTime,
                            int type = 0);
  // Replays the type's file (a replay of that type already running takes it over).
  void reportDataToServiceWithType(int type);

  static std::string getCachePathWithType(int type);
  static std::string getReportDpsTime(const std::optional<std::string>& dpsTime);
  static bool ignoreCacheError(const VanyxError& error);

  // The type's file as stored now (an empty dictionary when none), read after the work queued before.
  Value storedEntries(int type);
  // Runs `task` on the store's queue after the work queued before (tests).
  void afterQueuedWork(std::function<void()> task);
  // Whether a replay of the type is under way.
  bool isReplaying(int type);

 private:
  VanyxBLEDPDataCache();
  struct Replay {
    bool running = false;
    std::deque<std::string> devices;
    uint64_t attempt = 0;  // the batch awaiting its answer; 0: none
    size_t batchCount = 0;
    TimerHandle timer;
  };
  // Queue only.
  void replayNow(int type);
  void nextBatch(int type);
  void onAnswer(int type, uint64_t attempt, bool success, const std::optional<VanyxError>& error);
  void endDeviceTurn(int type);
  Value readFile(int type) const;
  void writeFile(int type, const Value& content) const;

  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<VanyxSmartRequest> request_;
  std::array<int, 2> counters_{};
  std::array<Replay, 2> replays_;
  uint64_t nextAttempt_ = 1;
  bool listening_ = false;
};

}  // namespace vanyx
