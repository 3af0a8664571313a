// VanyxSceneCoverService: the cloud's scene cover images and custom styles. Both blocks run on the main
// queue with the cloud's result or error unchanged.
#pragma once

#include "cloud_api/smart_request.h"

namespace vanyx {

class VanyxSceneCoverService : public VanyxSmartRequest {
 public:
  void getSmartSceneBackgroundCoverWithsuccess(VanyxSuccessID success, VanyxFailureError failure);
  void getSmartSceneCustomStyleListWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
};

}  // namespace vanyx
