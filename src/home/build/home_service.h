// VanyxHomeService: turns one home's cloud data into cache contents. The staged build of a home (stage 1: a
// batch of eight or nine calls of which five must succeed; the locally known device list; stage 2: a batch
// of three calls for relations and extension properties), run one after the other or together, and the
// single-purpose refreshes and product fetches of a home. Not a singleton: every owner keeps its own.
//
// Stage results are applied on a global queue through the home cache and the core cache (which serialise
// on their shared queue); every success and failure block runs on the main thread, exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/api_merge_service.h"
#include "device_model/records/device_model.h"
#include "foundation/blocks.h"

namespace vanyx {

inline constexpr std::string_view kNotificationGatewayListRefreshedFailed = "kNotificationGatewayListRefreshedFailed";

// Which DP rule a rebuilt sub-device follows (see applySubDeviceCarryOver).
enum class VanyxSubDeviceDpRule { ParentOffline, MeshReach };

struct VanyxSubDeviceCarryOver {
  VanyxSubDeviceDpRule mesh;    // the rule of mesh sub-devices
  VanyxSubDeviceDpRule zigbee;  // the rule of Zigbee sub-devices (type 5)
  bool sigMeshOnly = false;     // only type 12 counts as a mesh sub-device (else 6 and 12)

  static VanyxSubDeviceCarryOver stage1() { return {VanyxSubDeviceDpRule::MeshReach, VanyxSubDeviceDpRule::ParentOffline}; }
  static VanyxSubDeviceCarryOver deviceListRefresh() {
    return {VanyxSubDeviceDpRule::ParentOffline, VanyxSubDeviceDpRule::MeshReach};
  }
  static VanyxSubDeviceCarryOver gatewaySubDevices() {
    return {VanyxSubDeviceDpRule::MeshReach, VanyxSubDeviceDpRule::ParentOffline, true};
  }
};

// What the home service asks of later subsystems; installed at start-up, an empty hook does nothing.
struct VanyxHomeServiceHooks {
  // Fetch and cache a product's capability model (the device object's product fetch).
  std::function<void(const std::string& productId, const std::string& productVer)> fetchVanyxModel;
  // The mesh online table: node ids keyed by gateway id, for a home.
  std::function<void(const Value& nodes, int64_t homeId)> updateMeshOnlineStatus;
};

class VanyxHomeService : public VanyxApiMergeService, public std::enable_shared_from_this<VanyxHomeService> {
 public:
  static constexpr std::string_view kDefaultProductInfoVersion = "7.2";
  using StageSuccess = std::function<void(const std::vector<VanyxApiMergeModel>&)>;
  using DeviceListSuccess = std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>&)>;

  // ---- The staged build.
  // Sequential: stage 1, then stage 2; success after stage 2's after-steps.
  void getHomeDataWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void loadHomeDataWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
    getHomeDataWithHomeId(homeId, std::move(success), std::move(failure));
  }
  void _loadHomeDataWithHomeId(int64_t homeId, std::string productInfoApiVersion, VanyxSuccessHandler success,
                               VanyxFailureError failure);
  // Parallel: stage 1, the local device list and stage 2 in flight together.
  void startAllWithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void startStage1WithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void startStage1WithHomeID(int64_t homeId, std::string productInfoApiVersion, VanyxSuccessHandler success,
                             VanyxFailureError failure);
  void startStage2WithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void requestStage1WithHomeID(int64_t homeId, std::string productInfoApiVersion, StageSuccess success,
                               VanyxFailureError failure);
  void requestStage2WithHomeID(int64_t homeId, StageSuccess success, VanyxFailureError failure);
  void processStage1ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId, VanyxSuccessHandler success,
                               VanyxFailureError failure);
  void processStage2ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId, VanyxSuccessHandler success,
                               VanyxFailureError failure);
  void _processStage1ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId, VanyxSuccessHandler success,
                                VanyxFailureError failure);
  void _processStage2ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId, VanyxSuccessHandler success,
                                VanyxFailureError failure);
  static const std::vector<std::string>& _stage1ApiListOrder();
  static bool isKernelService(std::string_view apiName);
  static Value deviceDictsMergeRuleDevicesToDevices(const Value& bundle);
  void loadLocalDevicesWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  static bool isHasBLEDevice(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices);
  void requestMeshRelationWith(const std::string& meshId, int64_t homeId);

  // ---- Refreshes and product fetches.
  void getHomeDetailsWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void getHomeDeviceListDetailWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void getGatewaySubDeviceListWithGwId(const std::string& gwId, DeviceListSuccess success, VanyxFailureError failure);
  // Success gets the product information items (one dictionary per product).
  void getProductInfoFromCloudWithProductIds(std::vector<std::string> productIds, VanyxSuccessList success,
                                             VanyxFailureError failure);
  void updateDeviceSortWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void updateDeviceAndGroupOrder(Value orderList, int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void updateReleationsWithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void getDeviceOTAStatusWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure);
  void getLocalDeviceConfigWithDevId(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  // Stores {key: value} (an empty dictionary for a null value) encrypted under the home file key at
  // `filePath`, after creating `folder`; both are relative to the documents folder. A path that is absolute
  // or steps up with ".." is refused. Answers whether the file was written.
  bool updateCacheInFolder(const std::string& folder, const std::string& filePath, const std::string& key,
                           const Value& value);

  static VanyxHomeServiceHooks& hooks();

  // ---- Shared rules.
  // A device record takes a product extension's "bizAttribute", "configMetas" and standard configuration.
  static void applyProductExtension(VanyxSmartDeviceModel& model, const Value& extension);
  // Rebuilt sub-devices keep some state of their cached record (online flags, and by rule their DPs).
  static void applySubDeviceCarryOver(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& records,
                                      const VanyxSubDeviceCarryOver& pairing);
};

}  // namespace vanyx
