/*
 * Both calls reach the one shared message handle: registering starts its observing, resetting runs
 * its logout action.
 */
#include "services/sharing/sharing_module.h"

#include "services/sharing/share_message_handle.h"

namespace vanyx {

void vanyxsdk_registerSharingModule() { VanyxSmartShareMessageHandle::sharedInstance()->startObserving(); }

void vanyxsdk_resetSharingModule() { VanyxSmartShareMessageHandle::sharedInstance()->logoutAction(); }

}  // namespace vanyx
