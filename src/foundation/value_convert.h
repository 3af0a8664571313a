// Conversions of dynamic values (vanyx::Value) to text, numbers, booleans and containers, forgiving of
// missing and mistyped values as cloud and device data often are. A null Value stands for "no object".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// The text of a value: a string unchanged except that "null" in any letter case gives ""; null gives "";
// a boolean "1" or "0"; a number its shortest decimal text ("3", "-2", "0.5"); a dictionary or array its
// compact JSON text. This is the one text form used wherever values are compared "as text".
std::string vanyxsdk_toString(const Value& value);

// A number's value as a signed 64-bit integer (fractions truncated, booleans 1/0); any other value's text read
// as a leading decimal integer (blanks and a sign allowed before the digits, saturating on overflow); 0 when
// there is none.
int64_t vanyxsdk_toInt(const Value& value);
// A number's unsigned value; any other value's text read as a leading decimal integer. A negative value
// gives the unsigned reading of its 64 bits (-1 gives 18446744073709551615), as the platform's unsigned read
// of a signed value does; 0 when there is no number.
uint64_t vanyxsdk_toUInt(const Value& value);
// A number's value; any other value's text read as a leading decimal number ("2.5e1x" gives 25); 0 when there
// is none.
double vanyxsdk_toDouble(const Value& value);
float vanyxsdk_toFloat(const Value& value);
// A number's (or boolean's) truth value; null and the text "null" in any letter case give false; any other
// value gives true, every other text included ("0" and "" too).
bool vanyxsdk_toBool(const Value& value);

// The value itself when it is a dictionary (an array), else null. The pointer is valid as long as `value`.
const Value* vanyxsdk_toDictionary(const Value& value);
const Value* vanyxsdk_toArray(const Value& value);

// The value read as an unsigned 32-bit hexadecimal number: its text form (of bytes, their hex text) scanned
// after leading blanks and an optional "0x"; saturates at 4294967295; 0 when it does not begin with a digit.
uint32_t vanyxsdk_hexToUInt(const Value& value);
uint32_t vanyxsdk_hexToUInt(const Bytes& bytes);

// The leading hexadecimal digits of `text` scanned as by vanyxsdk_hexToUInt (VanyxSDKUtil's
// vanyxsdk_getIntValueByHex is this function).
uint32_t vanyxsdk_scanHexUInt32(std::string_view text);

// A random integer, uniform over the closed range [min, max], from the CSPRNG.
int64_t vanyxsdk_randomIntBetweenMin(int64_t min, int64_t max);

}  // namespace vanyx
