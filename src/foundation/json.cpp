/*
 * Reads and writes JSON text under process-wide limits on size and nesting, and fills dictionaries
 * from optional or loosely typed parts. A read checks the size, scans the nesting, parses, and
 * then checks the top-level type. Reading and writing failures come back as an empty optional,
 * with a general-failure error for a caller that passed a place for it.
 */
#include "foundation/json.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "foundation/error_table.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// Each limit is atomic by itself and the two are not updated together. Relaxed ordering is enough,
// since no other data is published through them.
std::atomic<size_t> gMaxDepth{kVanyxJSONDefaultMaxDepth};
std::atomic<size_t> gMaxBytes{kVanyxJSONDefaultMaxBytes};

// Whether the brackets outside strings ever nest deeper than `limit`. Only valid JSON matters (the parser
// refuses the rest), so a string is what lies between an opening quote and the next unescaped one. A text
// no longer than the limit cannot nest deeper than it and is not scanned.
bool nestsDeeperThan(std::string_view text, size_t limit) {
  if (text.size() <= limit) return false;
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // A backslash takes the next character with it, so an escaped quote does not end the string,
      // and an escaped backslash does not escape the quote after it.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // The limit itself is allowed: with limit 2, [[1]] passes and [[[1]]] stops at its third
        // bracket.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // Keeps the unsigned depth from wrapping on a stray closing bracket; the parser refuses
        // such text later.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

size_t vanyxsdk_JSONMaxDepth() { return gMaxDepth.load(std::memory_order_relaxed); }
void vanyxsdk_setJSONMaxDepth(size_t depth) {
  // Zero restores the default, so it can serve neither as "no limit" nor as "allow nothing".
  gMaxDepth.store(depth == 0 ? kVanyxJSONDefaultMaxDepth : depth, std::memory_order_relaxed);
}
size_t vanyxsdk_JSONMaxBytes() { return gMaxBytes.load(std::memory_order_relaxed); }
void vanyxsdk_setJSONMaxBytes(size_t bytes) {
  gMaxBytes.store(bytes == 0 ? kVanyxJSONDefaultMaxBytes : bytes, std::memory_order_relaxed);
}

bool vanyxsdk_JSONTextWithinLimits(std::string_view text) {
  // The size is compared first, so an overlong text is not scanned. A text of exactly the maximum
  // size passes.
  return text.size() <= vanyxsdk_JSONMaxBytes() && !nestsDeeperThan(text, vanyxsdk_JSONMaxDepth());
}

std::optional<Value> vanyxsdk_objectFromJSONData(std::span<const uint8_t> data, int options, VanyxError* error) {
  // Views the bytes in place as characters, without a copy.
  return vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                       options, error);
}

std::optional<Value> vanyxsdk_objectFromJSONString(std::string_view text) {
  return vanyxsdk_objectFromJSONString(text, kVanyxJSONReadingFragmentsAllowed, nullptr);
}

std::optional<Value> vanyxsdk_objectFromJSONString(std::string_view text, int options, VanyxError* error) {
  // Read once, so the check and the message name the same limit even if another thread changes it
  // in between.
  const size_t maxBytes = vanyxsdk_JSONMaxBytes();
  if (text.size() > maxBytes) {
    if (error) {
      *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure,
                                           "JSON text of " + std::to_string(text.size()) + " bytes is longer than the limit of " +
                                               std::to_string(maxBytes));
    }
    return std::nullopt;
  }
  const size_t maxDepth = vanyxsdk_JSONMaxDepth();
  // Runs before the parse, so no Value is built from a text that nests too deep.
  if (nestsDeeperThan(text, maxDepth)) {
    if (error) {
      *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure,
                                           "JSON text is nested deeper than the limit of " + std::to_string(maxDepth) + " levels");
    }
    return std::nullopt;
  }
  // Parsed without exceptions: decoders try bytes that are often not JSON (binary MQTT payloads), and an
  // unwound exception per message costs more than the parse. Only a caller that asks for the reason pays
  // for a second, throwing parse that names it.
  Value parsed = Value::parse(text.begin(), text.end(), nullptr, false);
  // Discarded marks a failed parse and differs from null: the text null parses to a valid null
  // Value and goes on to the fragment check.
  if (parsed.is_discarded()) {
    if (error) {
      std::string reason = "JSON text could not be parsed";
      try {
        parsed = Value::parse(text.begin(), text.end());
      } catch (const Value::exception& e) {
        reason = e.what();
      }
      *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, reason);
    }
    return std::nullopt;
  }
  // Without the fragments bit, a bare 42 is refused although it parsed, while {} and [] pass.
  if (!(options & kVanyxJSONReadingFragmentsAllowed) && !parsed.is_object() && !parsed.is_array()) {
    if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "JSON text did not start with array or object");
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string> vanyxsdk_JSONString(const Value& container) {
  return vanyxsdk_JSONStringWithOptions(container, 0, nullptr);
}

std::optional<std::string> vanyxsdk_JSONStringWithOptions(const Value& container, int options, VanyxError* error) {
  if (!container.is_object() && !container.is_array()) {
    if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "Invalid top-level type in JSON write");
    return std::nullopt;
  }
  try {
    // An indent of -1 writes everything on one line. dump throws on a string that is not valid
    // UTF-8, which the catch turns into an empty result.
    return container.dump((options & kVanyxJSONWritingPrettyPrinted) ? 2 : -1);
  } catch (const Value::exception& e) {
    if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, e.what());
    return std::nullopt;
  }
}

Value vanyxsdk_dictionaryWithObjects(std::span<const std::optional<Value>> objects,
                                     std::span<const std::optional<std::string>> keys) {
  Value out = Value::object();
  // Pairs by position up to the shorter list; surplus objects or keys are ignored.
  size_t count = std::min(objects.size(), keys.size());
  for (size_t i = 0; i < count; ++i) {
    if (!keys[i]) continue;
    // A missing object is stored as null, so its key stays visible, whereas a missing key drops
    // the pair. A repeated key keeps the last object.
    out[*keys[i]] = objects[i] ? *objects[i] : Value(nullptr);
  }
  return out;
}

bool vanyxsdk_safeSetObject(Value& dictionary, const Value& object, const Value& key) {
  // Refusals come before any write, so an answer of false means the dictionary is unchanged. A
  // null dictionary becomes an object only once the object and key are accepted.
  if (object.is_null() || object.is_discarded() || key.is_null() || key.is_discarded()) return false;
  if (dictionary.is_null()) dictionary = Value::object();
  if (!dictionary.is_object()) return false;
  if (key.is_string()) {
    dictionary[key.get<std::string>()] = object;
  } else {
    // Different keys that convert to the same text share one entry, and the later object replaces
    // the earlier.
    dictionary[vanyxsdk_toString(key)] = object;
  }
  return true;
}

}  // namespace vanyx
