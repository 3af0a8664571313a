// VanyxSDKUtil: the SDK's utility class operations. A namespace rather than a class, so that each area
// declares its own operations in its own header (host-app checks, Wi-Fi information) and calls still read
// VanyxSDKUtil::operation(...).
#pragma once

#include <cstdint>
#include <string_view>


#include "foundation/bytes.h"

namespace vanyx::VanyxSDKUtil {

// Whether `appKey` is the key of one of the maker's own apps, of its consumer apps, or of a domestic-region
// app (the lists of VanyxSDKConfig). Never fails; an empty key is none of them.
bool isVanyxApp(std::string_view appKey);
bool isHalvine(std::string_view appKey);
bool isDomesticApp(std::string_view appKey);

// The leading hexadecimal digits of `text` (after blanks and an optional "0x", either case) as an unsigned
// 32-bit number, saturating at 4294967295; 0 when the text starts with no hexadecimal digit.
uint32_t vanyxsdk_getIntValueByHex(std::string_view text);

// XORs every byte of `data` with the key byte at the same position, in place, and returns `data`. When the
// key is shorter than the data the key is repeated from its start; an empty key leaves the data unchanged.
Bytes& vanyxsdk_xorEncodeData(Bytes& data, const Bytes& keyData);

// Compares two dot-separated versions component by component as integers, over the shorter component count:
// true when, at the first differing component, the device version is the greater; false when they agree
// over that count or the app version is greater.
bool vanyxsdk_compareVesionWithDeviceVersion(std::string_view deviceVersion, std::string_view appVersion);

}  // namespace vanyx::VanyxSDKUtil
