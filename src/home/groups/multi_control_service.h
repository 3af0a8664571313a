// VanyxMultiControlService: the cloud calls of multi-control links (read, save, DP relations, switch on or
// off, candidate devices, DP names). The home id travels as "gid" in the query only when it is above 0; a
// post-data value given as none is left out. Dictionary and array answers are handed on as they came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxMultiControlService : public VanyxSmartRequest {
 public:
  void queryDeviceLinkInfoWithHomeId(int64_t homeId, const std::optional<std::string>& devId,
                                     const std::optional<std::string>& dpId, VanyxSuccessDict success,
                                     VanyxFailureError failure);
  void updateMultiControlWithHomeId(int64_t homeId, const Value& groupExpr, VanyxSuccessDict success,
                                    VanyxFailureError failure);
  void queryDeviceDpRelationWithHomeId(int64_t homeId, const std::optional<std::string>& devId,
                                       VanyxSuccessDict success, VanyxFailureError failure);
  // Success gets the answer's truth when it is a number (or boolean), else whether an answer came at all.
  void setMultiControlEnable(bool enable, const std::optional<std::string>& multiControlId, VanyxSuccessBOOL success,
                             VanyxFailureError failure);
  // "gid" is sent in the post data always, and in the query when above 0.
  void getMultiControlDeviceListWithHomeId(int64_t homeId, VanyxSuccessList success, VanyxFailureError failure);
  void getDeviceDpi18nInfoWithHomeId(int64_t homeId, const std::optional<std::string>& devId, VanyxSuccessList success,
                                     VanyxFailureError failure);
};

}  // namespace vanyx
