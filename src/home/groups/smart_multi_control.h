// VanyxSmartMultiControl: the app's entry to multi-control links, which make DPs of several devices in a home
// follow one another. It checks the device an operation names (known to the device cache and in a home; a
// refusal reaches the failure block at once, without a cloud call) and turns the cloud's answers into
// records. A link is read per device DP, saved whole ("groupType" always 1) and removed by saving it with
// its id and no members.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "home/groups/multi_control_models.h"
#include "home/groups/multi_control_service.h"

namespace vanyx {

class VanyxSmartMultiControl {
 public:
  using LinkSuccess = std::function<void(const std::shared_ptr<VanyxSmartMultiControlLinkModel>&)>;
  using SaveSuccess = std::function<void(const std::shared_ptr<VanyxSmartMultiControlModel>&)>;
  using DpRelationSuccess = std::function<void(const std::shared_ptr<VanyxSmartMultiControlDpRelationModel>&)>;
  using DeviceListSuccess = std::function<void(const std::vector<std::shared_ptr<VanyxSmartMultiControlDeviceModel>>&)>;
  using DatapointsSuccess = std::function<void(const VanyxMcDatapoints&)>;

  // Made on first read.
  std::shared_ptr<VanyxMultiControlService> service();

  void queryDeviceLinkInfoWithDevId(const std::string& devId, const std::optional<std::string>& dpId,
                                    LinkSuccess success, VanyxFailureError failure);
  // Saves the link dictionary (1501 "Invalid request json." when it is not a dictionary).
  void updateMultiControlWithDevId(const std::string& devId, const Value& requestJSON, SaveSuccess success,
                                   VanyxFailureError failure);
  void addMultiControlWithDevId(const std::string& devId, const std::optional<std::string>& groupName,
                                const std::optional<VanyxMcDetails>& groupDetail, SaveSuccess success,
                                VanyxFailureError failure);
  // 1501 "Invalid multiControlId." for a model without link id.
  void updateMultiControlWithDevIdModel(const std::string& devId, const VanyxSmartMultiControlModel& model,
                                        SaveSuccess success, VanyxFailureError failure);
  // 1501 "Invalid multiControlId." for no link id.
  void removeMultiControlWithDevId(const std::string& devId, const std::optional<std::string>& multiControlId,
                                   SaveSuccess success, VanyxFailureError failure);
  void queryDeviceDpRelationWithDevId(const std::string& devId, DpRelationSuccess success, VanyxFailureError failure);
  void enableMultiControlWithMultiControlId(const std::optional<std::string>& multiControlId, bool enable,
                                            VanyxSuccessBOOL success, VanyxFailureError failure);
  void getMultiControlDeviceListWithHomeId(int64_t homeId, DeviceListSuccess success, VanyxFailureError failure);
  void getDeviceDpInfoWithDevId(const std::string& devId, DatapointsSuccess success, VanyxFailureError failure);

  // The device check: the home id of the device's cached record, or the refusal (1501 "devId is invalid."
  // for a device the cache lacks, "Device not belong to current home." for one without a home).
  static std::optional<VanyxError> verifyDevice(const std::string& devId, int64_t& homeId);

 private:
  std::shared_ptr<VanyxMultiControlService> service_;
};

}  // namespace vanyx
