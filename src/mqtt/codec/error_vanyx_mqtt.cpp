/*
 * Builds an error that carries the untranslated reason for comparing and the localised text for
 * showing.
 */
#include "mqtt/codec/error_vanyx_mqtt.h"

#include <string>

#include "foundation/localization.h"

namespace vanyx {

VanyxError vanyxsdk_MQTTError(uint64_t code, std::string_view errorMsg, std::string_view reason,
                              const std::optional<VanyxError>& innerError) {
  Value info = Value::object();
  info[std::string(kVanyxErrorFailureReasonKey)] = std::string(reason.empty() ? errorMsg : reason);
  if (innerError) {
    // The inner error's own userInfo goes along, so an underlying error stored in it stays
    // reachable one level deeper.
    info[std::string(kVanyxErrorUnderlyingErrorKey)] = Value{{"domain", innerError->domain},
                                                             {"code", innerError->code},
                                                             {"message", innerError->message},
                                                             {"userInfo", innerError->userInfo}};
  }
  std::string description;
  if (!errorMsg.empty()) {
    description = vanyxsdk_localizedStringForKey(errorMsg, "", "");
    // Copied before the return moves the string out, so the message and this entry hold the same
    // text.
    info[std::string(kVanyxErrorDescriptionKey)] = description;
  }
  return VanyxError(std::string(kVanyxMQTTErrorDomain), static_cast<int64_t>(code), std::move(description),
                    std::move(info));
}

}  // namespace vanyx
