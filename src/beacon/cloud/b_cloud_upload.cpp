#include "beacon/cloud/b_cloud_upload.h"

#include <cmath>

#include "beacon/cloud/b_report_service.h"
#include "beacon/command/b_cloud_upload_decoding.h"
#include "beacon/command/beacon_frame_utils.h"
#include "cloud_api/smart_request.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"

namespace vanyx {

std::shared_ptr<VanyxBReportService> VanyxBCloudUpload::createReportWithDevId(const std::string& devId) {
  std::lock_guard lock(lock_);
  auto& service = reportServiceDict_[devId];
  if (!service) service = VanyxBReportService::initWithDevId(devId);
  return service;
}

void VanyxBCloudUpload::uploadDpData(const Bytes& dpData, const std::string& deviceId, uint32_t sn) {
  if (dpData.empty() || deviceId.empty()) return;
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(deviceId);
  if (!device) return;
  auto dps = VanyxBCloudUploadDecoding::convertDpsData(dpData, *device);
  if (!dps || !dps->is_object()) return;
  createReportWithDevId(deviceId)->reportBeaconCloudDps(*dps, std::nullopt, 0, std::to_string(sn), {});
}

void VanyxBCloudUpload::uploadShareDpData(const Bytes& dpData, const std::string& deviceId, uint32_t sn) {
  if (dpData.empty() || deviceId.empty()) return;
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(deviceId);
  if (!device) return;
  auto dps = VanyxBCloudUploadDecoding::convertDpsData(dpData, *device);
  if (!dps || !dps->is_object()) return;
  const std::string now = std::to_string(static_cast<int64_t>(std::floor(Clock::wallSecondsSince1970())) * 1000);
  Value shown = *dps;
  shown["dptimes"] = now;
  NotificationCenter::defaultCenter().post(
      kNotificationDeviceDpsUpdate, Value{{"gwId", deviceId}, {"devId", deviceId}, {"dps", shown}, {"dpsTime", now}});
  createReportWithDevId(deviceId)->reportBeaconDps(*dps, deviceId, now, kVanyxBReportModeLocal | kVanyxBReportModeCloud,
                                                   0, std::to_string(sn), false);
}

void VanyxBCloudUpload::uploadQucikBeaconDpData(const Bytes& dpData, const std::string& deviceId, uint64_t sn) {
  auto dps = VanyxBCloudUploadDecoding::dpsOfdecodeDpStr(vanyxsdk_hexString(dpData), deviceId);
  createReportWithDevId(deviceId)->reportBeaconCloudDps(dps.value_or(Value()), std::nullopt, 0,
                                                        std::to_string(static_cast<int64_t>(sn)), {});
}

void VanyxBCloudUpload::uploadDps(const Value& dps, const std::string& devId) {
  if (dps.is_null() || devId.empty()) return;
  createReportWithDevId(devId)->reportBeaconLocalDps(dps, devId, std::nullopt, kVanyxBReportModeLocal, false);
}

void VanyxBCloudUpload::uploadGroupDps(const Value& dps, const std::string& groupId) {
  if (dps.is_null() || groupId.empty()) return;
  createReportWithDevId(groupId)->reportBeaconLocalDps(dps, groupId, std::nullopt, kVanyxBReportModeLocal, true);
}

void VanyxBCloudUpload::sendDpsRequest(const std::string& devId, const Value& dps,
                                       const std::optional<std::string>& dpsTime, const std::optional<std::string>& sn,
                                       Result result) {
  if (devId.empty() || !dps.is_object() || !sn) {
    if (result) {
      const VanyxError error =
          vanyxbErrorWithCode(VanyxBeaconErrorInvalidGroupParameter, std::string(kVanyxBMsgInvalidInputParamters));
      vanyxsdk_dispatch_async_on_main_thread([result, error] { result(false, Value(), error); });
    }
    return;
  }
  // The request object lives until its call ends.
  auto request = std::make_shared<VanyxSmartRequest>();
  const Value post = {{"devId", devId}, {"dps", dps}, {"dpsTime", dpsTime.value_or("")}, {"sn", *sn}};
  request->requestWithApiName(
      kVanyxBDpReportApi, post, kVanyxBDpReportVersion,
      [request, result](const Value& answer) {
        if (result) result(true, answer, std::nullopt);
      },
      [request, result](const VanyxError& error) {
        if (result) result(false, Value(), error);
      });
}

void VanyxBCloudUpload::uploadDps(const Value&, const std::string&, const std::optional<std::string>&, int64_t, int64_t,
                                  Result result) {
  if (!result) return;
  vanyxsdk_dispatch_async_on_main_thread([result] {
    result(false, Value(), VanyxError(std::string(kVanyxErrorDomain), 1501, "not supported for beacon devices"));
  });
}

}  // namespace vanyx
