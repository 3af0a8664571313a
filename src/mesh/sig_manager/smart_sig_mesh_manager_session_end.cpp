// The manager's pairing at the end of the signed-in session: the run ends at once, before sign-out answers,
// with one report per device of the run, and nothing of it is registered or reported afterwards.
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "sdk/session_end.h"

namespace vanyx {

bool VanyxSmartSIGMeshManager::runEndedBySession() const {
  std::lock_guard lock(mutex_);
  return runEndedBySession_;
}

void VanyxSmartSIGMeshManager::endPairingAtSessionEnd() {
  std::vector<VanyxSIGMeshDeviceInfoPtr> unreported;
  std::optional<PendingLastReport> last;
  {
    std::lock_guard lock(mutex_);
    const bool running = isActiving_ || isBeaconActiving_ || !waitingSigDeviceInfo_.empty() ||
                         !waitingBeaconDeviceInfo_.empty() || pendingLast_.has_value();
    if (!running || runEndedBySession_) return;
    runEndedBySession_ = true;
    for (const auto& [mac, device] : runDevices_) {
      if (!reportedMacs_.count(mac)) unreported.push_back(device);
    }
    last = std::exchange(pendingLast_, std::nullopt);
    activeDeviceList_.clear();
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "pairing run ended by the session end: {} devices not finished",
             unreported.size());
  proxyTimers_.cancel("runEnd");
  // The sub-activators stop; what they report while stopping is dropped (the devices are reported below).
  stopActiveDevice();
  const VanyxError error = vanyxsdk_signedOutError();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto report = [weak, unreported, last, error] {
    auto self = weak.lock();
    if (!self) return;
    auto d = self->delegate();
    if (!d) return;
    for (const auto& device : unreported) d->sigMeshManagerDidFailToActiveDevice(*self, *device, error);
    // The run's end, then the last device's own outcome as the run's end would have reported it.
    self->reportRunEnd(last);
  };
  if (mainQueue()->isCurrent()) {
    report();
  } else {
    mainQueue()->async(report);
  }
}

}  // namespace vanyx
