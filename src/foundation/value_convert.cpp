/*
 * Turns dynamic JSON values into plain C++ types, choosing the conversion by the type the value
 * actually holds. Text goes through small scanners that read a leading number and ignore whatever
 * follows it, so "12abc" reads as 12. Types without a numeric reading give 0 instead of an
 * exception. The unsigned, float and hexadecimal conversions build on the signed, double and text
 * ones, so a change to those reaches them too. Nothing here keeps state between calls.
 */
#include "foundation/text_util.h"
#include "foundation/value_convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/hex.h"
#include "foundation/random.h"
#include "foundation/sdk_util.h"

namespace vanyx {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Matches exactly four characters, ASCII case ignored and blanks not trimmed, so "NULL" matches
// and " null" does not. Text and boolean conversion share it to treat such a string like a missing
// value.
bool equalsNullIgnoringCase(std::string_view s) {
  if (s.size() != 4) return false;
  static constexpr char kNull[] = "null";
  for (size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kNull[i]) return false;
  }
  return true;
}

std::string numberText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Whole numbers print without a fraction or exponent, as integers do.
  if (d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), d);
  return std::string(buf, res.ptr);
}

// Reads a leading decimal integer after blanks and an optional sign; saturates on overflow.
int64_t scanLeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t magnitude = 0;
  bool overflow = false;
  // 2^63, the magnitude of the smallest int64_t and one more than the largest.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (overflow) continue;
    magnitude = magnitude * 10 + static_cast<uint64_t>(s[i] - '0');
    if (magnitude > kLimit) overflow = true;
  }
  if (negative) {
    // A magnitude of exactly 2^63 is returned as the minimum directly, since it has no positive
    // int64_t to negate.
    if (overflow || magnitude >= kLimit) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
  }
  if (overflow || magnitude >= kLimit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(magnitude);
}

// Reads a leading decimal number (sign, digits, fraction, exponent) after blanks; 0 when there is none.
double scanLeadingDouble(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The number starts after the sign because from_chars rejects a leading '+'; the sign is applied
  // again on return.
  size_t numberStart = i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers but "." or "-" alone is
  // not.
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // The exponent is taken only when a digit follows it. In "2e+x" the index stays before the 'e'
    // and the result is 2.
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  double value = 0;
  auto res = std::from_chars(s.data() + numberStart, s.data() + i, value);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value untouched on overflow or underflow: tell the two apart by the exponent.
    bool tiny = false;
    for (size_t k = numberStart; k < i; ++k) {
      // With an exponent, "1e-400" ends as 0 and "1e400" as infinity.
      if (s[k] == 'e' || s[k] == 'E') tiny = k + 1 < i && s[k + 1] == '-';
    }
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (res.ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

}  // namespace

// Reads leading hexadecimal digits after blanks and an optional 0x, stopping at the first other
// character. No digits give 0, and values too large for 32 bits give 0xFFFFFFFF.
uint32_t vanyxsdk_scanHexUInt32(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  // The prefix is skipped only when a hexadecimal digit follows, and the size test guards the read
  // of that third character. "0x" alone therefore reads its '0' and stops at the 'x'.
  if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && vanyxsdk_hexDigitValue(s[i + 2]) >= 0) i += 2;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    int d = vanyxsdk_hexDigitValue(s[i]);
    if (d < 0) break;
    // Clamping to one past the maximum at each step keeps the product far below the 64-bit limit
    // however long the text is, and still remembers that the value was too large.
    value = std::min(value * 16 + static_cast<uint64_t>(d), kMax + 1);
  }
  return static_cast<uint32_t>(std::min(value, kMax));
}

std::string vanyxsdk_toString(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return {};
    case Value::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return equalsNullIgnoringCase(s) ? std::string() : s;
    }
    case Value::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case Value::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Value::value_t::number_float:
      return numberText(value.get<double>());
    case Value::value_t::binary:
      return vanyxsdk_hexString(Bytes(value.get_binary().begin(), value.get_binary().end()));
    case Value::value_t::object:
    case Value::value_t::array:
      // Compact JSON; the replace handler keeps dump from throwing when a nested string holds
      // invalid UTF-8.
      return value.dump(-1, ' ', false, Value::error_handler_t::replace);
  }
  return {};
}

