#include "testbed/demo/demo_beacon_switch.h"

#include <fmt/format.h>

#include "foundation/hex.h"
#include "foundation/random.h"
#include "testbed/cloud/world_homes.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kSwitchName = "demo-beacon-switch";
constexpr const char* kSwitchDevId = "vdevdemobeaconsw0001";
constexpr const char* kSwitchMac = "dc23beac0001";
constexpr uint64_t kBeaconCapability = uint64_t{1} << 21;
constexpr int kBeaconCommunicationType = 6;
// The activation adverts follow one another this far apart, as a device cycles through them.
constexpr auto kAdvertInterval = std::chrono::milliseconds(300);

}  // namespace

DemoBeaconSwitch::DemoBeaconSwitch(TestCloud& cloud, VirtualAir& air, const std::string& productId,
                                   std::function<void(int64_t homeId, const Value& record)> file,
                                   const std::function<void(const std::string&)>& noteSecret)
    : beacons_(cloud) {
  const std::string localKey = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  const std::string beaconKey = vanyxsdk_hexString(vanyxsdk_randomBytes(16));
  noteSecret(localKey);
  noteSecret(beaconKey);
  device_ = SimulatedV1Beacon::create(air, {kSwitchMac, localKey, false});
  // The cloud checks the activation adverts the app sends against the ones the switch announces.
  Value packets = Value::array();
  for (int serial = 0; serial < 3; ++serial) device_->announcePacket(serial);
  for (const auto& advert : device_->announcements()) packets.push_back(vanyxsdk_hexString(advert));
  Value record = WorldHomes::sampleDevice(kSwitchDevId, productId);
  record["name"] = "Beacon switch";
  record["mac"] = kSwitchMac;
  record["localKey"] = localKey;
  // A beacon's record as the cloud keeps one: the beacon capability (bit 21, device type 13) and the beacon
  // channel (communication type 6) as its only road. The Wi-Fi light's MQTT plan of the sample record sent a
  // device-layer publish to MQTT, where no beacon answers.
  record["capability"] = kBeaconCapability;
  record["communication"] = Value{{"communicationModes", Value::array({Value{{"type", kBeaconCommunicationType}}})},
                                  {"communicationNode", kSwitchDevId}};
  // A two-way (flag 00) device of beacon protocol 1.
  record["meta"] = Value{{"beaconData", Value{{"pv", "01"}, {"flag", "00"}}.dump()}};
  beacons_.setRegistrationListener(std::move(file));
  beacons_.addV1Device(kSwitchMac, record, beaconKey, packets.dump());
}

void DemoBeaconSwitch::watch(const std::function<void(const std::string&)>& note) {
  if (!registered_ && beacons_.isRegistered(kSwitchMac)) {
    registered_ = true;
    note(std::string("the cloud registered ") + kSwitchName + " under the activation adverts it announced");
  }
  if (!registered_ && std::chrono::steady_clock::now() >= nextAdvert_) {
    device_->announcePacket(nextPacket_);
    nextPacket_ = (nextPacket_ + 1) % 3;
    nextAdvert_ = std::chrono::steady_clock::now() + kAdvertInterval;
  }
  if (!keyHeard_ && device_->beaconKey()) {
    keyHeard_ = true;
    note(std::string(kSwitchName) + " heard its beacon key from the app and is paired");
  }
  const auto commands = device_->dpCommands();
  for (; commandsLogged_ < commands.size(); ++commandsLogged_) {
    std::string dps;
    for (const auto& dp : commands[commandsLogged_]) {
      dps += (dps.empty() ? "" : ", ") + std::string("DP ") + std::to_string(dp.id) + " = " +
             vanyxsdk_hexString(dp.value);
    }
    // Formatted, not concatenated: g++ 12 at -O3 misreads the concatenation's temporaries (-Warray-bounds).
    note(fmt::format("{} obeyed a DP command over the adverts ({}) and answered it", kSwitchName, dps));
  }
}

}  // namespace vanyx::testbed
