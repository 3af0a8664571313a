/*
 * Reads ids strictly, from text or from a dynamic value, and answers none instead of a truncated
 * or wrapped number.
 */
#include "foundation/decimal_id.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vanyx {

std::optional<int64_t> vanyxsdk_decimalId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars alone would accept a leading minus and stop quietly at the first non-digit.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches overflow: 9223372036854775808 is all digits but one too large.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> vanyxsdk_decimalIdOf(const Value& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    // Compared while still unsigned, since the cast would turn a larger value negative.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    if (v < 0) return std::nullopt;
    return v;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // 2^63 is the first double beyond int64_t's range.
    if (!std::isfinite(v) || v < 0 || v >= 9223372036854775808.0 || std::trunc(v) != v) return std::nullopt;
    // 12.0 gives 12, while 12.5 was refused above; the range test must precede this cast, which is
    // undefined for values that do not fit.
    return static_cast<int64_t>(v);
  }
  if (value.is_string()) return vanyxsdk_decimalId(std::string_view(value.get_ref<const std::string&>()));
  return std::nullopt;
}

}  // namespace vanyx
