// JSON text to values and back, and building dictionaries where entries may be missing.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// Reading option that allows a top-level value that is neither a dictionary nor an array.
inline constexpr int kVanyxJSONReadingFragmentsAllowed = 4;
// Writing option for indented, multi-line text.
inline constexpr int kVanyxJSONWritingPrettyPrinted = 1;

// The one way into the SDK for JSON that comes from outside (peers, the cloud, stored files): every parse
// of outside bytes goes through vanyxsdk_objectFromJSONString, which refuses text nested deeper than the
// depth limit or longer than the size limit before any value is built. Copies, dumps and redaction of a
// parsed value recurse once per level, so an unbounded nesting (8,000 brackets fit in one UDP datagram)
// would overflow the stack of whichever thread touched the value next.
inline constexpr size_t kVanyxJSONDefaultMaxDepth = 64;
inline constexpr size_t kVanyxJSONDefaultMaxBytes = 64 * 1024 * 1024;

// The deepest nesting of arrays and dictionaries accepted (64 by default; a top-level dictionary is depth
// 1). Process-wide, any thread; 0 restores the default.
size_t vanyxsdk_JSONMaxDepth();
void vanyxsdk_setJSONMaxDepth(size_t depth);
// The longest text accepted, in bytes (64 MiB by default, the largest cloud answer body taken: a home of
// 10,000 devices fits many times over). Process-wide, any thread; 0 restores the default.
size_t vanyxsdk_JSONMaxBytes();
void vanyxsdk_setJSONMaxBytes(size_t bytes);

// Whether `text` is within both limits (says nothing of whether it is JSON).
bool vanyxsdk_JSONTextWithinLimits(std::string_view text);

// The value that `text` (UTF-8) encodes as JSON, top-level fragments allowed ("3", "\"a\"", "null" give a
// number, a text and the null value); none when the text is not JSON or is beyond the limits above.
std::optional<Value> vanyxsdk_objectFromJSONString(std::string_view text);
// The same with reading options: without kVanyxJSONReadingFragmentsAllowed only a dictionary or an array is
// accepted. On failure answers none and, when `error` is given, sets it (general domain, code 1501, the
// parser's message, or which limit the text is beyond).
std::optional<Value> vanyxsdk_objectFromJSONString(std::string_view text, int options, VanyxError* error);
// The same over raw bytes (a datagram, a decrypted body, a file's contents).
std::optional<Value> vanyxsdk_objectFromJSONData(std::span<const uint8_t> data, int options = kVanyxJSONReadingFragmentsAllowed,
                                                VanyxError* error = nullptr);

// The dictionary or array as compact JSON text; none for any other value or text that is not valid UTF-8.
std::optional<std::string> vanyxsdk_JSONString(const Value& container);
// The same with writing options (kVanyxJSONWritingPrettyPrinted: two-space indentation); on failure answers
// none and, when `error` is given, sets it.
std::optional<std::string> vanyxsdk_JSONStringWithOptions(const Value& container, int options, VanyxError* error);

// A dictionary built from parallel lists of values and keys (the first `count` of each, at most the shorter
// list): a missing value is stored as null, a pair whose key is missing is skipped. Never fails.
Value vanyxsdk_dictionaryWithObjects(std::span<const std::optional<Value>> objects,
                                     std::span<const std::optional<std::string>> keys);

// Stores `object` under `key` in `dictionary` only when the object is present and not null, the key is
// present and not null and the dictionary is a dictionary (a null dictionary becomes an empty one first).
// A key that is not text is stored under its text form. To store null deliberately, assign it directly.
// Answers whether the entry was set.
bool vanyxsdk_safeSetObject(Value& dictionary, const Value& object, const Value& key);

}  // namespace vanyx
