// The accessory-information query of the Security session.
#include "ble/session/secret_new_config.h"

namespace vanyx {

namespace {

constexpr uint64_t kSecretFittingQueryType = 0x8020;

}  // namespace

void VanyxBLESecretNewConfig::queryFittingInfo(const VanyxBLEDevicePtr& device, bool activeQuery,
                                               VanyxBLEDataSuccess success, VanyxFailureError failure) {
  const Bytes payload{0x00, 0x01, static_cast<uint8_t>(activeQuery ? 0x01 : 0x00)};
  publishCommandWithDeviceInfo(device, kSecretFittingQueryType, payload, std::move(success), std::move(failure));
}

}  // namespace vanyx
