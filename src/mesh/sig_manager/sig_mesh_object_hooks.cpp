#include "mesh/sig_manager/sig_mesh_object_hooks.h"

#include <mutex>

#include "foundation/error_table.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

VanyxError noMeshObject() { return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "no mesh object"); }

template <typename F>
void fillIfEmpty(F& into, F with) {
  if (!into) into = std::move(with);
}

std::shared_ptr<const VanyxSIGMeshObjectHooks> completed(VanyxSIGMeshObjectHooks hooks) {
  fillIfEmpty(hooks.makeSharedMesh, std::function<void()>([] {}));
  fillIfEmpty(hooks.bleCapabilityDisabled, std::function<bool()>([] { return false; }));
  fillIfEmpty(hooks.meshObject, decltype(hooks.meshObject)([](const std::string&, int64_t) { return nullptr; }));
  fillIfEmpty(hooks.removeMesh, decltype(hooks.removeMesh)([](const std::string&) {}));
  fillIfEmpty(hooks.meshModel, decltype(hooks.meshModel)([](const VanyxSmartBleMesh&) { return nullptr; }));
  fillIfEmpty(hooks.addSubDevice, decltype(hooks.addSubDevice)([](VanyxSmartBleMesh&, const std::string&,
                                                                 const std::string&, const std::string&,
                                                                 const std::string&, const std::string&,
                                                                 const std::string&, bool, const std::string&,
                                                                 const std::string&, const std::string&,
                                                                 const Value&, const std::string&,
                                                                 VanyxSIGMeshAddSuccess, VanyxFailureError failure) {
                if (failure) failure(noMeshObject());
              }));
  fillIfEmpty(hooks.nodeAddresses,
              decltype(hooks.nodeAddresses)([](VanyxSmartBleMesh&, int64_t, VanyxSuccessID, VanyxFailureError failure) {
                if (failure) failure(noMeshObject());
              }));
  fillIfEmpty(hooks.nodeAddress, decltype(hooks.nodeAddress)([](VanyxSmartBleMesh&, std::function<void(uint32_t)>,
                                                                VanyxFailureError failure) {
                if (failure) failure(noMeshObject());
              }));
  fillIfEmpty(hooks.sourceAddress,
              decltype(hooks.sourceAddress)([](VanyxSmartBleMesh&, VanyxSuccessID, VanyxFailureError failure) {
                if (failure) failure(noMeshObject());
              }));
  fillIfEmpty(hooks.groupAddress, decltype(hooks.groupAddress)([](const std::string&, std::function<void(uint32_t)>,
                                                                  VanyxFailureError failure) {
                if (failure) failure(noMeshObject());
              }));
  return std::make_shared<const VanyxSIGMeshObjectHooks>(std::move(hooks));
}

struct ObjectHooksSlot {
  std::mutex mutex;
  std::shared_ptr<const VanyxSIGMeshObjectHooks> hooks = completed({});
};

ObjectHooksSlot& objectHooksSlot() {
  static NeverDestroyed<ObjectHooksSlot> slot;
  return *slot;
}

}  // namespace

void vanyxInstallSIGMeshObjectHooks(VanyxSIGMeshObjectHooks hooks) {
  auto installed = completed(std::move(hooks));
  auto& slot = objectHooksSlot();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(installed);
}

std::shared_ptr<const VanyxSIGMeshObjectHooks> vanyxSIGMeshObjects() {
  auto& slot = objectHooksSlot();
  std::lock_guard lock(slot.mutex);
  return slot.hooks;
}

}  // namespace vanyx
