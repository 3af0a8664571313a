/*
 * Runs a Bluetooth scan for one mesh name and turns each new peripheral into a device model for
 * the delegate. Advertisements pass a name filter in the agent, then a second name check, a
 * duplicate check and the parser. Scan and timer callbacks hold the search weakly, so neither
 * keeps it alive.
 */
#include "mesh/vendor/search/smart_ble_mesh_search.h"

#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/vendor/vendor_mesh_settings.h"

namespace vanyx {

namespace {
constexpr std::string_view kVmeshSearchTimeoutKey = "onDiscoverTimeOut";
}  // namespace

VanyxSmartBleMeshSearch::~VanyxSmartBleMeshSearch() { delayed_.cancelAll(); }

std::shared_ptr<VanyxBLEAgent> VanyxSmartBleMeshSearch::agent() {
  // A null answer from the hub is not kept, so the next call asks again.
  if (!agent_) agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_MESH);
  return agent_;
}

void VanyxSmartBleMeshSearch::startSearch() {
  if (meshName_.empty()) meshName_ = VanyxVendorMeshSettings::sharedInstance().factoryMeshName();
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "--- start scan BLEMesh ---");
  auto scanAgent = agent();
  if (!scanAgent) return;
  // The filter works on a copy of the name. handleDiscoveredDevice compares with the current one,
  // so after setMeshName results of the running scan are dropped until a new start.
  const std::string wanted = meshName_;
  std::weak_ptr<VanyxSmartBleMeshSearch> weak = weak_from_this();
  scanAgent->discoverServiceUUID(
      std::nullopt, std::nullopt,
      [wanted](const BleAdvertisementData& advertisement, int) {
        return advertisement.localName && *advertisement.localName == wanted;
      },
      [weak](const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::optional<VanyxError>&) {
        auto self = weak.lock();
        if (self && peripheral) self->handleDiscoveredDevice(peripheral);
      });
  if (timeout_ > 0) {
    // Ends the timer of an earlier start, which would otherwise cut this scan short.
    delayed_.cancel(kVmeshSearchTimeoutKey);
    delayed_.perform(std::string(kVmeshSearchTimeoutKey),
                     std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout_)), [weak] {
                       if (auto self = weak.lock()) self->onDiscoverTimeOut();
                     });
  }
}

void VanyxSmartBleMeshSearch::handleDiscoveredDevice(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  const auto advertisement = peripheral->advertisingData();
  if (!advertisement || advertisement->localName != meshName_) return;
  const std::string identifier = peripheral->UUIDString();
  if (searchedDevices_.count(identifier) != 0) return;
  auto model = VanyxBleMeshDeviceModel::modelWithBLEPeripheral(peripheral);
  // A peripheral that cannot be parsed is not recorded, so a later advertisement from it gets
  // another try.
  if (!model) return;
  // Recorded even without a delegate; a delegate set later is not told of this node unless the
  // list is emptied first.
  searchedDevices_[identifier] = model;
  if (auto delegate = delegate_.lock()) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "bleMesh discover peripheral");
    // Held weakly because the delegate may go away before the main queue runs the block.
    std::weak_ptr<VanyxSmartBleMeshSearchDelegate> weakDelegate = delegate;
    mainQueue()->async([weakDelegate, model] {
      if (auto target = weakDelegate.lock()) target->didDiscoverDevice(model);
    });
  }
}

void VanyxSmartBleMeshSearch::stopSearch() {
  delayed_.cancel(kVmeshSearchTimeoutKey);
  cleanSearchDevice();
  if (auto scanAgent = agent()) scanAgent->stopDiscovering();
}

void VanyxSmartBleMeshSearch::onDiscoverTimeOut() {
  if (auto scanAgent = agent()) scanAgent->stopDiscovering();
}

}  // namespace vanyx
