// The scene subsystem's errors: the domain "com.scene.corekit", its codes, and the one helper every scene
// class builds its errors with.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/error.h"

namespace vanyx {

inline constexpr std::string_view kVanyxSmartSceneErrorDomain = "com.scene.corekit";

// Home id 0.
inline constexpr int64_t kVanyxSceneErrorIllegalHomeId = 20001;
// The cloud's answer is not of the type the operation expects.
inline constexpr int64_t kVanyxSceneErrorResponseType = 20003;
// A device or group id is empty.
inline constexpr int64_t kVanyxSceneErrorEmptyEntityId = 20004;
// Another argument is not valid.
inline constexpr int64_t kVanyxSceneErrorInvalidParams = 20099;

// An error of the scene domain with `code` and `message` (the message also as the localised description).
VanyxError vanyxsdk_sceneError(int64_t code, std::string_view message);

}  // namespace vanyx
