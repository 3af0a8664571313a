#include "mesh/sig_manager/smart_sig_mesh_config.h"

#include "foundation/error_table.h"
#include "foundation/never_destroyed.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"

namespace vanyx {

VanyxSmartSIGMeshConfig& VanyxSmartSIGMeshConfig::sharedInstance() {
  static NeverDestroyed<VanyxSmartSIGMeshConfig> instance;
  return *instance;
}

void VanyxSmartSIGMeshConfig::configBusinessImpl(std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> businessImpl,
                                                 std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> groupImpl) {
  std::lock_guard lock(mutex_);
  businessImpl_ = std::move(businessImpl);
  groupImpl_ = std::move(groupImpl);
}

std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> VanyxSmartSIGMeshConfig::businessImpl() const {
  std::lock_guard lock(mutex_);
  return businessImpl_;
}
std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> VanyxSmartSIGMeshConfig::businessImplOrDefault() const {
  if (auto impl = businessImpl()) return impl;
  vanyxSIGMeshObjects()->makeSharedMesh();
  return businessImpl();
}

VanyxError VanyxSmartSIGMeshConfig::noBusinessImplError() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "no SIG mesh business implementation");
}

void VanyxSmartSIGMeshConfig::setBusinessImpl(std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> impl) {
  std::lock_guard lock(mutex_);
  businessImpl_ = std::move(impl);
}
std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> VanyxSmartSIGMeshConfig::groupImpl() const {
  std::lock_guard lock(mutex_);
  return groupImpl_;
}
void VanyxSmartSIGMeshConfig::setGroupImpl(std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> impl) {
  std::lock_guard lock(mutex_);
  groupImpl_ = std::move(impl);
}
void VanyxSmartSIGMeshConfig::resetForTesting() { configBusinessImpl(nullptr, nullptr); }

}  // namespace vanyx
