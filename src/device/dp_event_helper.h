// VanyxSmartDpEventHelper: the DP event analyser. For a sampled share of devices it measures how one DP
// publish went end to end (send time, report of the published DPs, report time) and, when a step failed,
// gives a diagnosis code; each finished measurement is posted as one analytics event. Fed by publish
// records and results (through VanyxSmartDeviceEventUtil), by the DP change notifications, by report
// failures and by a 3-second timer.
//
// All its work runs on one serial queue, so an event's fields are only ever touched there; the operations
// below may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/dp_event_info.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class DispatchQueue;
class VanyxDeviceDpEventConfig;
class VanyxGCDTimer;
class VanyxSmartDeviceModel;

// The SDK setting that holds the configuration, and the event type of a finished measurement.
inline constexpr std::string_view kVanyxDpBuriedConfigKey = "dp_buried_config";
inline constexpr std::string_view kVanyxDpEventType = "vanyx_rmypg7ioxfxecsxkhqbkiiqfc73g0fop";

// What the analyser reads of the phone's channels; installed by the device module, empty in isolation
// (the MQTT channel then reads as down, the LAN as holding no gateway, the network as reachable).
struct VanyxDpEventChannels {
  std::function<int()> mqttConnectState;  // 2: connected
  std::function<bool(const std::string& topic)> mqttHasSubscribedTopic;
  // The three MQTT switches of the configuration, applied when it is loaded.
  std::function<void(bool pubAck, bool rev, bool backgroundAutoRec)> applyMqttSwitches;
  std::function<std::string()> networkStatus;
  std::function<size_t()> lanGatewayCount;
};

class VanyxSmartDpEventHelper {
 public:
  // How often running measurements are checked for their time-out.
  static constexpr double kTimeoutCheckInterval = 3.0;

  static VanyxSmartDpEventHelper& sharedInstance();
  static VanyxDpEventChannels& channels();

  // The configuration, none until loaded; once loaded it is never replaced.
  std::shared_ptr<const VanyxDeviceDpEventConfig> config() const;

  // Admits and starts a measurement of the device; the new event (a copy) or none.
  std::optional<VanyxDpEventInfo> startPublish(const std::string& devId,
                                               const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                               const Value& dps, uint64_t src);
  // The result of a publish (pipeline -1 when no channel carried it); only the first result of a measurement
  // counts.
  void updatePublish(const std::shared_ptr<VanyxSmartDeviceModel>& device, const Value& dps, int64_t pipeline,
                     const Value& orders, const std::optional<VanyxError>& error);
  // A report of the device failed; the measurement keeps waiting.
  void reportFailWithDevId(const std::string& devId, const Value& dps, const std::optional<VanyxError>& error);
  // The timer's tick: times out waiting measurements.
  void timeoutChecker();

  // Runs `task` on the analyser's queue after the work queued before it, and waits (tests).
  void syncForTesting(const std::function<void()>& task = {});
  // Copies of the running measurements (tests).
  std::map<std::string, VanyxDpEventInfo> runningEventsForTesting();
  // Drops the configuration, the measurements, the timer and the observers, then loads the configuration
  // as at construction (tests: a fresh start of the process).
  void restartForTesting();

 private:
  template <class T>
  friend class NeverDestroyed;
  VanyxSmartDpEventHelper();

  // Loads the configuration when none is loaded yet; the first enabled one sets up timer and observers.
  void _checkBuriedConfig();
  void setUpLocked();
  std::shared_ptr<VanyxDpEventInfo> _preCheckWithDevId(const std::string& devId,
                                                       const std::shared_ptr<VanyxSmartDeviceModel>& device);
  std::shared_ptr<VanyxDpEventInfo> startOnQueue(const std::string& devId,
                                                 const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                 const Value& dps, uint64_t src, WallTime at);
  void updateOnQueue(const std::shared_ptr<VanyxSmartDeviceModel>& device, const Value& dps, int64_t pipeline,
                     const Value& orders, const std::optional<VanyxError>& error, WallTime at);
  void _findLongestDps(const std::shared_ptr<VanyxSmartDeviceModel>& device, VanyxDpEventInfo& event);
  void _reportDevice(const std::string& devId, const Value& dps, const std::optional<VanyxError>& error);
  bool _compareEventInfo(VanyxDpEventInfo& event, const Value& dps);
  void _dealPublishError(const VanyxError& error, VanyxDpEventInfo& event, WallTime at);
  int64_t _dealReportTimeout(const std::shared_ptr<VanyxDpEventInfo>& event);
  void signalAnswered(const std::shared_ptr<VanyxDpEventInfo>& event, int64_t code, int answer);
  void uploadEvent(const std::shared_ptr<VanyxDpEventInfo>& event);
  void clearEvent(const VanyxDpEventInfo& event);
  void onDpsNotification(const Notification& notification);

  std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex mutex_;                             // guards the fields below
  std::shared_ptr<const VanyxDeviceDpEventConfig> config_;
  bool setUp_ = false;  // timer and observers exist
  std::shared_ptr<VanyxGCDTimer> timer_;
  std::vector<ObserverToken> observers_;
  std::vector<std::string> samePropertyTypes_;
  // Only touched on queue_.
  std::map<std::string, WallTime> timeMap_;  // device id -> start of its last measurement
  std::map<std::string, std::shared_ptr<VanyxDpEventInfo>> controlMap_;  // device id -> running measurement
};

}  // namespace vanyx
