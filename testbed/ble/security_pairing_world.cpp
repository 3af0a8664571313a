#include "testbed/ble/security_pairing_world.h"

namespace vanyx::testbed {

TestCloudWorkDelegate::PairingAnswers securityPairingAnswers(const SecurityDeviceProfile& profile,
                                                             const SecurityDeviceKeys& keys) {
  TestCloudWorkDelegate::PairingAnswers answers;
  answers.key = Value{{"encryptedAuthKey", SecurityBleDevice::cloudEncryptedAuthKey(profile, keys)},
                      {"random", kSecurityPairingRandomHex}};
  answers.registration = Value{{"devId", keys.devId},         {"localKey", keys.localKey},
                               {"secKey", keys.secretKey},    {"sign", keys.signHex},
                               {"uuid", keys.uuid},           {"beaconKey", kSecurityPairingBeaconKeyHex}};
  answers.record = Value{{"devId", keys.devId}, {"name", profile.name}, {"capability", 1}};
  answers.product = Value{{"productId", profile.productId}};
  return answers;
}

WorldBle::PairingDevice securityPairingDevice(const SecurityDeviceProfile& profile, const SecurityDeviceKeys& keys) {
  const auto answers = securityPairingAnswers(profile, keys);
  WorldBle::PairingDevice device;
  device.uuid = keys.uuid;
  device.productId = profile.productId;
  device.name = profile.name;
  device.key = answers.key;
  device.devId = keys.devId;
  device.localKey = keys.localKey;
  device.secKey = keys.secretKey;
  device.sign = keys.signHex;
  device.beaconKey = kSecurityPairingBeaconKeyHex;
  return device;
}

}  // namespace vanyx::testbed
