// The vendor mesh manager's world: the vendor mesh world (virtual radio, simulated nodes, manual clock) with
// the user's current mesh set to the nodes' mesh, vendor mesh devices of its home in the device cache, and a
// recorder in the place of the manager's delegate.
#pragma once

#include <future>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "account/smart_user.h"
#include "mesh/mesh_module.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/ble_mesh_manager_command.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_user_ble_mesh.h"
#include "sdk/smart_sdk.h"
#include "mesh/vendor/vendor_mesh_world.h"

namespace vanyx::vendor_mesh_test {

// Every delegate call of the manager, one line each.
class VendorMeshManagerLog : public VanyxBLEMeshManagerDelegate {
 public:
  void centralManagerStatusChange(int64_t state) override { add("power " + std::to_string(state)); }
  void bleMeshManagerDidScanedDevice(VanyxBLEMeshManager&, const VanyxBleMeshDeviceModelPtr& d) override {
    add(fmt::format("scanned {:08x}", d->mac()));
  }
  void didConnectMeshNodeAndLoginMesh() override { add("login"); }
  void notifyLoginSuccessWithAddress(uint32_t address) override { add(fmt::format("login at {:04x}", address)); }
  void notifyCentralManagerDidDisconnectPeripheral() override { add("dropped"); }
  void deviceAddGroupAddress(uint8_t node, const std::optional<VanyxError>& error) override {
    add(fmt::format("group answer {} {}", node, error ? std::to_string(error->code) + " " + error->domain : "ok"));
  }
  void notifyQueryGroupAddress(uint16_t group, uint16_t node) override {
    add(fmt::format("group {:04x} node {}", group, node));
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines, {});
  }
  std::mutex mutex_;
  std::vector<std::string> lines;
};

class VendorMeshManagerTest : public VendorMeshWorldTest {
 protected:
  static constexpr const char* kMeshId = "vmesh-home-1";
  static constexpr const char* kMeshName = "home_mesh";
  static constexpr const char* kMeshPassword = "s3cret-pw";
  static constexpr int64_t kHomeId = 7301;
  static constexpr uint64_t kVendorMeshCapability = 1 << 11;  // what makes a record a vendor mesh device

  VendorMeshManagerTest() {
    resetDeviceModelModule();
    vanyxsdk_resetMeshModule();
    vanyxsdk_installUserBleMeshStore();
    VanyxSmartSDK::sharedInstance().setValue(nullptr, kVanyxBLEMeshEnableKey);
    record = VanyxSmartBleMeshModel::modelWithJSON(
        Value{{"meshId", kMeshId}, {"code", kMeshName}, {"password", kMeshPassword}});
    record->setHomeId(kHomeId);
    cache().updateMeshModel(record);
    setMeshModel(VanyxSmartUser::sharedInstance(), record);
    setMesh(VanyxSmartUser::sharedInstance(), VanyxSmartBleMesh::bleMeshWithMeshId(kMeshId, kHomeId));
    manager().setDelegate(log);
    // The radio's power state reaches the new search's agent on the main queue.
    mainQueue()->sync([] { manager().search(); });
    settle();
  }
  ~VendorMeshManagerTest() override {
    manager().resetForTesting();
    settle();
    VanyxSmartSDK::sharedInstance().setValue(nullptr, kVanyxBLEMeshEnableKey);
    vanyxsdk_resetMeshModule();
    resetDeviceModelModule();
  }

  static VanyxBLEMeshManager& manager() { return VanyxBLEMeshManager::sharedInstance(); }
  static VanyxCoreCacheService& cache() { return VanyxCoreCacheService::sharedInstance(); }
  static void cacheSettled() {
    std::promise<void> written;
    cache().afterQueuedWrites([&] { written.set_value(); });
    written.get_future().wait();
  }

  // A vendor mesh device of the home in the cache, mapped from a record as the cloud sends it: capability
  // bit 11 and the node id in hex, which the record keeps in decimal.
  // `dps`: the DPs the device holds (a vendor mesh report only updates those).
  void cacheDevice(const std::string& devId, uint8_t nodeId, const std::string& pcc = "1001",
                   const std::string& gwType = "", Value dps = Value::object(), bool meshOnline = true) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId},
                                                            {"meshId", kMeshId},
                                                            {"capability", kVendorMeshCapability},
                                                            {"nodeId", fmt::format("{:02x}", nodeId)},
                                                            {"pcc", pcc},
                                                            {"gwType", gwType},
                                                            {"dps", dps}});
    model->setHomeId(kHomeId);
    model->setDps(dps);
    model->setIsMeshBleOnline(meshOnline);
    cache().addDeviceModel(model);
    cacheSettled();
  }

  // A node already in the home's mesh.
  std::shared_ptr<SimulatedVendorMeshNode> addMeshNode(uint32_t mac, uint8_t nodeId, uint16_t type = 0x1001,
                                                       bool dpServer = false) {
    SimulatedVendorMeshNode::Config config;
    config.dpServer = dpServer;
    config.meshName = kMeshName;
    config.meshPassword = kMeshPassword;
    config.nodeId = nodeId;
    config.type = type;
    return addNode(mac, config);
  }

  void startLoginScan() {
    mainQueue()->sync([] { manager().startScanWithName(kMeshName, kMeshPassword, false, 0, 0); });
  }
  bool onMain(const std::function<bool()>& read) {
    bool value = false;
    mainQueue()->sync([&] { value = read(); });
    return value;
  }
  size_t nodesWithSession() const {
    size_t n = 0;
    for (const auto& node : nodes) n += node->hasSession() ? 1 : 0;
    return n;
  }

  std::shared_ptr<VanyxSmartBleMeshModel> record;
  std::shared_ptr<VendorMeshManagerLog> log = std::make_shared<VendorMeshManagerLog>();
};

}  // namespace vanyx::vendor_mesh_test
