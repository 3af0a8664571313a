#include "mesh/beacon/beacon_mesh_module.h"

#include <optional>
#include <vector>

#include "mesh/beacon/activator/smart_beacon_mesh_activator.h"
#include "mesh/beacon/service/beacon_adv_service.h"
#include "mesh/beacon/service/mesh_sub_package_advertising_manager.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

// The SIG mesh manager's proxy advert goes out as beacon-mesh sub-packages.
class BeaconMeshSubPackageAdvertiser : public VanyxSIGMeshSubPackageAdvertiser {
 public:
  void sendData(const Bytes& data) override { manager_.sendData(data); }
  void stopSend() override { manager_.stopSend(); }

 private:
  VanyxMeshSubPackageAdvertisingManager manager_;
};

}  // namespace

void vanyxsdk_registerBeaconMeshModule() {
  vanyxsdk_setSIGMeshSubPackageAdvertiserMaker([] { return std::make_shared<BeaconMeshSubPackageAdvertiser>(); });
  // A beacon-mesh device whose cloud registration failed forgets its pairing.
  vanyxsdk_setSIGMeshBeaconResetHook([](const std::string& mac) { VanyxBeaconAdvService::sharedInstance().reset(mac); });

  VanyxSIGMeshQuickControlHooks hooks;
  hooks.setAdvDuration = [](double seconds) { VanyxBeaconAdvService::sharedInstance().setAdvDuration(seconds); };
  hooks.on = [](const std::string& mac) { VanyxBeaconAdvService::sharedInstance().on(mac); };
  hooks.off = [](const std::string& mac) { VanyxBeaconAdvService::sharedInstance().off(mac); };
  hooks.reverse = [](const std::string& mac) { VanyxBeaconAdvService::sharedInstance().reverse(mac); };
  hooks.flash = [](const std::string& mac, int64_t duration) {
    VanyxBeaconAdvService::sharedInstance().flash(mac, duration);
  };
  VanyxSIGMeshInstallQuickControlHooks(std::move(hooks));

  // The SIG mesh scanner tells beacon-mesh devices by their frames.
  VanyxSIGMeshBeaconFrameHooks frames;
  frames.validateQuickBeaconformatData = [](const Value& advertisementData) {
    return VanyxMeshBeaconAdverstingQuickFrame::validateQuickBeaconformatData(advertisementData);
  };
  frames.frameWithAdverstingData = [](const std::vector<std::string>& texts) {
    std::vector<BleUuid> uuids;
    for (const auto& text : texts) {
      auto uuid = BleUuid::fromString(text);
      if (!uuid) return std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>();
      uuids.push_back(*uuid);
    }
    return VanyxMeshBeaconAdverstingQuickFrame::frameWithAdverstingData(uuids);
  };
  VanyxSIGMeshInstallBeaconFrameHooks(std::move(frames));

  // The beacon-mesh pairing engine fills the SIG mesh front activator's third slot.
  vanyxsdk_registerBeaconMeshActivator();
}

void vanyxsdk_resetBeaconMeshModule() { VanyxBeaconAdvService::sharedInstance().resetForTesting(); }

}  // namespace vanyx
