// VanyxBLEMeshSetNewMesh: hands the node the mesh it joins: the new name (0x04), password (0x05) and long-term
// key (0x06), each enciphered under the session key, then reads the node's 0x07 confirmation; a sub-device is
// then registered through the activator's delegate. 10 s.
#pragma once

#include <string>

#include "foundation/bytes.h"
#include "mesh/vendor/activator/action/ble_mesh_action.h"

namespace vanyx {

class VanyxBLEMeshSetNewMesh : public VanyxBLEMeshAction {
 public:
  ~VanyxBLEMeshSetNewMesh() override;
  void execute() override;
  void handleActionTimeout() override;

 private:
  void setMeshName(const std::string& name, const std::string& password);
  void setMeshPassword();
  void setMeshLTK();
  void read();
  void parseData(const Bytes& reply);

  Bytes nameMessage_, passwordMessage_, ltkMessage_;  // built up front under the session key
};

}  // namespace vanyx
