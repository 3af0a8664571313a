// The BLE benchmarks' radio: a fresh virtual air under the SDK's radio (the virtual radio itself, or the BlueZ
// radio over a private bus to the BlueZ stand-in) installed for the object's life, with the
// agent hub and the device registry reset on both ends so that every repetition starts from nothing, and a
// bound Security device connected through its session object the way the BLE manager connects one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ble/platform/agent.h"
#include "ble/session/device_info.h"
#include "ble/session/secret_new_config.h"
#include "foundation/value.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/test_cloud_work_delegate.h"
#include "testbed/bluez/radio_bench.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::bench {

// A connected Security session; `error` says why the device did not connect (empty once it did).
struct BleBenchSecuritySession {
  std::shared_ptr<testbed::SecurityBleDevice> device;
  VanyxBLEDevicePtr session;
  std::shared_ptr<VanyxBLESecretNewConfig> config;
  std::shared_ptr<testbed::TestCloudWorkDelegate> cloud;
  std::string error;
};

// What sets one benchmark's Security device apart.
struct BleBenchSecurityOptions {
  std::string uuid;  // 20 characters
  std::string devId;
  // Write-without-response credits of the device's link; 0 keeps the air's default.
  size_t writeWithoutResponseCredits = 0;
  // The device's largest MTU; 0 keeps the benchmarks' 247.
  size_t maximumMtu = 0;
  // The device's DP schema; none when null.
  Value schema;
};

class BleBenchRadio {
 public:
  // The data directory is a fresh temporary one named after `dataPrefix`, removed (and the one before
  // restored) once the queues have written what they had for it; the phone's MTU is 247.
  explicit BleBenchRadio(std::string_view dataPrefix, testbed::RadioKind kind = testbed::RadioKind::virtualRadio);
  ~BleBenchRadio();
  BleBenchRadio(const BleBenchRadio&) = delete;
  BleBenchRadio& operator=(const BleBenchRadio&) = delete;

  VirtualAir& air() { return *air_; }
  // The wrapper layer's agent the benchmarks scan and connect with.
  const std::shared_ptr<VanyxBLEAgent>& agent() const { return agent_; }

  // Scans until the peripheral `identifier` advertises (null when it never does within the wait's bound).
  std::shared_ptr<VanyxBLEPeripheral> scan(const std::string& identifier);
  // A bound Security device of protocol 4 and MTU 247, scanned, its session object equipped by the factory,
  // registered and connected with the cloud keys.
  BleBenchSecuritySession connectSecurityDevice(const BleBenchSecurityOptions& options);

 private:
  std::filesystem::path previousData_;
  testbed::TempDir data_;
  std::shared_ptr<VirtualAir> air_;
  testbed::RadioBench bench_;
  std::shared_ptr<VanyxBLEAgent> agent_;
};

// Writes `data` without response as the SDK's own writers do: when the link's backlog refuses it, waits (on
// the calling thread, which only a benchmark may hold) until the link has room and writes it again. False
// when the link dropped instead.
bool writeWaitingForRoom(VanyxBLECharacteristic& characteristic, const Bytes& data);

}  // namespace vanyx::bench
