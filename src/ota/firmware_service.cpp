/*
 * Builds the named and versioned cloud request of a firmware operation and hands it to
 * requestWithApiName with the caller's two blocks. Where the answer is wanted as records or
 * numbers, the success block is first wrapped in one that maps it. The lookup and the confirm that
 * take a device model both test isNewFirmware(), so a model gets the same request generation in
 * both. The combined normal and product lookup chains two requests, and what its steps share
 * travels in the blocks' captures, not in members.
 */
#include "ota/firmware_service.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "ota/ota_center.h"

namespace vanyx {
namespace {

// The guards of this service send nothing and still complete the call: callers wait for one of the blocks.
void failInvalidFirmwareParams(const VanyxFailureError& failure) {
  // Calling an empty std::function throws, hence the test. A guard must return right after this
  // call, or the request would be sent as well and the operation could complete twice.
  if (failure) failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "invalid params"));
}

// The wrapper is non-empty even when the caller's block is empty, so the test for an empty block
// has to sit inside it. The block is moved into the closure, which keeps it until the answer
// comes.
VanyxSuccessID listSuccess(VanyxFirmwareListSuccess success) {
  return [success = std::move(success)](const Value& result) {
    if (success) success(vanyxFirmwareUpgradeModelsFromJSON(result));
  };
}

// Posts the confirm event and answers the query data that carries its id.
Value confirmTrace(const std::string& devId, int64_t firmwareType, std::string_view apiVersion) {
  const std::string eventId = VanyxSDKLogUtils::vanyxsdk_eventIdentifiter();
  // An empty event id gives an empty ctId instead of a digest: the MD5 of an empty text is a
  // constant, and unrelated confirms would then share one id.
  const std::string ctId = eventId.empty() ? std::string() : vanyxsdk_md5String(eventId);
  // The event goes out before the caller sends its request, so it is posted even for a confirm
  // that the cloud then refuses.
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentifier(
      kVanyxOTAConfirmEvent, Value{{"devId", devId}, {"firmwareType", firmwareType}, {"apiVersion", apiVersion}}, ctId);
  return Value{{"ctId", ctId}, {"bizDM", "device_ota"}};
}

// A comma is written before an entry when the text already holds something, so there is none at
// either end: 0 and 9 give "0,9", a single 9 gives "9" and an empty list gives an empty text.
std::string joinTypes(const std::vector<int64_t>& types) {
  std::string out;
  for (int64_t type : types) {
    if (!out.empty()) out += ',';
    out += std::to_string(type);
  }
  return out;
}

}  // namespace

// --- Lookups ----------------------------------------------------------------------------------------------

void VanyxFirmwareService::checkFirmwareUpgradeInfo(const std::string& gwId, const std::string& devId,
                                                    VanyxFirmwareSuccess success, VanyxFailureError failure) {
  requestWithApiName(
      "s.m.upgrade.info", Value{{"gwId", gwId}, {"devId", devId}}, "1.0",
      [success](const Value& result) {
        if (success) success(VanyxSmartFirmwareUpgradeModel::modelWithJSON(result));
      },
      std::move(failure));
}

void VanyxFirmwareService::checkFirmwareUpgradeInfoV2(const std::string& gwId, const std::string& devId,
                                                      VanyxFirmwarePairSuccess success, VanyxFailureError failure) {
  // A device missing from the cache does not stop the lookup: the request then goes out with an
  // empty productKey.
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  requestWithApiName(
      "s.m.upgrade.info",
      Value{{"gwId", gwId}, {"devId", devId}, {"productKey", cached ? cached->productId() : std::string()}}, "2.0",
      [success](const Value& result) {
        if (!success) return;
        auto pair = vanyxFirmwarePairFromAnswer(result);
        success(pair.device, pair.gateway);
      },
      std::move(failure));
}

void VanyxFirmwareService::checkFirmwareUpgradeInfo(const VanyxSmartDeviceModel& model,
                                                    VanyxFirmwarePairSuccess success, VanyxFailureError failure) {
  const std::string devId = model.devId();
  if (devId.empty()) {
    // This guard answers with a device core error, not with that of failInvalidFirmwareParams, so
    // callers that test codes must expect both.
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
    return;
  }
  // The blocks are moved on in this branch, so its return is needed: the older lookup would
  // otherwise be sent as well, with moved-from blocks.
  if (model.isNewFirmware()) {
    checkFirmwareUpgradeInfoV2(devId, devId, std::move(success), std::move(failure));
    return;
  }
  checkFirmwareUpgradeInfo(
      devId, devId,
      [success](const VanyxFirmwareUpgradeModelPtr& device) {
        // The older answer holds a single record, so the gateway's place is filled with null and
        // both generations fit one block type.
        if (success) success(device, nullptr);
      },
      std::move(failure));
}