int64_t vanyxsdk_toInt(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
      return value.get<int64_t>();
    case Value::value_t::number_unsigned:
      // Values above the int64_t maximum wrap rather than saturate: 18446744073709551615 becomes
      // -1.
      return static_cast<int64_t>(value.get<uint64_t>());
    case Value::value_t::number_float: {
      double d = value.get<double>();
      if (std::isnan(d)) return 0;
      // The limits are ±2^63. They and NaN are handled before the cast, because casting a double
      // outside the target range is undefined; other values drop their fraction.
      if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
      if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Value::value_t::string:
      return scanLeadingInt(value.get_ref<const std::string&>());
    default:
      return 0;
  }
}

uint64_t vanyxsdk_toUInt(const Value& value) {
  switch (value.type()) {
    case Value::value_t::number_unsigned:
      return value.get<uint64_t>();
    case Value::value_t::number_float: {
      double d = value.get<double>();
      // NaN fails this test as well and becomes 0 through the signed conversion, which also takes
      // negatives: -1.9 becomes -1 and then 2^64 - 1.
      if (d >= 0) {
        if (d >= 1.8446744073709552e19) return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(d);
      }
      return static_cast<uint64_t>(vanyxsdk_toInt(value));
    }
    default:
      // Negative integers wrap the same way, and numeric text cannot exceed the int64_t maximum
      // here because it is scanned as signed.
      return static_cast<uint64_t>(vanyxsdk_toInt(value));
  }
}

double vanyxsdk_toDouble(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case Value::value_t::number_integer:
      return static_cast<double>(value.get<int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<double>(value.get<uint64_t>());
    case Value::value_t::number_float:
      return value.get<double>();
    case Value::value_t::string:
      return scanLeadingDouble(value.get_ref<const std::string&>());
    default:
      return 0;
  }
}

float vanyxsdk_toFloat(const Value& value) { return static_cast<float>(vanyxsdk_toDouble(value)); }

bool vanyxsdk_toBool(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::boolean:
      return value.get<bool>();
    case Value::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Value::value_t::number_float:
      return value.get<double>() != 0.0;
    case Value::value_t::string:
      // Text is not parsed as a number or a word: "0" and "false" both count as true.
      return !equalsNullIgnoringCase(value.get_ref<const std::string&>());
    default:
      // Objects, arrays and binary values are true even when empty.
      return true;
  }
}

// The pointer refers to the caller's value, so it must not outlive it; null means another type.
const Value* vanyxsdk_toDictionary(const Value& value) { return value.is_object() ? &value : nullptr; }

const Value* vanyxsdk_toArray(const Value& value) { return value.is_array() ? &value : nullptr; }

// Numbers are read through their decimal text, so the integer 10 becomes "10" and then 16.
uint32_t vanyxsdk_hexToUInt(const Value& value) {
  if (value.is_string()) return vanyxsdk_scanHexUInt32(value.get_ref<const std::string&>());
  return vanyxsdk_scanHexUInt32(vanyxsdk_toString(value));
}

// The first byte is the most significant: 01 02 becomes "0102", which is 258.
uint32_t vanyxsdk_hexToUInt(const Bytes& bytes) { return vanyxsdk_scanHexUInt32(vanyxsdk_hexString(bytes)); }

int64_t vanyxsdk_randomIntBetweenMin(int64_t min, int64_t max) { return vanyxsdk_randomIntBetween(min, max); }

namespace VanyxSDKUtil {

uint32_t vanyxsdk_getIntValueByHex(std::string_view text) { return vanyxsdk_scanHexUInt32(text); }

}  // namespace VanyxSDKUtil

}  // namespace vanyx
