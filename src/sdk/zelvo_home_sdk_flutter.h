// ZelvoHomeSdkFlutter: the thin entry that a cross-platform host app calls instead of VanyxSmartSDK.
#pragma once

#include <string>

namespace vanyx {

class ZelvoHomeSdkFlutter {
 public:
  // Starts the SDK with the app's key and secret, then sets its debug mode from `debugMode`. Throws what
  // VanyxSmartSDK::startWithAppKey throws (debug mode is then left unchanged).
  static void startWithAppKey(const std::string& appKey, const std::string& secretKey, bool debugMode);
};

}  // namespace vanyx
