#include "beacon/command/quick_beacon_dp_model.h"

#include "foundation/text_util.h"

namespace vanyx {

std::optional<VanyxQuickBeaconDpModel> VanyxQuickBeaconDpModel::initWithDpData(std::string_view hex) {
  if (hex.size() < 4) return std::nullopt;
  const int idHigh = vanyxsdk_hexDigitValue(hex[0]);
  const int idLow = vanyxsdk_hexDigitValue(hex[1]);
  const int type = vanyxsdk_hexDigitValue(hex[2]);
  const int length = vanyxsdk_hexDigitValue(hex[3]);
  if (idHigh < 0 || idLow < 0 || type < 0 || length < 0) return std::nullopt;
  const size_t valueDigits = static_cast<size_t>(length) * 2;
  if (hex.size() < 4 + valueDigits) return std::nullopt;
  VanyxQuickBeaconDpModel model;
  model.dpId = std::to_string(idHigh * 16 + idLow);
  model.dpType = std::to_string(type);
  model.dpLength = length;
  model.dpValue = std::string(hex.substr(4, valueDigits));
  return model;
}

std::optional<std::string> VanyxQuickBeaconDpModel::splitDpData(std::string_view hex) {
  if (hex.size() < 5) return std::nullopt;
  const int length = vanyxsdk_hexDigitValue(hex[3]);
  if (length < 0) return std::nullopt;
  const size_t used = 4 + static_cast<size_t>(length) * 2;
  if (hex.size() <= used) return std::nullopt;
  return std::string(hex.substr(used));
}

}  // namespace vanyx
