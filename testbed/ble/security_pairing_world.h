// The cloud's side of one simulated Security device: the answers the test cloud-work delegate gives a pairing
// of that device, made from the same keys the device holds (its key 1 as the cloud's encrypted auth key, the
// identity and keys it expects in the pair request).
#pragma once

#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/test_cloud_work_delegate.h"
#include "testbed/cloud/world_ble.h"

namespace vanyx::testbed {

// The IV the cloud hands over with the key ("random"), as hex.
inline constexpr const char* kSecurityPairingRandomHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
// The beacon key of the registration result, as hex.
inline constexpr const char* kSecurityPairingBeaconKeyHex = "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

TestCloudWorkDelegate::PairingAnswers securityPairingAnswers(const SecurityDeviceProfile& profile,
                                                             const SecurityDeviceKeys& keys);

// The same device as the test cloud's BLE world pairs it: the same key answer and registration keys.
WorldBle::PairingDevice securityPairingDevice(const SecurityDeviceProfile& profile, const SecurityDeviceKeys& keys);

}  // namespace vanyx::testbed