void VanyxFirmwareService::checkNewFirmwareUpgradeInfo(const std::string& devId, VanyxFirmwareListSuccess success,
                                                       VanyxFailureError failure) {
  requestWithApiName("vanyx.m.device.upgrade.info", Value{{"devId", devId}}, "1.2", listSuccess(std::move(success)),
                     std::move(failure));
}

void VanyxFirmwareService::_checkNormalUpgradeWithDevId(const std::string& devId, VanyxFirmwareListSuccess success,
                                                        VanyxFailureError failure) {
  requestWithApiName("m.vanyx.firmware.upgrade.info.get", Value{{"devId", devId}}, "1.0",
                     listSuccess(std::move(success)), std::move(failure));
}

void VanyxFirmwareService::_checkPidUpgradeWithDevId(const std::string& devId, VanyxFirmwareListSuccess success,
                                                     VanyxFailureError failure) {
  // Does not use listSuccess, because these records also need their upgradeMode set; the mark
  // stays on them when checkNormalAndPidVersionWithDevId appends them to the normal list.
  requestWithApiName(
      "m.vanyx.device.product.check.for.updates", Value{{"devId", devId}}, "1.0",
      [success](const Value& result) {
        if (success) success(vanyxPidFirmwaresFromAnswer(result));
      },
      std::move(failure));
}

// The answer to the normal lookup decides whether the product lookup is sent. With two normal
// records, neither ready, and one product record, success gets three, the normal ones first; if
// one of the two is ready, it gets just those two. An empty normal list counts as having no
// update. A failed normal lookup goes to the failure block and the product lookup is not tried.
void VanyxFirmwareService::checkNormalAndPidVersionWithDevId(const std::string& devId, VanyxFirmwareListSuccess success,
                                                             VanyxFailureError failure) {
  if (devId.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] check firmwares error: params invalid");
    failInvalidFirmwareParams(failure);
    return;
  }
  // The product lookup is a second call of this object, so that cancel() reaches it too. A service that is
  // gone by then (or not held by a shared pointer) leaves the second call to a new service: calls are not
  // cancelled by the end of their object.
  std::weak_ptr<VanyxFirmwareService> weak = weak_from_this();
  _checkNormalUpgradeWithDevId(
      devId,
      [weak, devId, success](const VanyxFirmwareUpgradeModelList& normal) {
        VanyxFirmwareUpgradeModelList list = normal;
        // Read once, when the normal answer arrives and not when the lookup began, and then
        // applied to the whole list.
        const bool boot = VanyxOTACenter::sharedInstance().bootOTAStatusWithDeviceId(devId);
        bool hasUpdate = false;
        for (const auto& firmware : list) {
          // Set before the list is passed on or captured, so the result carries the mark whether
          // or not the product lookup runs.
          if (firmware->type() == 1 && boot) firmware->setUpgradeType(2);
          // The loop does not stop at the first ready firmware, since a later type-1 record may
          // still need its boot mark.
          if (firmware->upgradeStatus() == VanyxFirmwareUpgradeStatusReady) hasUpdate = true;
        }
        if (hasUpdate) {
          if (success) success(list);
          return;
        }
        // lock() gives null both when the service has ended and when no shared pointer held it, so
        // one test covers the two cases.
        auto self = weak.lock();
        if (!self) self = std::make_shared<VanyxFirmwareService>();
        // Both blocks capture the list and the success block by value, since the enclosing block
        // has returned by the time the product answer comes.
        self->_checkPidUpgradeWithDevId(
            devId,
            [devId, list, success](const VanyxFirmwareUpgradeModelList& pid) {
              VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] has pid update info.({})", devId);
              VanyxFirmwareUpgradeModelList all = list;
              all.insert(all.end(), pid.begin(), pid.end());
              if (success) success(all);
            },
            [devId, list, success](const VanyxError& error) {
              // The caller is not told of the product failure, so it shows only in this log line.
              // A cancel() during the product lookup also ends in this block, and the caller then
              // gets success with the normal list.
              VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] check pid update fail.({} {} {})", devId, error.code,
                         error.message);
              if (success) success(list);
            });
      },
      failure);
}

void VanyxFirmwareService::checkLocalDeviceUpgradeInfo(const std::string& devId, const std::string& types,
                                                       const std::string& versions, VanyxFirmwareListSuccess success,
                                                       VanyxFailureError failure) {
  if (devId.empty() || types.empty() || versions.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] check local error: params invalid");
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName("vanyx.m.local.device.upgrade.info",
                     Value{{"devId", devId}, {"types", types}, {"versions", versions}}, "1.0",
                     listSuccess(std::move(success)), std::move(failure));
}

