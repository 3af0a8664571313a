// Helpers shared by the encoder and the decoder of VanyxCoreMQModel; not for other callers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx::mqcodec {

// The key as text when it is text (null gives the empty key); none when it is another kind of value, which
// the caller logs and then uses in its text form.
std::optional<std::string> localKeyText(const Value& key);
Bytes mqTextBytes(std::string_view text);
// A time as a JSON number: whole values as integers, so no fraction is written.
Value timeValue(double time);
// The bytes parsed as a JSON dictionary or array; none otherwise.
std::optional<Value> parseJSONContainer(std::span<const uint8_t> bytes);
// AES-128-ECB decryption of `cipher` whose plaintext must be a JSON dictionary.
std::optional<Value> decryptJSONObject(const Bytes& cipher, const Bytes& key);

}  // namespace vanyx::mqcodec
