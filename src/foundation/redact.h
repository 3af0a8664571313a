// Redaction of secrets before they reach a log line or an analytics event: local keys, session keys, tokens,
// passwords, PSKs. Every subsystem that logs a dictionary, a frame or a key passes it through here first.
#pragma once

#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

// True when a dictionary entry of this name holds a secret: an exact name from the list (any letter case:
// "localKey", "secKey", "token", "sid", "psk", "pwd", "sessionKey", ...) or a name containing "password",
// "passwd", "secret" or "token".
bool vanyxsdk_isSecretKey(std::string_view key);

// The masked form of a secret value: its length only, never any of its characters ("***(16)").
std::string vanyxsdk_redactSecret(std::string_view secret);

// A copy of `value` in which every entry with a secret name, at any depth of dictionaries and arrays, is
// masked (a text by vanyxsdk_redactSecret, any other value by "***"). Other entries are kept as they are.
Value vanyxsdk_redacted(const Value& value);

// For JSON text about to be logged: the text parsed, redacted and written compactly again. Text that is no
// JSON is answered unchanged, so callers use this for payloads they know to be JSON.
std::string vanyxsdk_redactedJSONString(std::string_view text);

}  // namespace vanyx