void VanyxFirmwareService::getRSSILimitWithDevId(const std::string& devId, VanyxRSSILimitSuccess success,
                                                 VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName(
      "vanyx.m.device.upgrade.rssi.info.query", Value{{"devId", devId}}, "1.1",
      [success](const Value& result) {
        if (!success) return;
        // The two keys are read independently: an answer with just a value of -70 gives supported
        // false and a limit of -70. Callers must therefore look at supported before they use the
        // limit.
        auto limit = vanyxRSSILimitFromAnswer(result);
        success(limit.supported, limit.value);
      },
      std::move(failure));
}

void VanyxFirmwareService::getUpgradeProgressWithDevId(const std::string& devId, int64_t firmwareType,
                                                       VanyxSuccessInt success, VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName(
      "vanyx.m.device.upgrade.process.info", Value{{"devId", devId}, {"type", firmwareType}}, "1.1",
      [success](const Value& result) {
        // An answer without progress also arrives as 0 through the success block, so a caller
        // can't tell it from a real progress of 0.
        if (success) success(vanyxUpgradeProgressFromAnswer(result));
      },
      std::move(failure));
}

void VanyxFirmwareService::memberCheckFirmwareStatusWithDevId(const std::string& devId,
                                                              VanyxMemberCheckFirmwareSuccess success,
                                                              VanyxFailureError failure) {
  requestWithApiName(
      "m.vanyx.ota.firmware.info.get", Value{{"devId", devId}}, "1.0",
      [success](const Value& result) {
        if (success) success(vanyxMemberCheckFirmwareInfosFromJSON(result));
      },
      std::move(failure));
}

