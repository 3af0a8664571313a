#include "sdk/zelvo_home_sdk_flutter.h"

#include "sdk/smart_sdk.h"

namespace vanyx {

void ZelvoHomeSdkFlutter::startWithAppKey(const std::string& appKey, const std::string& secretKey, bool debugMode) {
  auto& sdk = VanyxSmartSDK::sharedInstance();
  sdk.startWithAppKey(appKey, secretKey);
  sdk.setDebugMode(debugMode);
}

}  // namespace vanyx
