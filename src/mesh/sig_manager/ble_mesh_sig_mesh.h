// The registry of SIG mesh managers, one per mesh id, through which every part of the SIG mesh code finds
// the manager of a mesh, with the process-wide limit of SIG meshes, mesh creation in the cloud and the
// product look-up of unpaired devices. Guarded by a lock: device objects, the stack and sign-out reach it
// from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxSmartBleMeshModel;
class VanyxSmartSIGMeshManager;

class VanyxSmartBleMeshSIGMesh {
 public:
  // The manager of the model's mesh: the registered one (its TTL unchanged), or a new one whose mesh state
  // takes the TTL (1 to 255; 0 keeps the default), the node addresses and the record's keys. The record is
  // stored in the device cache. None for no model.
  static std::shared_ptr<VanyxSmartSIGMeshManager> initSIGMeshManager(std::shared_ptr<VanyxSmartBleMeshModel> model,
                                                                      int64_t ttl, std::vector<Bytes> nodeIds);
  // Registers `manager` under `meshId`, leaving any other id it was registered under and replacing what
  // was there; an empty id or no manager is ignored.
  static void addSIGMeshManager(std::shared_ptr<VanyxSmartSIGMeshManager> manager, const std::string& meshId);
  static std::shared_ptr<VanyxSmartSIGMeshManager> getSIGMeshManager(const std::string& meshId);
  // Every registered manager, in no fixed order.
  static std::vector<std::shared_ptr<VanyxSmartSIGMeshManager>> getAllSIGMeshManager();
  // Dismisses the mesh in the cloud (not awaited), takes its manager offline and unregisters it.
  static void deleteSIGMeshManager(const std::string& meshId);
  // Sign-out: every manager goes offline, forgets its keys and leaves the registry.
  static void logoutAllManagers();

  // How many SIG meshes may be connected at once (3 until set); the managers consult it.
  static void setSIGMeshNetworkMaxCount(int64_t count);
  static int64_t getSIGMeshNetworkMaxCount();

  // Creates a SIG mesh for a home in the cloud and caches its record (home id set). Fails with 1501 when no
  // business implementation is installed.
  static void createSIGMeshWithHomeId(int64_t homeId,
                                      std::function<void(const std::shared_ptr<VanyxSmartBleMeshModel>&)> success,
                                      VanyxFailureError failure);
  // The cloud's product record of an unpaired device by product id and/or uuid (empty ones are not sent).
  static void getUnActiceDeviceInfo(const std::string& productId, const std::string& uuid, VanyxSuccessID success,
                                    VanyxFailureError failure);

  static void removeAllForTesting();
};

}  // namespace vanyx
