#include "pairing/pairing_models.h"

namespace vanyx {

VanyxError vanyxsdk_pcErrorWithCode(int64_t code, std::string_view message) {
  Value userInfo = Value::object();
  userInfo[std::string(kVanyxErrorDescriptionKey)] = std::string(message);
  return VanyxError(std::string(kVanyxActivatorErrorDomain), code, std::string(message), std::move(userInfo));
}

}  // namespace vanyx
