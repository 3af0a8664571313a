/*
 * Wraps a SimulatedMqttDevice and narrows it to protocol 63, sending reports through publishReport
 * and picking commands out of the device's recorded list.
 */
#include "testbed/mqtt_device/talvex_assisting_device.h"

#include "testbed/sdk_fixture.h"

namespace vanyx::testbed {

TalvexAssistingDevice::TalvexAssistingDevice(const TestBroker& broker, SimulatedMqttDeviceOptions options)
    : device_(std::make_unique<SimulatedMqttDevice>(broker, std::move(options))) {}

void TalvexAssistingDevice::reportFound(const std::string& pid, const std::string& uuid, const std::string& mac,
                                        const Value& sl) {
  Value body{{"pid", pid}, {"uuid", uuid}, {"mac", mac}};
  // A null sl leaves the key out altogether instead of sending "sl": null.
  if (!sl.is_null()) body["sl"] = sl;
  reportRaw(body);
}

void TalvexAssistingDevice::reportRaw(const Value& body) { device_->publishReport(kProtocol, body); }

std::vector<Value> TalvexAssistingDevice::talvexCommands() const {
  std::vector<Value> found;
  for (const auto& command : device_->commands()) {
    if (command.protocol == kProtocol) found.push_back(command.data);
  }
  return found;
}

bool TalvexAssistingDevice::waitForTalvexCommands(size_t count) const {
  // Polls the filtered list, because the device's own waitForCommands counts commands of all
  // protocols and could return too early.
  return waitUntil([&] { return talvexCommands().size() >= count; });
}

}  // namespace vanyx::testbed
