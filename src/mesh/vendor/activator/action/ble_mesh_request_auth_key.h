// VanyxBLEMeshRequestAuthKey: asks the node for its auth key and uuid (command 175) and waits for the parser's
// "VanyxBLEMeshRequestAuthKey"; one retry in all, taken by the first negative answer or time-out. 5 s each.
#pragma once

#include <cstdint>

#include "foundation/notification_center.h"
#include "mesh/vendor/activator/action/ble_mesh_action.h"

namespace vanyx {

class VanyxBLEMeshRequestAuthKey : public VanyxBLEMeshAction {
 public:
  VanyxBLEMeshRequestAuthKey();
  void execute() override;
  void handleActionTimeout() override;
  void requestAuthKey(uint32_t type);
  // True, taking the retry, when it was still unused.
  bool checkNeedRetry();
  bool isRetry() const { return isRetry_; }

 private:
  void didReciveAuthKey(bool ok);
  bool isRetry_ = false;
  ObserverToken observer_;
};

}  // namespace vanyx
