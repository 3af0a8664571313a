/*
 * Wraps result and error blocks so that each call is queued on the main queue.
 */
#include "scene/service/scene_main_queue.h"

#include "foundation/dispatch.h"

namespace vanyx {

VanyxSuccessID vanyxsdk_sceneSuccessOnMainQueue(VanyxSuccessID success) {
  if (!success) return nullptr;
  return [success = std::move(success)](const Value& result) {
    // Copies the result, because the reference may be gone when the queued block runs.
    mainQueue()->async([success, result] { success(result); });
  };
}

VanyxFailureError vanyxsdk_sceneFailureOnMainQueue(VanyxFailureError failure) {
  if (!failure) return nullptr;
  return [failure = std::move(failure)](const VanyxError& error) {
    mainQueue()->async([failure, error] { failure(error); });
  };
}

}  // namespace vanyx
