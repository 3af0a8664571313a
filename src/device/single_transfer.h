// VanyxSmartSingleTransfer: a single-device data channel over the shared MQTT connection ("m/m/i/<devId>"
// topics), reporting received data and, when asked, the connection state to its delegate.
// VanyxSmartSocketConfig: a thin facade that starts and stops the LAN device service with the app's keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSingleTransfer;

class VanyxSmartTransferDelegate {
 public:
  virtual ~VanyxSmartTransferDelegate() = default;
  // 1 connected, 2 not connected. Asked only when wantsConnectState() answers true.
  virtual void didUpdateConnectState(VanyxSmartSingleTransfer& /*transfer*/, uint64_t /*state*/) {}
  virtual bool wantsConnectState() const { return false; }
  virtual void didReciveDataWithDevId(VanyxSmartSingleTransfer& /*transfer*/, const std::string& /*devId*/,
                                      const Value& /*data*/) {}
};

class VanyxSmartSingleTransfer {
 public:
  // Listens for "kNotificationMQTTDataChannel" from construction to destruction.
  VanyxSmartSingleTransfer();
  VanyxSmartSingleTransfer(const VanyxSmartSingleTransfer&) = delete;
  VanyxSmartSingleTransfer& operator=(const VanyxSmartSingleTransfer&) = delete;

  void setDelegate(std::weak_ptr<VanyxSmartTransferDelegate> delegate) { delegate_ = std::move(delegate); }
  // Reports the MQTT channel's current state to the delegate (it does not connect).
  void startConnect();
  bool isConnected() const;
  // Nothing to close: the channel stays with the MQTT connection.
  void close() {}
  // Subscribe / unsubscribe "m/m/i/<devId>"; results are not reported.
  void subscribeDeviceWithDevId(const std::string& devId);
  void unsubscribeDeviceWithDevId(const std::string& devId);

  void dataMqttStateChange(bool connected);

 private:
  void dataChannelUpdate(const Notification& n);

  std::weak_ptr<VanyxSmartTransferDelegate> delegate_;
  ObserverToken observer_;
};

class VanyxSmartSocketConfig {
 public:
  // Passes the arguments to the shared LAN device service, which starts listening with them.
  void registWithUniversal(bool universal, const std::string& uid, const std::optional<std::string>& configKey,
                           const std::optional<std::string>& broadcastKey, const std::optional<std::string>& sendKey);
  void stop();
};

}  // namespace vanyx
