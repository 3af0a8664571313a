// Where the SDK finds its files: the host's resource directory, the SDK's own, and the credential image.
#pragma once

#include <string>

#include "sdk/env_config.h"

namespace vanyx {

// Name of the host's resource bundle (a directory of the host's resource directory) that holds the image.
inline constexpr std::string_view kVanyxCryptionBundle = "VanyxSmartCryption";

// The host's resource directory, as the host set it (empty: the host ships no resources).
std::string vanyxsdk_hostResourceDirectory();
void vanyxsdk_setHostResourceDirectory(std::string dir);
// The SDK's own resource directory (VanyxSDKPaths).
std::string vanyxsdk_sdkResourceDirectory();

// The credential image to use: `configPath` when not empty; else "v_s.bmp" ("v_s_daily.bmp" in the daily
// environment) in the host's "VanyxSmartCryption" directory, else in the SDK's resource directory. Answers
// the empty text when the chosen file does not exist (a configured path is never replaced by another).
std::string vanyxsdk_credentialImagePath(VanyxEnv env, const std::string& configPath);

}  // namespace vanyx