void VanyxFirmwareService::getAutoUpgradeSwitchInfoWithDeviceId(const std::string& devId, VanyxSuccessID success,
                                                                VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  // The block is passed on unwrapped, so the answer arrives as the cloud sent it, with no
  // conversion to a switch value.
  requestWithApiName("vanyx.m.device.upgrade.auto.switch.get", Value{{"devId", devId}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxFirmwareService::saveUpgradeInfoWithDeviceId(const std::string& devId, int64_t autoSwitchValue,
                                                       VanyxSuccessID success, VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName("vanyx.m.device.upgrade.auto.switch.save", Value{{"devId", devId}, {"value", autoSwitchValue}},
                     "1.0", std::move(success), std::move(failure));
}

// --- Confirms and cancels ---------------------------------------------------------------------------------

void VanyxFirmwareService::firmwareUpgradeConfirm(const std::string& gwId, const std::string& devId,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  // Called before the request is made because it also posts the event. This confirm has no type
  // argument, so the event carries -1.
  const Value trace = confirmTrace(devId, -1, "v1");
  requestWithApiName("s.m.upgrade.confirm", Value{{"gwId", gwId}, {"devId", devId}}, trace, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxFirmwareService::firmwareUpgradeConfirmV2(const std::string& gwId, const std::string& devId,
                                                    VanyxSuccessID success, VanyxFailureError failure) {
  // The event is posted for the gateway id, since the device id may be empty here.
  const Value trace = confirmTrace(gwId, -1, "v2");
  Value post{{"gwId", gwId}};
  // An empty id leaves the key out of the request instead of sending an empty text; the confirm by
  // model relies on this for type 0.
  if (!devId.empty()) post["devId"] = devId;
  requestWithApiName("s.m.upgrade.confirm", post, trace, "3.0", std::move(success), std::move(failure));
}

void VanyxFirmwareService::firmwareUpgradeConfirm(const VanyxSmartDeviceModel& model, int64_t type,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  const std::string devId = model.devId();
  // For a new-firmware model with device id "d1", type 0 sends just gwId "d1", while type 9 sends
  // gwId "d1" and devId "d1".
  if (model.isNewFirmware()) {
    // A type-0 firmware (the main module) is confirmed for the gateway as a whole.
    firmwareUpgradeConfirmV2(devId, type == 0 ? std::string() : devId, std::move(success), std::move(failure));
    return;
  }
  // The older confirm has no type parameter, so the type given by the caller has no effect on this
  // path.
  firmwareUpgradeConfirm(devId, devId, std::move(success), std::move(failure));
}

void VanyxFirmwareService::newFirmwareUpgradeConfirm(const std::string& devId, int64_t type, VanyxSuccessID success,
                                                     VanyxFailureError failure) {
  const Value trace = confirmTrace(devId, type, "v3");
  requestWithApiName("vanyx.m.device.upgrade.confirm", Value{{"type", type}, {"devId", devId}}, trace, "3.0",
                     std::move(success), std::move(failure));
}

void VanyxFirmwareService::confirmNormalUpdateInQueueWithDevId(const std::string& devId,
                                                               const std::vector<int64_t>& types,
                                                               VanyxSuccessID success, VanyxFailureError failure) {
  // An empty list is refused because joinTypes would turn it into an empty text and the request
  // would name no firmware type.
  if (devId.empty() || types.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] confirm normal inqueue error: params invalid");
    failInvalidFirmwareParams(failure);
    return;
  }
  // Sent without query data, so this confirm posts no event and carries no ctId.
  requestWithApiName("m.vanyx.firmware.upgrade.confirm", Value{{"devId", devId}, {"types", joinTypes(types)}}, "1.0",
                     std::move(success), std::move(failure));
}

void VanyxFirmwareService::confirmPidUpdateWithDevId(const std::string& devId, const std::string& version,
                                                     VanyxSuccessInt success, VanyxFailureError failure) {
  if (devId.empty() || version.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName(
      "vanyx.m.device.product.upgrade.confirm", Value{{"devId", devId}, {"version", version}}, "1.0",
      [success](const Value& result) {
        if (success) success(vanyxsdk_toInt(result));
      },
      std::move(failure));
}

void VanyxFirmwareService::cancelUpgradeFirmwareWithDeviceId(const std::string& devId, int64_t type,
                                                             VanyxSuccessID success, VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  // Asks the cloud to cancel the upgrade of one firmware type; cancel(), by contrast, ends this
  // object's calls in flight.
  requestWithApiName("vanyx.m.device.upgrade.cancel", Value{{"devId", devId}, {"type", type}}, "1.0",
                     std::move(success), std::move(failure));
}

void VanyxFirmwareService::cancelUpgradeWithDevId(const std::string& devId, VanyxSuccessID success,
                                                  VanyxFailureError failure) {
  if (devId.empty()) {
    failInvalidFirmwareParams(failure);
    return;
  }
  requestWithApiName("m.vanyx.firmware.upgrade.cancel", Value{{"devId", devId}}, "1.0", std::move(success),
                     std::move(failure));
}

// --- Reports ----------------------------------------------------------------------------------------------

void VanyxFirmwareService::updateDeviceVersion(const std::string& version, int64_t type, const std::string& devId,
                                               VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.device.version.update", Value{{"type", type}, {"devId", devId}, {"softVer", version}},
                     "4.1", std::move(success), std::move(failure));
}

void VanyxFirmwareService::reportBleUpdateDeviceVersionWithDevId(const std::string& devId, int64_t channel,
                                                                 const std::string& version, VanyxSuccessID success,
                                                                 VanyxFailureError failure) {
  // Channel 0 counts as missing here, whereas the mesh report takes it and sends it as the type.
  if (devId.empty() || channel == 0 || version.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] report fail.(param invalid)");
    failInvalidFirmwareParams(failure);
    return;
  }
  // Same request name as updateDeviceVersion, but with channel and version in place of type and
  // softVer. The request version and the keys belong together, so change them together.
  requestWithApiName("vanyx.m.device.version.update",
                     Value{{"devId", devId}, {"channel", channel}, {"version", version}}, "4.2", std::move(success),
                     std::move(failure));
}

void VanyxFirmwareService::reportBleFirmwareUpdateDeviceStatusWithDevId(const std::string& devId, int64_t channel,
                                                                        uint64_t upgradeStatus, VanyxSuccessID success,
                                                                        VanyxFailureError failure) {
  requestWithApiName("vanyx.m.device.upgrade.status.update",
                     Value{{"devId", devId}, {"channel", channel}, {"upgradeStatus", upgradeStatus}}, "1.0",
                     std::move(success), std::move(failure));
}

void VanyxFirmwareService::reportBleUpdateDeviceProgressWithDevId(const std::string& devId, int64_t channel,
                                                                  int64_t progress, VanyxSuccessID success,
                                                                  VanyxFailureError failure) {
  // The blocks are called (the mesh task logs a failed report).
  requestWithApiName("vanyx.m.device.upgrade.progress.report",
                     Value{{"devId", devId}, {"channel", channel}, {"progress", progress}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxFirmwareService::reportMeshUpdateDeviceVersionWithDevId(const std::string& devId, int64_t channel,
                                                                  const std::string& version, VanyxSuccessID success,
                                                                  VanyxFailureError failure) {
  // The argument order differs from this method's: version comes first and the device id third.
  // Both are strings, so swapping them would still compile.
  updateDeviceVersion(version, channel, devId, std::move(success), std::move(failure));
}

void VanyxFirmwareService::reportBleDeviceAllVersionsWithDevId(const std::string& devId, const Value& versions,
                                                               const std::string& apiVer, VanyxSuccessID success,
                                                               VanyxFailureError failure) {
  // The caller picks the request version, so the shape of versions has to fit it; neither is
  // checked here.
  requestWithApiName("vanyx.m.device.versions.update", Value{{"devId", devId}, {"versions", versions}}, apiVer,
                     std::move(success), std::move(failure));
}

}  // namespace vanyx
