#include "ble/extras/ext_module/ext_module_registration.h"

#include "ble/extras/ext_module/smart_ext_module_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/report/config_package_notify_rows.h"

namespace vanyx {

void vanyxsdk_registerBleExtModule() {
  VanyxSmartExtModuleManager::sharedInstance();
  VanyxSmartBLEManagerServiceHooks hooks;
  hooks.activateExtendedModule = [](const std::string& devId, bool automatic, VanyxSuccessHandler success,
                                    VanyxFailureError failure) {
    VanyxSmartExtModuleManager::sharedInstance().activateExtendedModule(devId, automatic, std::move(success),
                                                                        std::move(failure));
  };
  hooks.getExtModuleType = [](const std::string& devId) {
    return VanyxSmartExtModuleManager::sharedInstance().getExtModuleType(devId);
  };
  hooks.activateExtendedWiFiModule = [](const std::string& devId, bool automatic, const std::string& ssid,
                                        const std::string& password, VanyxSuccessHandler success,
                                        VanyxFailureError failure) {
    VanyxSmartExtModuleManager::sharedInstance().activateExtendedWiFiModule(devId, automatic, ssid, password,
                                                                            std::move(success), std::move(failure));
  };
  hooks.activateExtendedModuleWithParams = [](const std::string& devId, const Value& params,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
    VanyxSmartExtModuleManager::sharedInstance().activateExtendedModule(devId, params, std::move(success),
                                                                        std::move(failure));
  };
  vanyxInstallSmartBLEManagerServiceHooks(hooks);
  vanyxUpdateBLEConfigPackageNotifyRows([](VanyxBLEConfigPackageNotifyRows& rows) {
    rows.saveExtendedModuleInfo = [](const std::string& devId, const Bytes& payload) {
      VanyxSmartExtModuleManager::sharedInstance().saveExtendedModuleInfoData(payload, devId);
    };
  });
}

void vanyxsdk_resetBleExtModule() { VanyxSmartExtModuleManager::sharedInstance().resetForTesting(); }

}  // namespace vanyx
