// Moving a cloud call's blocks to the main queue, for the scene services whose callers expect both there
// (always asynchronously, also when the request layer already delivers on main).
#pragma once

#include "foundation/blocks.h"

namespace vanyx {

// Empty blocks stay empty.
VanyxSuccessID vanyxsdk_sceneSuccessOnMainQueue(VanyxSuccessID success);
VanyxFailureError vanyxsdk_sceneFailureOnMainQueue(VanyxFailureError failure);

}  // namespace vanyx
