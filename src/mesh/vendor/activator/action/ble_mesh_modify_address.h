// VanyxBLEMeshModifyAddress: asks the activator's delegate for the node's new address (1 to 255), sends the
// address assignment (command 170) and waits for the node's 0xE1 confirmation through the parser's
// "VanyxBLEMeshModifyAddress". 5 s.
#pragma once

#include <cstdint>

#include "foundation/notification_center.h"
#include "mesh/vendor/activator/action/ble_mesh_action.h"

namespace vanyx {

class VanyxBLEMeshModifyAddress : public VanyxBLEMeshAction {
 public:
  VanyxBLEMeshModifyAddress();
  void execute() override;
  void handleActionTimeout() override;
  void replaceDeviceWithNewAddress(int64_t address);

 private:
  void didModifyAddress(bool ok);
  ObserverToken observer_;
};

}  // namespace vanyx
