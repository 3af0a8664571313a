#include "mesh/beacon/beacon_mesh_module.h"

#include "mesh/beacon/service/beacon_adv_service.h"
#include "mesh/sig/sig_mesh_support.h"

namespace vanyx {

void vanyxsdk_registerBeaconMeshModule() {
  VanyxSIGMeshQuickControlHooks hooks;
  hooks.setAdvDuration = [](double seconds) { VanyxBeaconAdvService::sharedInstance().setAdvDuration(seconds); };
  hooks.on = [](const std::string& mac) { VanyxBeaconAdvService::sharedInstance().on(mac); };
  hooks.off = [](const std::string& mac) { VanyxBeaconAdvService::sharedInstance().off(mac); };
  hooks.reverse = [](const std::string& mac) { VanyxBeaconAdvService::sharedInstance().reverse(mac); };
  hooks.flash = [](const std::string& mac, int64_t duration) {
    VanyxBeaconAdvService::sharedInstance().flash(mac, duration);
  };
  VanyxSIGMeshInstallQuickControlHooks(std::move(hooks));
}

void vanyxsdk_resetBeaconMeshModule() { VanyxBeaconAdvService::sharedInstance().resetForTesting(); }

}  // namespace vanyx
