#include "mesh/mesh_module.h"

#include <mutex>

#include "home/build/home_utils.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/mqtt_channel_ble_mesh.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"
#include "mesh/sig_manager/quick/smart_sig_mesh_quick_activator.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"
#include "mesh/vendor/activator/smart_ble_mesh_activator.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/ble_mesh_multi_activator_service.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_ble_mesh_device.h"
#include "mesh/vendor/smart_ble_mesh_sig.h"
#include "mesh/vendor/smart_user_ble_mesh.h"
#include "mesh/vendor/vendor_mesh_settings.h"

namespace vanyx {

namespace {

// The vendor mesh activator's pairing records, kept and sent by the mesh event manager as the SIG mesh
// pairings' are.
class MeshEventPairingRecorder : public VanyxBleMeshPairingRecorder {
 public:
  void startPairEvent(const std::string& mac, const std::string& type, const std::string& token) override {
    VanyxSmartMeshEventManager::sharedInstance().startPairEventWithDiscoveryDeviceMac(mac, type, token);
  }
  void finishPairEvent(const std::string& mac, const VanyxBleMeshPairingOutcome& outcome) override {
    auto& events = VanyxSmartMeshEventManager::sharedInstance();
    auto record = events.fetchEventFromMac(mac);
    if (!record) return;
    record->setPid(outcome.pid);
    record->setIsSuccess(outcome.isSuccess);
    if (!outcome.isSuccess) {
      record->setStep(outcome.step);
      record->setErrorMsg(outcome.errorMsg);
      record->setErrorCode(outcome.errorCode);
    }
    if (outcome.capability) record->setCapability(*outcome.capability);
    events.logEventForMac(mac);
  }
};

void installVendorMeshPairingRecorder() {
  vanyxsdk_setVendorMeshPairingRecorder(std::make_shared<MeshEventPairingRecorder>());
}

}  // namespace

void vanyxsdk_registerMeshModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    VanyxSmartSIGMeshDevice::registerDeviceClass();
    VanyxSmartBLEMeshDevice::registerDeviceClass();
    VanyxSmartBLEMeshDevice::installDeviceModelHooks();
    vanyxInstallSmartBleMeshObjectHooks();
    VanyxSmartBleMesh::sharedInstance();
    vanyxsdk_installUserBleMeshStore();
    VanyxBLEMeshManager::sharedInstance();
    // The vendor mesh session record clears its session key at sign-out from the start.
    VanyxBLEMeshContext::sharedInstance();
  });
  installVendorMeshPairingRecorder();
  vanyxsdk_registerSIGMeshQuickActivator();
  VanyxHomeUtils::registerClassAction("VanyxSmartSIGMeshManager", "offlineSIGMeshNetwork", [](const std::string&) {
    for (const auto& manager : VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager()) manager->offlineSIGMeshNetwork();
  });
  VanyxHomeUtils::registerClassAction("VanyxBLEMeshManager", "stopActiveDevice", [](const std::string&) {
    auto& manager = VanyxBLEMeshManager::sharedInstance();
    if (mainQueue()->isCurrent())
      manager.stopActiveDevice();
    else
      mainQueue()->async([&manager] { manager.stopActiveDevice(); });
  });
}

void vanyxsdk_resetMeshModule() {
  VanyxSmartBleMeshSIGMesh::removeAllForTesting();
  VanyxSmartBleMeshSIGMesh::setSIGMeshNetworkMaxCount(3);
  VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
  VanyxSmartMeshEventManager::sharedInstance().resetForTesting();
  VanyxBLEMeshContext::sharedInstance().resetForTesting();
  VanyxVendorMeshSettings::sharedInstance().resetForTesting();
  VanyxBLEMeshCommand::resetCountersForTesting();
  installVendorMeshPairingRecorder();
  sec_reset_frame_seq_mesh();
  VanyxSmartBleMesh::sharedInstance().resetForTesting();
  vanyxsdk_resetBleMeshMultiActivators();
  VanyxBLEMeshManager::sharedInstance().resetForTesting();
  vanyxsdk_resetUserBleMeshStoreForTesting();
  VanyxSmartSIGMeshManager::setPublishDpsImplementation(nullptr);
  vanyxsdk_resetMeshPublishSequenceForTesting();
  VanyxSmartSIGMeshConfig::sharedInstance().configBusinessImpl(std::make_shared<VanyxSmartSIGMeshService>(),
                                                               std::make_shared<VanyxSmartSIGMeshGroupService>());
}

}  // namespace vanyx
