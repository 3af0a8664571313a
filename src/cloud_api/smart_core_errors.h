// The error domain and codes of the signing core and its credential image, as a host branches on them
// (start-up throws VanyxSmartSDKException with one): the umbrella header gives them without the image code.
#pragma once

#include <cstdint>
#include <string_view>

namespace vanyx {

// Errors of the signing core and its credential image.
inline constexpr std::string_view kVanyxSmartCoreErrorDomain = "com.vanyx.smart.core";
enum VanyxSmartCoreErrorCode : int64_t {
  VanyxSmartCoreErrorImageUnreadable = 1,   // missing file, not a 24-bit BMP, or no record in it
  VanyxSmartCoreErrorImageUnsupported = 2,  // a record version this SDK does not know
  VanyxSmartCoreErrorImageSealBroken = 3,   // the mac does not match: another app secret (or, in a version 1
                                            // record, altered bytes)
  VanyxSmartCoreErrorImageWrongAppKey = 4,
  VanyxSmartCoreErrorImageWrongBundleId = 5,
  VanyxSmartCoreErrorNotStarted = 6,  // signing asked before the credentials were loaded
  VanyxSmartCoreErrorImageDamaged = 7,  // the record's digest does not match: changed or cut bytes
};

}  // namespace vanyx
