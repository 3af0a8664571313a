/*
 * Checks batch messages on demand rather than as they arrive. takeBatches() walks the commands
 * collected by talvex_ from where the last call stopped, passes each through check(), and
 * registers the devices of a new valid batch with the pairing world. The outcome lines accumulate
 * across calls, with the reading position and the accepted batches kept beside them under one
 * mutex.
 */
#include "testbed/mqtt_device/beacon_wifi_master.h"

#include <algorithm>
#include <set>

#include "testbed/cloud/world_pairing.h"

namespace vanyx::testbed {

BeaconWiFiMaster::BeaconWiFiMaster(const TestBroker& broker, SimulatedMqttDeviceOptions options, WorldPairing& pairing,
                                   Expected expected)
    : talvex_(broker, std::move(options)), pairing_(pairing), expected_(std::move(expected)) {}

// Returns the first mismatch as a reason, or an empty string for a batch that passes.
// takeBatches() relies on a pass: it then reads "devs" and looks up each MAC without testing
// again.
std::string BeaconWiFiMaster::check(const Value& message) const {
  if (!message.is_object()) return "refused not a dictionary";
  if (message.value("devConfig", Value()) != Value("addDevice2.0")) return "refused devConfig";
  const Value token = message.value("token", Value());
  if (!token.is_string() || token.get<std::string>().size() != 14) return "refused token length";
  if (token.get<std::string>() != expected_.registerString) return "refused token";
  if (message.value("timeout", Value()) != Value(60)) return "refused timeout";
  const Value devs = message.value("devs", Value());
  if (!devs.is_array() || devs.empty()) return "refused devs";
  std::set<std::string> levels;
  for (const auto& entry : devs) {
    if (!entry.is_object() || !entry.value("mac", Value()).is_string()) return "refused entry without mac";
    if (entry.contains("uuid")) return "refused entry with uuid";
    const std::string mac = entry["mac"].get<std::string>();
    auto known = expected_.devices.find(mac);
    if (known == expected_.devices.end()) return "refused unknown mac " + mac;
    // An entry without "sl" reads as null, which differs even from the default level 0, so it is
    // refused before the level is read as an integer below.
    if (entry.value("sl", Value()) != known->second.value("sl", Value(0))) return "refused sl of " + mac;
    Value fields = entry;
    fields.erase("mac");
    fields.erase("sl");
    // With "mac" and "sl" removed the rest must match exactly: a surplus field is refused just
    // like a missing one.
    if (fields != known->second.value("fields", Value::object())) return "refused fields of " + mac;
    levels.insert(std::to_string(entry["sl"].get<int64_t>()));
  }
  // Levels are a set, so devices at levels 1, 1 and 3 call for the keys "1" and "3" once each. A
  // level without a known configuration must be absent from the message too.
  Value rcs = Value::object();
  for (const auto& level : levels)
    if (expected_.rcs.contains(level)) rcs[level] = expected_.rcs[level];
  if (message.value("rcs", Value()) != rcs) return "refused rcs";
  return {};
}

std::vector<std::string> BeaconWiFiMaster::takeBatches() {
  const auto commands = talvex_.talvexCommands();
  std::lock_guard lock(mutex_);
  // A call whose snapshot is older than another's finds read_ at or past its end and adds nothing.
  for (; read_ < commands.size(); ++read_) {
    const Value& message = commands[read_];
    const std::string refusal = check(message);
    if (!refusal.empty()) {
      lines_.push_back(refusal);
      continue;
    }
    // The whole message is compared, so the same devices sent with any other difference count as a
    // new batch.
    if (std::find(accepted_.begin(), accepted_.end(), message) != accepted_.end()) {
      lines_.push_back("again");
      continue;
    }
    accepted_.push_back(message);
    // The check has proved the length is 14, so this takes indexes 2 to 9: "abcdefghijklmn" gives
    // "cdefghij".
    const std::string token = expected_.registerString.substr(2, 8);
    for (const auto& entry : message["devs"]) {
      Value record = expected_.devices.at(entry["mac"].get<std::string>()).value("record", Value::object());
      record["isOnline"] = true;
      pairing_.registerDevice(token, record);
    }
    lines_.push_back("batch " + std::to_string(message["devs"].size()));
  }
  return lines_;
}

}  // namespace vanyx::testbed
