#include "mesh/mesh_module.h"

#include <mutex>

#include "home/build/home_utils.h"
#include "mesh/sig/smart_sig_mesh_search.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/mqtt_channel_ble_mesh.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"
#include "mesh/vendor/smart_ble_mesh.h"

namespace vanyx {

void vanyxsdk_registerMeshModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    VanyxSmartSIGMeshDevice::registerDeviceClass();
    VanyxSmartBleMesh::sharedInstance();
  });
  VanyxHomeUtils::registerClassAction("VanyxSmartSIGMeshManager", "offlineSIGMeshNetwork", [](const std::string&) {
    for (const auto& manager : VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager()) manager->offlineSIGMeshNetwork();
  });
}

void vanyxsdk_resetMeshModule() {
  VanyxSmartBleMeshSIGMesh::removeAllForTesting();
  VanyxSmartBleMeshSIGMesh::setSIGMeshNetworkMaxCount(3);
  VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
  VanyxSmartMeshEventManager::sharedInstance().resetForTesting();
  VanyxSmartBleMesh::sharedInstance();
  VanyxSmartSIGMeshManager::setPublishDpsImplementation(nullptr);
  vanyxsdk_resetMeshPublishSequenceForTesting();
  VanyxSmartSIGMeshConfig::sharedInstance().configBusinessImpl(std::make_shared<VanyxSmartSIGMeshService>(),
                                                               std::make_shared<VanyxSmartSIGMeshGroupService>());
}

}  // namespace vanyx
