// What the SIG mesh managers ask of the mesh objects above them (VanyxSmartBleMesh, the app's object of a
// mesh, and VanyxSmartBleMeshGroup, in mesh/vendor/): the mesh module installs these hooks when it starts
// (vanyxInstallSIGMeshObjectHooks, mesh/vendor/smart_ble_mesh_sig.h). A manager holds its mesh object
// without knowing its class and reaches it only through them. Until they are installed there is no mesh
// object: none is made, none is found, and the cloud calls fail with "no mesh object".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartBleMesh;
class VanyxSmartBleMeshModel;

// (Device id, name, whether the cloud binds the node's publish address) of a sub-device's join.
using VanyxSIGMeshAddSuccess = std::function<void(const std::string& devId, const std::string& name, bool remoteBind)>;
using VanyxSIGMeshAddShortSuccess = std::function<void(const std::string& devId, const std::string& name)>;

struct VanyxSIGMeshObjectHooks {
  // Makes the process's shared mesh object if it is not made yet (it installs the default SIG mesh cloud
  // services and observes sign-out).
  std::function<void()> makeSharedMesh;
  // The shared mesh object's switch that keeps the mesh code off the radio.
  std::function<bool()> bleCapabilityDisabled;
  // A new mesh object for the mesh (VanyxSmartBleMesh::bleMeshWithMeshId).
  std::function<std::shared_ptr<VanyxSmartBleMesh>(const std::string& meshId, int64_t homeId)> meshObject;
  // Removes the mesh from the shared mesh object's records and the cloud, not awaited.
  std::function<void(const std::string& meshId)> removeMesh;
  // The cached mesh record of a mesh object.
  std::function<std::shared_ptr<VanyxSmartBleMeshModel>(const VanyxSmartBleMesh& mesh)> meshModel;
  // The mesh object's SIG mesh cloud calls (VanyxSmartBleMesh::addSIGMeshSubDeviceWithUuid and the
  // address allocations).
  std::function<void(VanyxSmartBleMesh& mesh, const std::string& uuid, const std::string& devKey,
                     const std::string& nodeId, const std::string& productId, const std::string& ver,
                     const std::string& mac, bool isFK, const std::string& companyId, const std::string& venderId,
                     const std::string& meshCategory, const Value& extra, const std::string& localId,
                     VanyxSIGMeshAddSuccess success, VanyxFailureError failure)>
      addSubDevice;
  std::function<void(VanyxSmartBleMesh& mesh, int64_t number, VanyxSuccessID success, VanyxFailureError failure)>
      nodeAddresses;
  std::function<void(VanyxSmartBleMesh& mesh, std::function<void(uint32_t)> success, VanyxFailureError failure)>
      nodeAddress;
  std::function<void(VanyxSmartBleMesh& mesh, VanyxSuccessID success, VanyxFailureError failure)> sourceAddress;
  // A new group address of the mesh from the cloud (VanyxSmartBleMeshGroup).
  std::function<void(const std::string& meshId, std::function<void(uint32_t)> success, VanyxFailureError failure)>
      groupAddress;
};

void vanyxInstallSIGMeshObjectHooks(VanyxSIGMeshObjectHooks hooks);
// The installed hooks (a snapshot: a hook runs outside any lock); the empty ones are filled with the
// answers of a process without mesh objects.
std::shared_ptr<const VanyxSIGMeshObjectHooks> vanyxSIGMeshObjects();

}  // namespace vanyx
