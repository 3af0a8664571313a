// The pairing register string: the user's two-character region code, the cloud's 8-character pairing token
// and its 4-character secret written together (14 characters). Every place that builds one, takes one apart
// or writes a token into a log line or an analytics event goes through these functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

inline constexpr size_t kVanyxRegisterStringLength = 14;
inline constexpr size_t kVanyxPairingTokenLength = 8;

// Region code, token and secret written together without separators.
std::string vanyxsdk_registerString(std::string_view regionCode, std::string_view token, std::string_view secret);
// The same from a token answer of the cloud ({"token", "secret", ...}); non-text members count as empty.
std::string vanyxsdk_registerStringFromTokenAnswer(std::string_view regionCode, const Value& answer);

// The token of a register string: characters 2 to 9 of a string of exactly 14 characters; none for any
// other length (the string is then not taken apart).
std::optional<std::string> vanyxsdk_tokenOfRegisterString(std::string_view registerString);

// What an analytics event carries of a register string or token: the 8-character token of a 14-character
// register string, else at most the first 8 characters of the text. Never the secret.
std::string vanyxsdk_pairingTokenForEvent(std::string_view text);
// What a log line carries of it: the event's token masked (its length only). The token is what a device
// registers under during the run; a log is read by more people than the cloud's analytics.
std::string vanyxsdk_pairingTokenForLog(std::string_view text);

}  // namespace vanyx
