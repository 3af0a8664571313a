/*
 * Passes the stack's questions up to whichever hooks are installed, held in one process-wide slot.
 * Each call takes a snapshot of the set under the lock, releases the lock, then runs the hook or
 * gives the empty answer.
 */
#include "mesh/sig/mesh_stack_hooks.h"

#include <mutex>

#include "foundation/never_destroyed.h"
#include "mesh/sig/mesh_node_writer.h"

namespace vanyx {

namespace {

struct StackHooksSlot {
  std::mutex mutex;
  // Starts as a set of empty functions, so the pointer is not null before the first install and
  // callers need only test the function they use.
  std::shared_ptr<const VanyxMeshStackHooks> hooks = std::make_shared<VanyxMeshStackHooks>();
};

StackHooksSlot& stackHooksSlot() {
  static NeverDestroyed<StackHooksSlot> slot;
  return *slot;
}

// A snapshot: a hook runs outside the lock and may reach the stack again.
std::shared_ptr<const VanyxMeshStackHooks> stackHooks() {
  auto& slot = stackHooksSlot();
  std::lock_guard lock(slot.mutex);
  return slot.hooks;
}

}  // namespace

void vanyxInstallMeshStackHooks(VanyxMeshStackHooks hooks) {
  // The whole set is replaced: a function left empty here is gone, not inherited from the set
  // before.
  auto installed = std::make_shared<const VanyxMeshStackHooks>(std::move(hooks));
  auto& slot = stackHooksSlot();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(installed);
}

std::shared_ptr<MeshStateManager> vanyxMeshStateWithNetKey(const Bytes& netKey) {
  // This local pointer keeps the set alive while its hook runs, even if another thread installs a
  // new one meanwhile.
  const auto hooks = stackHooks();
  return hooks->meshStateWithNetKey ? hooks->meshStateWithNetKey(netKey) : nullptr;
}

std::shared_ptr<MeshNodeWriter> vanyxMeshQuickNode(const std::string& meshId) {
  const auto hooks = stackHooks();
  return hooks->quickNodeOfMesh ? hooks->quickNodeOfMesh(meshId) : nullptr;
}

std::vector<MeshNodeEntry> vanyxMeshNodesOfMesh(const std::string& meshId) {
  const auto hooks = stackHooks();
  return hooks->nodesOfMesh ? hooks->nodesOfMesh(meshId) : std::vector<MeshNodeEntry>();
}

void vanyxMeshNodeDidReport(const std::string& meshId, const std::string& unicastHex) {
  const auto hooks = stackHooks();
  if (hooks->nodeDidReport) hooks->nodeDidReport(meshId, unicastHex);
}

void vanyxMeshWatchNodeReply(const std::string& meshId, const std::string& unicastHex) {
  const auto hooks = stackHooks();
  if (hooks->watchNodeReply) hooks->watchNodeReply(meshId, unicastHex);
}

}  // namespace vanyx
