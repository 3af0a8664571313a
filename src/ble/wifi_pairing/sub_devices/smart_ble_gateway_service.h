// VanyxSmartBleGatewayService: moves SIG mesh, BLE and beacon devices under a gateway and out again, lists a
// gateway's sub-devices, asks a gateway to connect to or disconnect from its BLE sub-devices, and sends
// gateways a heartbeat every 60 s while asked. An add batch sends the cloud's relation updates, then waits
// for the cloud to announce each moved device under the gateway, the window restarting at each
// confirmation; every device's outcome and the batch's end reach the delegates on the main queue. Gateway
// messages go over MQTT (protocol 28) and the local network (type 64) alike.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartRequest;

inline constexpr std::string_view kVanyxGatewayErrorDomain = "GATEWAY";
inline constexpr std::string_view kVanyxRelationUpdateApi = "vanyx.m.device.relation.update";
inline constexpr std::string_view kVanyxRelationUpdateBleApi = "vanyx.m.device.relation.update.for.ble";
inline constexpr std::string_view kVanyxRelationUpdateBeaconApi = "vanyx.m.device.relation.update.for.beacon";
inline constexpr int64_t kVanyxBleGatewayMqttProtocol = 28;
inline constexpr uint32_t kVanyxBleGatewayLanType = 64;
// The confirmation window of an add batch and the heartbeat period (seconds).
inline constexpr double kVanyxBleGatewayConfirmWindow = 30.0;
inline constexpr double kVanyxBleGatewayHeartbeatPeriod = 60.0;

// Every message is optional and reaches the delegate on the main queue.
class VanyxSmartBleGatewayServiceDelegate {
 public:
  virtual ~VanyxSmartBleGatewayServiceDelegate() = default;
  virtual void onError(const VanyxError&) {}
  virtual void onReceiveAddDeviceSuccess(const std::string& /*devId*/) {}
  virtual void onReceiveAddDeviceFailure(const std::string& /*devId*/, const VanyxError&) {}
  virtual void onReceiveAddDeviceFinish() {}
};

class VanyxSmartBleGatewayService {
 public:
  static VanyxSmartBleGatewayService& sharedInstance();
  VanyxSmartBleGatewayService();

  // Delegates are held weakly, each at most once.
  void addDelegate(const std::shared_ptr<VanyxSmartBleGatewayServiceDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<VanyxSmartBleGatewayServiceDelegate>& delegate);

  void addDevices(const std::vector<std::string>& devIds, const std::string& gatewayId);
  void removeDevice(const std::string& devId, const std::string& gatewayId, VanyxSuccessID success,
                    VanyxFailureError failure);
  // The gateway's sub-devices from the cloud; 901 for an absent or unknown gateway.
  void deviceListFromGateway(const std::string& gatewayId, VanyxSuccessList success, VanyxFailureError failure);

  void connectDevIdList(const std::vector<std::string>& devIds, const std::string& gatewayId);
  void disconnectDevIdList(const std::vector<std::string>& devIds, const std::string& gatewayId);

  void beginSendHeardBeat(const std::vector<std::string>& gatewayIds);
  void checkAndSendHeardBeatWithGatewayIdList(const std::vector<std::string>& gatewayIds);
  void cancelSendHeardBeat();
  void endGatewayHeartBeat();
  void stopHeartBeat() { endGatewayHeartBeat(); }
  void sendHeardBeat(const std::vector<std::string>& gatewayIds);

  // The gateway message forms: {"code": 100, "data": D} over MQTT, {"reqType": "ble_dev_control", "data": L}
  // on the local network.
  static Value mqttMessage(const Value& data);
  static Value lanMessage(const Value& data);

  bool isRunning() const;
  // Ends any batch without a word and cancels the heartbeats (tests).
  void resetForTesting();

 private:
  struct Batch;
  void onReceiveDeviceUpdate(const Notification& notification);
  void confirm(const std::shared_ptr<Batch>& batch, const std::shared_ptr<VanyxSmartDeviceModel>& model);
  void handlerTimeOut(const std::shared_ptr<Batch>& batch);
  void finish(const std::shared_ptr<Batch>& batch);
  void startTimer(const std::shared_ptr<Batch>& batch);
  void requestAddDevice(const std::shared_ptr<Batch>& batch);
  void sendToGateway(const std::string& gatewayId, const Value& mqttData, const Value& lanData, bool heartbeat);
  // Cancels every scheduled heartbeat round, on the calling thread (the session end's, or main).
  void stopHeartbeatsNow();
  std::vector<std::shared_ptr<VanyxSmartBleGatewayServiceDelegate>> liveDelegates();
  void tellDelegates(std::function<void(VanyxSmartBleGatewayServiceDelegate&)> message);

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<VanyxSmartBleGatewayServiceDelegate>> delegates_;
  std::shared_ptr<VanyxSmartRequest> request_;
  std::shared_ptr<Batch> batch_;  // the running (or last) batch
  bool isRunning_ = false;
  ObserverToken observation_;
  std::vector<TimerHandle> heartbeats_;
  uint64_t heartbeatGeneration_ = 0;
};

}  // namespace vanyx
