// VanyxSDKDevice: identifiers the SDK makes for the phone.
#pragma once

#include <string>

namespace vanyx {

class VanyxSDKDevice {
 public:
  // A new random (version 4) UUID from the CSPRNG, upper-case, "8-4-4-4-12" form.
  static std::string vanyxsdk_generateUUID();
};

}  // namespace vanyx
