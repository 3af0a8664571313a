/*
 * Builds an error that carries its message twice, as the text and under the description key.
 */
#include "scene/model/scene_error.h"

#include <string>

namespace vanyx {

VanyxError vanyxsdk_sceneError(int64_t code, std::string_view message) {
  return VanyxError(std::string(kVanyxSmartSceneErrorDomain), code, std::string(message),
                    Value{{std::string(kVanyxErrorDescriptionKey), std::string(message)}});
}

}  // namespace vanyx
