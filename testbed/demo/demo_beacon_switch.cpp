#include "testbed/demo/demo_beacon_switch.h"

#include <fmt/format.h>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "testbed/cloud/world_homes.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kSwitchName = "demo-beacon-switch";
constexpr const char* kSwitchDevId = DemoBeaconSwitch::kDevId;
constexpr const char* kSwitchMac = DemoBeaconSwitch::kMac;
constexpr uint64_t kBeaconCapability = uint64_t{1} << 21;
constexpr int kBeaconCommunicationType = 6;
// The activation adverts follow one another this far apart, as a device cycles through them (on the SDK's
// clock: a test's manual clock paces them as it paces the app).
constexpr auto kAdvertInterval = std::chrono::milliseconds(300);

}  // namespace

DemoBeaconSwitch::DemoBeaconSwitch(TestCloud& cloud, WorldHomes& homes, WorldPairing& pairing, VirtualAir& air,
                                   const std::string& productId,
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
  // Once registered, its record answers the device reads and it is one of the home's devices, as the EZ plug
  // after its binding. The cloud's removal, which this world's beacon side answers for every device, takes a
  // device (the switch or any other) out of both.
  beacons_.setRegistrationListener([&homes, &pairing](int64_t homeId, const Value& registered) {
    pairing.registerDevice(std::string("beacon-") + registered.value("mac", std::string()), registered);
    homes.addDevice(homeId, registered);
  });
  beacons_.setRemovalListener([&pairing](const std::string& devId) { pairing.removeDevice(devId); });
  beacons_.addV1Device(kSwitchMac, record, beaconKey, packets.dump());
}

void DemoBeaconSwitch::watch(const std::function<void(const std::string&)>& note) {
  const bool registeredNow = beacons_.isRegistered(kSwitchMac);
  if (!registered_ && registeredNow) {
    registered_ = true;
    note(fmt::format("the cloud registered {} under the activation adverts it announced", kSwitchName));
  } else if (registered_ && !registeredNow) {
    // The app took it back (a stopped or failed pairing): without its beacon key it waits to be paired again.
    registered_ = false;
    note(fmt::format("the cloud removed {} from the home at the app's request", kSwitchName));
  }
  if (!registered_ && Clock::monotonicNow() >= nextAdvert_) {
    device_->announcePacket(nextPacket_);
    nextPacket_ = (nextPacket_ + 1) % 3;
    nextAdvert_ = Clock::monotonicNow() + kAdvertInterval;
  }
  if (!keyHeard_ && device_->beaconKey()) {
    keyHeard_ = true;
    note(fmt::format("{} heard its beacon key from the app and is paired", kSwitchName));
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
