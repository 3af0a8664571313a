#include "beacon/beacon_module.h"

#include <mutex>

#include "beacon/beacon_manager/b_activator_request.h"
#include "beacon/beacon_manager/beacon_event.h"
#include "beacon/cloud/beacon_cloud_request.h"
#include "beacon/command/b_adversting_frame_hooks.h"
#include "beacon/public/smart_beacon_device.h"
#include "beacon/public/smart_beacon_manager.h"

namespace vanyx {

namespace {

// The frame codecs sit below the cloud requests; the binding query of a version 1 advert reaches them here.
void installFrameHooks() {
  VanyxBAdverstingFrameHooks hooks;
  hooks.queryDeviceBindingStatus = [](const std::string& uuid, const std::string& mac, const std::string& encryptValue,
                                      VanyxBAdverstingFrameHooks::BindingStatusResult result) {
    VanyxBeaconCloudRequest::queryDeviceBindingStatus(uuid, mac, encryptValue, std::move(result));
  };
  vanyxInstallBAdverstingFrameHooks(std::move(hooks));
}

}  // namespace

void vanyxsdk_registerBeaconModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    installFrameHooks();
    VanyxSmartBeaconDevice::registerDeviceClass();
  });
}

void vanyxsdk_resetBeaconModule() {
  VanyxSmartBeaconManager::resetForTesting();
  VanyxBeaconEvent::sharedInstance().resetForTesting();
  VanyxBActivatorRequestManager::sharedInstance().resetForTesting();
}

}  // namespace vanyx
