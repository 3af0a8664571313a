// VanyxBLEFittingService: keeps the accessories plugged into a BLE main device in step with what the main
// device reports of them: known accessories are marked online or offline over BLE, online ones have their
// DPs queried (one query at a time, each given at most 10 s) and their firmware versions reported, and
// accessories the cloud does not know yet are set up through the set-net requests. It also removes an
// accessory's cloud device and builds the DP query addressed to an accessory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ble/core/cmd_token.h"
#include "ble/core/device_info_protocol.h"
#include "ble/wifi_pairing/sub_devices/fitting_util.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxSmartRequest;
class VanyxSubDeviceSerialRunner;

inline constexpr std::string_view kVanyxBleFittingSetNetNotify = "VanyxBleFittingSetNetNotify";
inline constexpr std::string_view kVanyxBLEFittingVersionsApi = "vanyx.m.device.versions.update";
inline constexpr std::string_view kVanyxBLEFittingResetApi = "vanyx.m.device.reset";
inline constexpr uint64_t kVanyxBLESubDeviceDpQueryCommand = 41;
// How long one queued accessory DP query may hold the queue (seconds).
inline constexpr double kVanyxBLEFittingDpQueryBound = 10.0;
// The queued query's own command ends before the bound, so a late answer is never taken for the next query's.
inline constexpr double kVanyxBLEFittingDpQueryTimeout = 9.5;

class VanyxBLEFittingService : public std::enable_shared_from_this<VanyxBLEFittingService> {
 public:
  static std::shared_ptr<VanyxBLEFittingService> create();

  // A sub-device list report of the main device's accessories.
  void reportFittingInfoWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& fittingData);
  // Queues a DP query of the accessory under `fittingNodeId` (its short id's hex text).
  void queryFittingDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& fittingNodeId);
  // Sends the DP query at once; the command's blocks as they come.
  void queryFittingDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, int64_t secType, const std::string& fittingNodeId,
                                     VanyxBLEDataSuccess success, VanyxFailureError failure, double timeout = 0);
  // Reports the record's firmware versions to the cloud (no outcome).
  void updateFittingVersion(const VanyxBLEFittingSourceDeviceInfo& record);
  // Resets the accessory's cloud device and, once the cloud took it, drops it from the device cache.
  void removeDevice(const std::string& devId, bool resetFactory);

  // The DP query payload: 00, then 01 with the node-info block of the short id for security type 1 and a
  // node id, 00 for security type 0, nothing else otherwise; then 00.
  static Bytes fittingDpQueryData(int64_t secType, const std::string& fittingNodeId);
  // The version report's post data.
  static Value fittingVersionPostData(const VanyxBLEFittingSourceDeviceInfo& record);

  std::shared_ptr<VanyxBLEFittingSourceModel> sourceModel() const;
  // Queued and running DP queries.
  size_t pendingDpQueries() const;

 private:
  VanyxBLEFittingService();
  void startSetNet(const VanyxBLEDevicePtr& device, const VanyxBLEFittingSourceModel& report,
                   const VanyxBLEFittingSourceDeviceInfo& record);

  std::shared_ptr<VanyxSmartRequest> request_;
  std::shared_ptr<VanyxSubDeviceSerialRunner> queryDpSerialQueue_;
  VanyxBLEFittingUtil fittingUtil_;
  mutable std::mutex mutex_;
  std::shared_ptr<VanyxBLEFittingSourceModel> sourceModel_;
};

}  // namespace vanyx
