// BeaconWiFiMaster: an online beacon-Wi-Fi device that configures others, as the broker sees it. Building on
// TalvexAssistingDevice, it decodes the batch form of protocol 63 ({"devConfig": "addDevice2.0", "token",
// "timeout", "devs", "rcs"}), checks it against what it was told to expect (the 14-character register string,
// each device's authorisation fields, MAC and security level, the security configurations of exactly the
// levels in the batch) and, for a batch that passes, registers each of its devices with the test cloud under
// the token (characters 2 to 9), online, so that the cloud poll finds them. A batch sent again is recognised
// and registered once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/mqtt_device/talvex_assisting_device.h"

namespace vanyx::testbed {

class WorldPairing;

class BeaconWiFiMaster {
 public:
  struct Expected {
    std::string registerString;
    // MAC -> {"fields": the authorisation entry without "uuid", "sl": level, "record": the cloud record}.
    std::map<std::string, Value> devices;
    // Every security configuration the cloud holds, by level text.
    Value rcs = Value::object();
  };

  // `pairing` must outlive this object.
  BeaconWiFiMaster(const TestBroker& broker, SimulatedMqttDeviceOptions options, WorldPairing& pairing, Expected expected);

  const std::string& devId() const { return talvex_.devId(); }
  // Reads the protocol-63 messages received so far: one line per message, "batch <n>" for a new accepted
  // batch of n devices, "again" for a batch already taken, or "refused <reason>".
  std::vector<std::string> takeBatches();

 private:
  std::string check(const Value& message) const;

  TalvexAssistingDevice talvex_;
  WorldPairing& pairing_;
  const Expected expected_;
  std::mutex mutex_;
  size_t read_ = 0;
  std::vector<std::string> lines_;
  std::vector<Value> accepted_;
};

}  // namespace vanyx::testbed
