#include "device_model/records/device_ota_model.h"

#include <charconv>

#include "foundation/model_mapper.h"
#include "foundation/text_util.h"

namespace vanyx {

const ModelSchema<VanyxSmartDeviceOTAModel>& VanyxSmartDeviceOTAModel::modelSchema() {
  using Self = VanyxSmartDeviceOTAModel;
  static const auto schema = ModelSchema<Self>() VANYX_DEVICE_OTA_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("otaUpgradeStatus", {"otaUpgradeStatus", "deviceUpgradeStatus"})
                                 .keys("gwBTSubDevOtaCap", {"gwBTSubDevOtaCap", "gw_bt_sub_dev_ota_cap"});
  return schema;
}

std::optional<std::string> VanyxSmartDeviceOTAModel::numberWithHexString(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  // The leading hexadecimal digits, kept modulo 2^32: longer texts keep the positions of their low 32 bits
  // instead of saturating, and the value is read unsigned so that bit 31 never spreads into bits 32 to 63.
  uint32_t value = 0;
  for (char c : hex) {
    int d = vanyxsdk_hexDigitValue(c);
    if (d < 0) break;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return std::to_string(value);
}

bool VanyxSmartDeviceOTAModel::bleCapabilityIsSupport(int64_t index, std::string_view hex) {
  auto number = numberWithHexString(hex);
  if (!number) return false;
  int64_t value = 0;
  std::from_chars(number->data(), number->data() + number->size(), value);
  return (static_cast<uint64_t>(value) >> (static_cast<uint64_t>(index) % 64)) & 1;
}

bool VanyxSmartDeviceOTAModel::deviceCapabilitySupport(int64_t index) const {
  return bleCapabilityIsSupport(index, bluetoothCapability_);
}

bool VanyxSmartDeviceOTAModel::isGatewaySubDevOTASupported(uint64_t deviceType) const {
  if (!gwBTSubDevOtaCap_) return false;
  auto c = static_cast<uint32_t>(*gwBTSubDevOtaCap_);
  switch (deviceType) {
    case 13:
      return (c >> 3) & 1;
    case 12:
      return (c >> 1) & 1;
    case 1:
      return c & 1;
    default:
      return false;
  }
}

uint64_t VanyxSmartDeviceOTAModel::blueConnectivitySupport() const {
  if (deviceCapabilitySupport(12)) return 0;
  if (deviceCapabilitySupport(11)) return 1;
  return 2;
}

template class VanyxModel<VanyxSmartDeviceOTAModel>;

}  // namespace vanyx
