// DualModeWifiJoin: the Wi-Fi side of a simulated dual-mode device. It checks the credentials the device was
// given over BLE (the network name, its password and a 14-character register string), registers the device
// in the test cloud under the register string's token (characters 2 to 9) as offline, and after a set delay
// on the SDK's clock brings it online: its record says so and, with a broker, it holds its own MQTT session
// as a SimulatedMqttDevice. Switches keep it offline or let it never register.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/delayed_calls.h"
#include "foundation/value.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx::testbed {

class WorldPairing;
class TestBroker;

class DualModeWifiJoin : public std::enable_shared_from_this<DualModeWifiJoin> {
 public:
  struct Options {
    std::string ssid;
    std::string password;
    // The record the device registers with ({"devId", "uuid", "productId", "localKey", "pv", ...}).
    Value record;
    double onlineDelaySeconds = 2;
    bool stayOffline = false;
    bool neverRegister = false;
    // With a broker the online device connects as a SimulatedMqttDevice with `mqtt` (devId and local key
    // from the record).
    const TestBroker* broker = nullptr;
    SimulatedMqttDeviceOptions mqtt;
  };

  // `pairing` must outlive this object's delayed work.
  static std::shared_ptr<DualModeWifiJoin> create(WorldPairing& pairing, Options options);
  ~DualModeWifiJoin();

  // The handler for DualModeBehaviour::onCredentials.
  std::function<void(const Value&)> credentialsHandler();

  // "accepted <token>" or "refused <reason>" per credential payload, in order.
  std::vector<std::string> checks() const;
  bool registered() const;
  bool online() const;
  std::shared_ptr<SimulatedMqttDevice> mqttDevice() const;

 private:
  DualModeWifiJoin(WorldPairing& pairing, Options options);
  void received(const Value& credentials);
  void goOnline();

  WorldPairing& pairing_;
  const Options options_;
  mutable std::mutex mutex_;
  std::vector<std::string> checks_;
  bool registered_ = false;
  bool online_ = false;
  std::shared_ptr<SimulatedMqttDevice> mqtt_;
  DelayedCalls delayed_;
};

}  // namespace vanyx::testbed
