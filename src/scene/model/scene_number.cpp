/*
 * Rounds or truncates a double before clamping it to the 64-bit range, and uses overflow-reporting
 * builtins to pick the limit for integer results.
 */
#include "scene/model/scene_number.h"

#include <cmath>
#include <limits>

namespace vanyx::scene {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A whole-numbered double as an integer, saturating; 2^63 itself is out of range.
int64_t saturate(double whole) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(whole)) return 0;
  // kMax has no exact double, so the test uses 2^63 with >=; -2^63 is exact and still fits.
  if (whole >= 9223372036854775808.0) return kMax;
  if (whole < -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(whole);
}

}  // namespace

int64_t truncToInt(double value) { return saturate(std::trunc(value)); }

int64_t nearestInt(double value) { return saturate(std::round(value)); }

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t out;
  // A sum overflows only when both operands have the same sign, so b alone gives the direction;
  // for subtraction the test on b is reversed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

int64_t saturatingMul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? kMin : kMax;
  return out;
}

}  // namespace vanyx::scene
