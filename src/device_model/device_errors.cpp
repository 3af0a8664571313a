#include "device_model/device_errors.h"

#include "foundation/localization.h"

namespace vanyx {
namespace {

VanyxError localizedError(std::string_view domain, int64_t code, std::string_view textKey,
                          std::optional<int64_t> optCode) {
  std::string text = vanyxsdk_localizedStringForKey(textKey, "");
  Value info = Value::object();
  info[std::string(kVanyxErrorDescriptionKey)] = text;
  if (optCode) info[std::string(VanyxErrorDpEventOptCodeKey)] = *optCode;
  return VanyxError(std::string(domain), code, std::move(text), std::move(info));
}

}  // namespace

VanyxError vanyxDeviceCoreError(int64_t code, std::string_view textKey, std::optional<int64_t> optCode) {
  return localizedError(kVanyxDeviceCoreKitErrorDomain, code, textKey, optCode);
}

VanyxError vanyxGeneralLocalizedError(int64_t code, std::string_view textKey, std::optional<int64_t> optCode) {
  return localizedError(kVanyxErrorDomain, code, textKey, optCode);
}

std::optional<int64_t> vanyxErrorOptCode(const VanyxError& error) {
  if (!error.userInfo.is_object()) return std::nullopt;
  auto it = error.userInfo.find(std::string(VanyxErrorDpEventOptCodeKey));
  if (it == error.userInfo.end() || !it->is_number()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace vanyx
