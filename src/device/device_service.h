// VanyxDeviceService: the device layer's client of the cloud HTTP API: device and sub-device refreshes,
// renames, removal, cloud DP publish (over MQTT when it reaches the device, else HTTP), manual DP reports,
// location reports, lookups, and the product and firmware-module fetch in chunks of 20. It keeps no state
// between calls; callbacks may be empty, and a call whose callbacks are given completes exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartVanyxModel;
class VanyxSmartDeviceAdvancedAbility;

using VanyxDeviceModelSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& model)>;
using VanyxDeviceModelListSuccess =
    std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& models)>;

class VanyxDeviceService : public VanyxSmartRequest {
 public:
  static constexpr size_t kChunkSize = 20;
  static constexpr const char* kDefaultProductVersion = "1.0.0";

  // --- Device records -------------------------------------------------------------------------------
  // One batch call (the device and its firmware-module records), then the device's product: the product's
  // entries overlaid by the device's become a fresh record. The cached record of the same id takes the
  // cloud's DPs (recent BLE writes win, see VanyxDeviceDpService) and DP times; the fresh record keeps the
  // cached room id when it has none. The fresh record is not stored; success and failure run on main.
  // A device answer without product id fails with 3000 ("product_id_length_error").
  void updateGatewayDataFromCloud(const std::string& devId, VanyxDeviceModelSuccess success,
                                  VanyxFailureError failure);
  void updateGatewayDataFromCloud(const std::string& devId, const Value& userInfo, VanyxDeviceModelSuccess success,
                                  VanyxFailureError failure);
  // The gateway's sub-devices, merged with their products and stored in the device cache.
  void getGatewaySubDeviceListWithGwId(const std::string& gwId, VanyxDeviceModelListSuccess success,
                                       VanyxFailureError failure);
  // One sub-device, merged with its product and stored. An answer without product id fails with 3000.
  void getGatewaySubDeviceInfoWithGwId(const std::string& gwId, const std::string& devId,
                                       VanyxDeviceModelSuccess success, VanyxFailureError failure);

  // --- DP publish and reports ------------------------------------------------------------------------
  // Publishes with protocol 5 to the device (or to its gateway with the sub-device's node id as "cid") when
  // MQTT is connected, the target's pv is at least 2.0 and it has no cloudId; otherwise posts
  // "vanyx.m.device.dp.publish" (an HTTP failure carries option code 111), and when MQTT is down a DP
  // refresh follows one second later. A device missing from the cache fails with 3006.
  void updateDeviceDpsToCloudWithDevId(const std::string& devId, const Value& dps, VanyxSuccessHandler success,
                                       VanyxFailureError failure);
  // One second later on main: refresh the device and announce its cached DPs.
  void getDeviceDpsWithDevId(const std::string& devId);
  // Reports DPs the app set by hand ("vanyx.m.device.dp.report" 2.0, answer ignored); with MQTT down the DPs
  // are also written into the device cache at once.
  void manualReportDps(const Value& dps, const std::optional<std::string>& gwId, const std::string& devId);
  // Sends the phone's location for the device when it is known and differs (at three decimals) from the
  // stored one; otherwise succeeds without sending. A device missing from the cache fails with 3006.
  void reportLocationWithDeviceId(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);

  // The products (of `pids`) whose ability `code` is open, one "m.wenra.app.product.ability" call per
  // product, in the order the answers came; on main. Empty input fails with 1501; no open product fails with
  // 1501 "no product with the ability" (a failure block always gets an error).
  void requestHighPowerWithPids(const std::vector<std::string>& pids, const std::string& code,
                                VanyxSuccessList success, VanyxFailureError failure);

  // --- Plain requests --------------------------------------------------------------------------------
  void updateDeviceNameToCloud(const std::string& devId, const std::string& name, VanyxSuccessHandler success,
                               VanyxFailureError failure);
  void removeDevice(const std::string& devId, bool resetFactory, VanyxSuccessHandler success,
                    VanyxFailureError failure);
  void resetFactory(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeLocalDevice(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  void correctDevice(const std::string& devId, const Value& type, VanyxSuccessHandler success,
                     VanyxFailureError failure);
  // `icon`: a full URL is sent as its path, and one leading "/" is dropped.
  void updateDeviceIcon(const std::optional<std::string>& icon, const std::string& devId, const std::string& name,
                        VanyxSuccessID success, VanyxFailureError failure);
  void updateDeviceLocalKey(const std::string& gwId, const std::vector<std::string>& nodeIds,
                            VanyxSuccessID success, VanyxFailureError failure);
  void uploadSign(const std::string& fileName, const std::string& biz, const std::string& type,
                  VanyxSuccessID success, VanyxFailureError failure);

  // The product's capability model ("vanyx.m.product.vanyx.model" 1.0; version "1.0.0" when empty).
  void requestVanyxModelWithPid(const std::string& productId, const std::string& version,
                                std::function<void(const std::shared_ptr<VanyxSmartVanyxModel>&)> success,
                                VanyxFailureError failure);
  // The devices' advanced abilities of `code`. An empty id list sends nothing and fails with 1501.
  void requestHighPowerWithDevIds(
      const std::vector<std::string>& devIds, const std::string& code,
      std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceAdvancedAbility>>&)> success,
      VanyxFailureError failure);

  // --- Products and firmware-module records ----------------------------------------------------------
  // Merged product dictionaries in request order (a version list shorter than the id list is padded with
  // "1.0.0"); products are fetched in chunks of 20 in parallel and cached.
  void getProductInfoWithProductIds(const std::vector<std::string>& productIds,
                                    const std::vector<std::string>& productVersions, VanyxSuccessList success,
                                    VanyxFailureError failure);
  // The same after the devices' firmware-module records were fetched (chunks of 20) and cached.
  void getProductInfoAndDeviceOTAModelWithProductIds(const std::vector<std::string>& productIds,
                                                     const std::vector<std::string>& productVersions,
                                                     const std::vector<std::string>& deviceIds,
                                                     VanyxSuccessList success, VanyxFailureError failure);
  // Unordered: in the order chunks complete. Fails only when no chunk brought a product and one failed.
  void getProductInfoAndDeviceOTAModelFromCloudWithProductIds(const std::vector<std::string>& productIds,
                                                              const std::vector<std::string>& productVersions,
                                                              const std::vector<std::string>& deviceIds,
                                                              VanyxSuccessList success, VanyxFailureError failure);
  // One product batch call (product list, extension properties, UI panels) for at most one chunk.
  void getProductInfoFromCloudWithProductIds(const std::vector<std::string>& productIds,
                                             const std::vector<std::string>& productVersions,
                                             VanyxSuccessList success, VanyxFailureError failure);
  // Firmware-module records of the devices, in chunks of 20; `complete` runs on main (at once for none).
  void p_getDeviceOTAModelWithDevIds(const std::vector<std::string>& devIds, std::function<void()> complete);
  // The product stored as a group product.
  void getGroupProductInfoWithProductId(const std::string& productId, const std::optional<std::string>& productVersion,
                                        VanyxSuccessHandler success, VanyxFailureError failure);

  // The storage key an icon is sent as: a full web address becomes its path, then one leading "/" is dropped.
  static std::string iconCloudKey(const std::string& icon);

  // "%@_%@" of product id and version.
  static std::string productKey(const std::string& productId, const std::string& productVersion);
};

}  // namespace vanyx
