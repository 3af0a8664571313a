#include "device/device_channels.h"

#include "foundation/never_destroyed.h"
#include "device_model/records/device_model.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

VanyxDeviceChannels& vanyxDeviceChannels() {
  static NeverDestroyed<VanyxDeviceChannels> channels;
  return *channels;
}

namespace device_channels {

bool hasTcp(const std::string& id) {
  auto& f = vanyxDeviceChannels().hasTcp;
  return f && !id.empty() && f(id);
}

int mqttConnectState() {
  auto& f = vanyxDeviceChannels().mqttConnectState;
  return f ? f() : 0;
}

bool mqttConnected() { return mqttConnectState() == 2; }

bool hasNetwork() {
  auto& f = vanyxDeviceChannels().hasNetwork;
  return f ? f() : VanyxNetworkStatusListener::sharedInstance().isReachable();
}

void afterMqttConnectionOpening(Duration bound, std::function<void(bool boundPassed)> then) {
  auto& f = vanyxDeviceChannels().afterMqttConnectionOpening;
  if (f) {
    f(bound, std::move(then));
  } else if (then) {
    then(false);
  }
}

bool bleOnlineStatus(const VanyxSmartDeviceModel& model) {
  auto& f = vanyxDeviceChannels().bleOnlineStatus;
  return f ? f(model) : model.gwType() == "v";
}

bool bleCloudOnlineStatus(const VanyxSmartDeviceModel& model) {
  auto& f = vanyxDeviceChannels().bleCloudOnlineStatus;
  return f ? f(model) : model.isWifiOnline();
}

bool beaconIsOnline(const std::string& devId) {
  auto& f = vanyxDeviceChannels().beaconIsOnline;
  return f && f(devId);
}

bool qelEnabled() {
  auto& f = vanyxDeviceChannels().qelEnabled;
  return f && f();
}

bool hasQelCloudOnline(const std::string& devId) {
  auto& f = vanyxDeviceChannels().hasQelCloudOnline;
  return qelEnabled() && f && f(devId);
}

bool hasQelLocalOnline(const std::string&) {
  // No local relay transport exists.
  return false;
}

VanyxError missingService(const std::string& message) { return VanyxError(std::string(kVanyxErrorDomain), 1501, message); }

}  // namespace device_channels
}  // namespace vanyx
