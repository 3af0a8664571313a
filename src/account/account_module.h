// The account layer's hooks into the SDK, installed once per process from vanyxsdk_registerAllModules().
#pragma once

namespace vanyx {

// Registers VanyxSmartChannelRegEntry with the module router, lets the SDK's hosts follow the signed-in
// user's domain record, resumes the stored session at start-up and signs the user out when the cloud reports
// the session invalid.
void vanyxsdk_registerAccountModule();

// Puts the account singletons back into their state before start-up (tests).
void vanyxsdk_resetAccountModule();

}  // namespace vanyx
