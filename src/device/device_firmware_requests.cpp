#include "device/device_firmware_requests.h"

#include "foundation/error_table.h"

namespace vanyx {
namespace {

void failUnavailable(const VanyxFailureError& failure) {
  if (failure) failure(vanyxsdk_errorWithErrorCode(1501, "firmware service unavailable"));
}

}  // namespace

void VanyxDeviceFirmwareRequests::reportBleFirmwareUpdateDeviceStatusWithDevId(const std::string&, int64_t, uint64_t,
                                                                               VanyxSuccessID,
                                                                               VanyxFailureError failure) {
  failUnavailable(failure);
}

void VanyxDeviceFirmwareRequests::reportBleUpdateDeviceProgressWithDevId(const std::string&, int64_t, int64_t,
                                                                         VanyxSuccessID, VanyxFailureError failure) {
  failUnavailable(failure);
}

void VanyxDeviceFirmwareRequests::reportBleUpdateDeviceVersionWithDevId(const std::string&, int64_t, const std::string&,
                                                                        VanyxSuccessID, VanyxFailureError failure) {
  failUnavailable(failure);
}

void VanyxDeviceFirmwareRequests::reportBleDeviceAllVersionsWithDevId(const std::string&, const Value&,
                                                                      const std::string&, VanyxSuccessID,
                                                                      VanyxFailureError failure) {
  failUnavailable(failure);
}

void VanyxDeviceFirmwareRequests::reportMeshUpdateDeviceVersionWithDevId(const std::string&, int64_t,
                                                                         const std::string&, VanyxSuccessID,
                                                                         VanyxFailureError failure) {
  failUnavailable(failure);
}

void VanyxDeviceFirmwareRequests::memberCheckFirmwareStatusWithDevId(const std::string&,
                                                                     VanyxMemberCheckFirmwareSuccess,
                                                                     VanyxFailureError failure) {
  failUnavailable(failure);
}

}  // namespace vanyx
