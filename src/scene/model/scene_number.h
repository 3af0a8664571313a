// Number conversions of the scene editor's arithmetic. Values come from cloud records and the user's
// choices, so every conversion to an integer is defined for any input: it saturates at the 64-bit limits
// and maps NaN to 0, and the integer operations saturate instead of overflowing.
#pragma once

#include <cstdint>

namespace vanyx::scene {

// The value with its fraction dropped toward zero.
int64_t truncToInt(double value);
// The nearest integer, halves going away from zero (2.5 gives 3, -2.5 gives -3).
int64_t nearestInt(double value);

int64_t saturatingAdd(int64_t a, int64_t b);
int64_t saturatingSub(int64_t a, int64_t b);
int64_t saturatingMul(int64_t a, int64_t b);

}  // namespace vanyx::scene
