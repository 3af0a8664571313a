// An already paired device that helps pair others (Talvex), as the broker sees it: a SimulatedMqttDevice
// that reads the protocol-63 commands sent to it (start and stop scanning, add and cancel devices) and
// reports, also in protocol 63, the devices waiting to be paired that it "found".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx::testbed {

class TalvexAssistingDevice {
 public:
  static constexpr int64_t kProtocol = 63;

  TalvexAssistingDevice(const TestBroker& broker, SimulatedMqttDeviceOptions options);

  const std::string& devId() const { return device_->options().devId; }
  SimulatedMqttDevice& device() { return *device_; }

  // A found device: {"pid", "uuid", "mac"} and, when not null, "sl".
  void reportFound(const std::string& pid, const std::string& uuid, const std::string& mac,
                   const Value& sl = Value());
  // Any protocol-63 body, as it is (a malformed report).
  void reportRaw(const Value& body);
  // The protocol-63 commands decoded so far, in order.
  std::vector<Value> talvexCommands() const;
  // Waits (bounded) until at least `count` protocol-63 commands arrived.
  bool waitForTalvexCommands(size_t count) const;

 private:
  std::unique_ptr<SimulatedMqttDevice> device_;
};

}  // namespace vanyx::testbed
