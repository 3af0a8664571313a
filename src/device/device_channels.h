// What the device layer asks of the channels and tables that other subsystems own: the LAN device service,
// the MQTT channel and message service, the relay network, the BLE and beacon online tables, DP code
// standardisation and the product caches. Each owner installs its entries at start-up (see
// registerDeviceModule); an entry left empty answers as a missing service would: not reachable, not
// connected, and a send fails with the general 1501 rather than never calling back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartProductModel;

struct VanyxDeviceChannels {
  // LAN device service: whether a TCP session to the device (or gateway) is open, and a DP command over it
  // (gateway id, device id, DPs).
  std::function<bool(const std::string& id)> hasTcp;
  std::function<void(const std::string& gwId, const std::string& devId, const Value& dps,
                     VanyxSuccessHandler success, VanyxFailureError failure)>
      lanPublishDps;
  // A raw LAN command of `type` with `body` to the device's (or gateway's) session; success gets the
  // answer's body.
  std::function<void(const std::string& devId, uint32_t type, const Value& body, VanyxSuccessDict success,
                     VanyxFailureError failure)>
      lanTcpRequest;

  // MQTT channel: its connection state (2 connected), whether a topic is subscribed, and topic
  // subscription without results.
  std::function<int()> mqttConnectState;
  std::function<bool(const std::string& topic)> mqttHasSubscribedTopic;
  std::function<void(const std::string& topic, const Value& devInfo, VanyxSuccessHandler success,
                     VanyxFailureError failure)>
      mqttSubscribe;
  std::function<void(const std::string& topic, VanyxSuccessHandler success, VanyxFailureError failure)>
      mqttUnsubscribe;
  // Raw bytes published to a topic, completing once the broker acknowledged them.
  std::function<void(const Bytes& payload, const std::string& topic, VanyxSuccessHandler success,
                     VanyxFailureError failure)>
      mqttPublishRaw;

  // Device message service: publish a message to "smart/mb/out/<devId>" with a protocol number, publish a
  // capability-model message to a full topic, network reachability, and a device's topic subscriptions.
  std::function<void(const Value& message, const std::string& devId, int64_t protocol,
                     VanyxSuccessHandler success, VanyxFailureError failure)>
      publishMessage;
  std::function<void(const Value& payload, const std::string& devId, const std::string& topic,
                     VanyxSuccessHandler success, VanyxFailureError failure)>
      publishVanyxMessage;
  std::function<bool()> hasNetwork;
  std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& model)> subscribeForDeviceModel;
  // Runs `then` once the MQTT connection that a sign-in is opening has reported (connected or failed), or on
  // the main queue once `bound` has passed; at once, on the calling thread, when none is being opened.
  // `then` is told whether the bound passed with the connection still being opened.
  std::function<void(Duration bound, std::function<void(bool boundPassed)> then)> afterMqttConnectionOpening;

  // Relay network (QelNet): switched on, the device reachable through the relay cloud (or locally), and a
  // DP publish through it.
  std::function<bool()> qelEnabled;
  std::function<bool(const std::string& devId)> hasQelCloudOnline;
  std::function<bool(const std::string& devId)> hasQelLocalOnline;
  std::function<void(const std::string& devId, const Value& dps, bool isCloud, VanyxSuccessHandler success,
                     VanyxFailureError failure)>
      qelPublish;

  // Online tables: BLE reachability of a device record, its cloud reachability as a BLE device (default:
  // the record's isWifiOnline), and the beacon table's answer for a device id.
  std::function<bool(const VanyxSmartDeviceModel& model)> bleOnlineStatus;
  std::function<bool(const VanyxSmartDeviceModel& model)> bleCloudOnlineStatus;
  std::function<bool(const std::string& devId)> beaconIsOnline;

  // Device cache: marks a device (and its sub-devices) cloud offline after the cloud said so (1505).
  std::function<void(const std::string& devId)> markCloudOffline;

  // DP code standardisation: DP codes to DP ids through the device's schema; sets `error` (3005) when a
  // code cannot be converted and still answers what it converted.
  std::function<Value(const Value& dpCodes, const VanyxSmartDeviceModel& model, std::optional<VanyxError>& error)>
      standardizePublish;

  // Product caches: product records into the product cache, UI panel answers into the object cache.
  std::function<void(const std::vector<std::shared_ptr<VanyxSmartProductModel>>& products)> updateProducts;
  std::function<void(const Value& uiPanels)> cacheUIPanels;
};

// The process-wide table. Install entries before the first device operation; they are read without a lock.
VanyxDeviceChannels& vanyxDeviceChannels();

// Convenience readers with the defaults above.
namespace device_channels {
bool hasTcp(const std::string& id);
int mqttConnectState();
bool mqttConnected();
bool hasNetwork();
void afterMqttConnectionOpening(Duration bound, std::function<void(bool boundPassed)> then);
bool bleOnlineStatus(const VanyxSmartDeviceModel& model);
bool bleCloudOnlineStatus(const VanyxSmartDeviceModel& model);
bool beaconIsOnline(const std::string& devId);
bool qelEnabled();
bool hasQelCloudOnline(const std::string& devId);
bool hasQelLocalOnline(const std::string& devId);
// The general error 1501 with `message`, for a service that is not installed.
VanyxError missingService(const std::string& message);
}  // namespace device_channels

}  // namespace vanyx
