// VanyxSmartBLEAPMService: BLE device events (activation, connection, disconnection, removal, DPs sent and
// reported) gathered into batches of 10 and posted as one analytics event on "VanyxSmartAPMEventNotification";
// connection results are posted at once. VanyxBLELogStateManager tells the service of Bluetooth state
// changes, which flush the queue. Nothing is persisted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ble/platform/agent.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

// Event id of a batch and of a connection result.
inline constexpr std::string_view kBLEAPMBatchEventId = "c0430632c2629824f8f6f5ed7db11287";
inline constexpr std::string_view kBLEAPMConnectionEventId = "af66d2469918c8d55dc6346598fd7d4f";

struct VanyxSmartBLEAPMMessageModel {
  std::string devId;
  uint64_t type = 0;  // 1 activated, 2 connected, 3 disconnected, 4 removed, 5 DPs sent, 6 DPs reported
  Value dps;
  double time = 0;  // seconds since 1970; 0 is replaced by the time of queueing
  std::string des;
  Value extInfo;

  // The posted form: "devId", "type", "dps", "des", "time" (milliseconds as text, no decimals), "extInfo";
  // missing values left out.
  Value attributes() const;
};

class VanyxBLELogStateManager;

class VanyxBLELogStateManagerDelegate {
 public:
  virtual ~VanyxBLELogStateManagerDelegate() = default;
  virtual void stateManagerDidChangeState(VanyxBLELogStateManager& manager, int state) = 0;
};

// Follows the "BLE_SIGEL" central's state through an agent it joins at creation.
class VanyxBLELogStateManager : public VanyxBLEAgentDelegate,
                                public std::enable_shared_from_this<VanyxBLELogStateManager> {
 public:
  static std::shared_ptr<VanyxBLELogStateManager> create(std::weak_ptr<VanyxBLELogStateManagerDelegate> delegate);
  // 5 powered on, 4 off (also undetermined, resetting, unsupported), 3 unauthorized.
  int state() const;
  const std::shared_ptr<VanyxBLEAgent>& agent() const { return agent_; }
  void onBLECentralDidUpdateState(int state) override;

 private:
  std::weak_ptr<VanyxBLELogStateManagerDelegate> delegate_;
  std::shared_ptr<VanyxBLEAgent> agent_;
};

class VanyxSmartBLEAPMService : public VanyxBLELogStateManagerDelegate {
 public:
  static VanyxSmartBLEAPMService& sharedInstance();
  VanyxSmartBLEAPMService();

  // Queues a record of these values; no action for type 0 or an empty device id.
  void putBLEAPMInDevId(std::string_view devId, uint64_t type, std::string_view des, const Value& dps,
                        const Value& extInfo);
  void putBLEAPMWithMessageModel(VanyxSmartBLEAPMMessageModel model);
  // Appends the record; at 10 records the batch is posted.
  void sendAPMsWithMessage(const VanyxSmartBLEAPMMessageModel& model);
  // Posts what is queued as one batch (on the main queue) and empties the queue; nothing when empty.
  void sendApms();
  // Posts one batch event with the records (nothing for none).
  static void postBatch(std::vector<VanyxSmartBLEAPMMessageModel> batch);
  // Posts a connection result at once: {"type", "reconnectCount", "error"}, "error" left out for 0.
  void logReconnectEvent(std::string_view type, int64_t reconnectCount, int64_t errorCode);
  size_t queuedCount() const;

  void stateManagerDidChangeState(VanyxBLELogStateManager& manager, int state) override;

  // Empties the queue and makes a new state manager on the current radio, for tests.
  void resetForTesting();

 private:
  std::shared_ptr<VanyxBLELogStateManagerDelegate> selfHandle();

  mutable std::mutex mutex_;
  std::vector<VanyxSmartBLEAPMMessageModel> apmEvents_;
  std::shared_ptr<VanyxBLELogStateManager> stateManager_;
  ObserverToken backgroundObserver_;
  ObserverToken terminateObserver_;
};

}  // namespace vanyx
