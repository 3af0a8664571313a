#include "mesh_tour.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <vanyxsdk/device/smart_device.h>
#include <vanyxsdk/device_model/records/ble_mesh_model.h>
#include <vanyxsdk/device_model/records/device_model.h>
#include <vanyxsdk/home/api/smart_home.h>
#include <vanyxsdk/mesh/sig/mesh_settings.h>
#include <vanyxsdk/mesh/sig_manager/ble_mesh_sig_mesh.h>
#include <vanyxsdk/mesh/sig_manager/smart_sig_mesh_manager.h>

#include "example_support.h"
#include "report_watcher.h"

namespace vanyx::example {
namespace {

// The demo's mesh light carries this maker's MAC prefix. Any device is provisioned the standard way; the
// prefix lets the SDK recognise the maker's own devices, which get quick provisioning where they offer it and
// the maker's device rules once provisioned.
constexpr const char* kMakerMacPrefix = "dc23";

// Hears the first device waiting to be provisioned, and the outcome of its pairing run.
class MeshPairing : public VanyxSmartSIGMeshManagerDelegate {
 public:
  void sigMeshManagerDidScanedDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& d) override {
    std::lock_guard lock(mutex_);
    if (found_ || !d.peripheral) return;
    found_ = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>(d);
    changed_.notify_all();
  }
  void sigMeshManagerDidActiveSubDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo&,
                                        const std::optional<std::string>& devId,
                                        const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    devId_ = devId.value_or("");
    if (error) failure_ = describe(*error);
    reported_ = true;
    changed_.notify_all();
  }
  void sigMeshManagerDidFailToActiveDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo&,
                                           const VanyxError& error) override {
    std::lock_guard lock(mutex_);
    failure_ = describe(error);
    reported_ = true;
    changed_.notify_all();
  }

  VanyxSIGMeshDeviceInfoPtr waitFound(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return found_ != nullptr; });
    return found_;
  }
  // The paired device's id, or the failure's text.
  std::pair<std::string, std::string> waitReported() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPairingTimeout, [&] { return reported_; })) return {"", "no answer within 90 s"};
    return {devId_, failure_.empty() && devId_.empty() ? "no device id" : failure_};
  }

 private:
  // Provisioning, configuration and the cloud's registration take longer than one plain step.
  static constexpr auto kPairingTimeout = std::chrono::seconds(90);
  std::mutex mutex_;
  std::condition_variable changed_;
  VanyxSIGMeshDeviceInfoPtr found_;
  bool reported_ = false;
  std::string devId_;
  std::string failure_;
};

}  // namespace

bool tourMeshLight(int64_t homeId) {
  auto home = VanyxSmartHome::homeWithHomeId(homeId);
  auto mesh = home ? home->sigMeshModel() : nullptr;
  if (!mesh) {
    say("mesh: the home has no SIG mesh");
    return false;
  }
  VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({kMakerMacPrefix});
  auto manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(mesh, 0, {});
  if (!manager) {
    say("mesh: no SIG mesh manager for mesh " + mesh->meshId());
    return false;
  }
  auto pairing = std::make_shared<MeshPairing>();
  manager->setDelegate(pairing);
  say("mesh: searching the home's SIG mesh " + mesh->meshId() + " for devices waiting to be provisioned");
  // The radio has one scan, which the other managers' listening may take over: the search starts again
  // every 5 s until a device is heard.
  VanyxSIGMeshDeviceInfoPtr device;
  for (int attempt = 0; attempt < 6 && !device; ++attempt) {
    manager->startScanWithScanType(0, mesh);
    device = pairing->waitFound(std::chrono::seconds(5));
  }
  if (!device) {
    say("mesh: no device waiting to be provisioned was heard within 30 s");
    manager->stopSerachDevice();
    return false;
  }
  say("mesh: heard a device waiting to be provisioned: " + device->mac + " (product " + device->productId + ")");
  say("mesh: provisioning " + device->mac + " into the home's mesh ...");
  manager->startActive({device});
  const auto [devId, pairFailure] = pairing->waitReported();
  if (devId.empty()) {
    say("mesh: provisioning " + device->mac + " failed: " + pairFailure);
    manager->stopSerachDevice();
    return false;
  }
  auto light = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (!light) {
    say("mesh: the provisioned node " + devId + " is not among the devices");
    return false;
  }
  const std::string name = light->deviceModel()->name();
  say("mesh: " + name + " [" + devId + "] is provisioned into the mesh as node " + light->deviceModel()->nodeId() +
      " and registered in the home");

  auto watcher = std::make_shared<ReportWatcher>();
  light->setDelegate(watcher);
  const Value dps = {{"20", true}};
  auto failure = await("mesh: publishing " + dps.dump() + " to " + name + " over the mesh",
                       [&](auto ok, auto fail) { light->publishDps(dps, ok, fail); });
  if (!failure.empty()) {
    say("mesh: the DP was not taken: " + failure);
    return false;
  }
  const Value report = watcher->waitFor(dps);
  if (report.is_null()) {
    say("mesh: no status report from " + name + " within 30 s");
    return false;
  }
  say("mesh: status report from " + name + " over the mesh: " + report.dump());
  return true;
}

}  // namespace vanyx::example
