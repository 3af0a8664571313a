// The errors of the MQTT channel's own domain, "com.vanyxmqtt.www".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view kVanyxMQTTErrorDomain = "com.vanyxmqtt.www";
// User-info key of the underlying error: a dictionary {"domain", "code", "message", "userInfo"}.
inline constexpr std::string_view kVanyxErrorUnderlyingErrorKey = "NSUnderlyingError";

// Codes the channel raises in this domain.
enum VanyxMQTTErrorCode : int64_t {
  VanyxMQTTErrorRefused = 6000,         // refused by the channel before the broker was asked
  VanyxMQTTErrorSubscribeAck = 6001,    // the broker's grant was a refusal
  VanyxMQTTErrorEncode = 6002,          // the payload codec gave no payload
  VanyxMQTTErrorPublish = 6005,         // the publish failed with an error
  VanyxMQTTErrorSubscribeError = 6006,  // refusal with an error
};

// Message keys (untranslated) and reasons that callers compare.
inline constexpr std::string_view kVanyxMQTTSubscribeFail = "mqtt_subscribe_fail";
inline constexpr std::string_view kVanyxMQTTSubscribeFailAck = "mqtt_subscribe_fail_ack";
inline constexpr std::string_view kVanyxMQTTUnsubscribeFail = "mqtt_unsubscribe_fail";
inline constexpr std::string_view kVanyxMQTTPublishFail = "mqtt_publish_fail";
inline constexpr std::string_view kVanyxMQTTEncodeFail = "mqtt_encode_fail";

// An error of kVanyxMQTTErrorDomain with `code`. Its failure reason is `reason` when not empty, else
// `errorMsg` (the untranslated key, so callers can compare it); the underlying error is stored when given;
// when `errorMsg` is not empty, its localised text is the message and the description entry, otherwise
// there is no description.
VanyxError vanyxsdk_MQTTError(uint64_t code, std::string_view errorMsg, std::string_view reason = {},
                              const std::optional<VanyxError>& innerError = std::nullopt);
inline VanyxError vanyxsdk_MQTTError(uint64_t code, std::string_view errorMsg, const VanyxError& innerError) {
  return vanyxsdk_MQTTError(code, errorMsg, {}, innerError);
}

}  // namespace vanyx
