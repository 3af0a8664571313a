// What the SIG mesh stack asks of the SIG mesh managers above it (mesh/sig_manager/, one manager per mesh
// in its registry): the registry installs these hooks when it is first used. Before that no manager is
// registered, and the calls below answer as an empty registry does (nothing found, nothing to tell).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "mesh/sig/mesh_state_manager.h"

namespace vanyx {

class MeshNodeWriter;

struct VanyxMeshStackHooks {
  // The mesh state of the registered manager whose network key is `netKey`.
  std::function<std::shared_ptr<MeshStateManager>(const Bytes& netKey)> meshStateWithNetKey;
  // The node of the mesh's quick-provisioning link.
  std::function<std::shared_ptr<MeshNodeWriter>(const std::string& meshId)> quickNodeOfMesh;
  // The address and device key of each device in the mesh's device list.
  std::function<std::vector<MeshNodeEntry>(const std::string& meshId)> nodesOfMesh;
  // The node `unicastHex` answered: the mesh's online query waits no longer for it.
  std::function<void(const std::string& meshId, const std::string& unicastHex)> nodeDidReport;
  // A message is sent to the node again: the mesh's online query waits for its (acknowledged) answer.
  std::function<void(const std::string& meshId, const std::string& unicastHex)> watchNodeReply;
};

void vanyxInstallMeshStackHooks(VanyxMeshStackHooks hooks);

// The calls the stack makes through the installed hooks; none, empty or nothing without them.
std::shared_ptr<MeshStateManager> vanyxMeshStateWithNetKey(const Bytes& netKey);
std::shared_ptr<MeshNodeWriter> vanyxMeshQuickNode(const std::string& meshId);
std::vector<MeshNodeEntry> vanyxMeshNodesOfMesh(const std::string& meshId);
void vanyxMeshNodeDidReport(const std::string& meshId, const std::string& unicastHex);
void vanyxMeshWatchNodeReply(const std::string& meshId, const std::string& unicastHex);

}  // namespace vanyx
