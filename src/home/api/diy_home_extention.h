// VanyxDiyHomeExtention: reads and changes the cloud's list of hidden devices and groups of one home. It
// keeps no copy and touches no cache: where hidden items are left out is the app's choice. Each call is a
// cloud request of the object itself; blocks run on the main queue, failures carry the cloud error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxDiyHomeExtention : public VanyxSmartRequest {
 public:
  // Success gets the hidden device ids, then the hidden group ids (each as the cloud gave it, in answer
  // order); an answer of another shape gives two empty lists.
  using HiddenItems = std::function<void(const Value& deviceIds, const Value& groupIds)>;
  void diyHomeFetchHiddenItemsWithGID(int64_t homeId, HiddenItems success, VanyxFailureError failure);
  // Hides (true) or shows again the devices, then the groups; success gets the cloud's answer.
  void diyHomeModifyHiddenItemsWithGID(int64_t homeId, const std::vector<std::string>& deviceIds,
                                       const std::vector<std::string>& groupIds, bool hidden, VanyxSuccessID success,
                                       VanyxFailureError failure);
};

}  // namespace vanyx
