#include "services/sharing/share_info.h"

#include "device/smart_device.h"
#include "device_model/cache/group_model.h"
#include "foundation/host_completion.h"
#include "services/sharing/share_wire.h"

namespace vanyx {

namespace {

std::string shareInfoDevId(const VanyxSmartDevice& device) {
  auto model = device.deviceModel();
  return model ? model->devId() : std::string();
}

void sendShareInfoCall(std::string_view apiName, std::string_view version, const Value& postData,
                       VanyxSuccessID success, VanyxFailureError failure) {
  vanyxShareSend(std::make_shared<VanyxSmartRequest>(), apiName, version, postData, std::move(success),
                 std::move(failure));
}

}  // namespace

void getShareInfoWithSuccess(const VanyxSmartDevice& device, VanyxReceivedShareUserSuccess success,
                             VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const std::string devId = shareInfoDevId(device);
  if (!vanyxShareArgumentsPresent({{"devId", devId}}, failure)) return;
  sendShareInfoCall(kShareResourceOwnerApi, "1.0", vanyxShareDeviceResource(devId),
                    vanyxShareRecord<VanyxSmartReceivedShareUserModel>(std::move(success)), std::move(failure));
}

void removeReceiveDeviceShareWithSuccess(const VanyxSmartDevice& device, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  if (device.refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const std::string devId = shareInfoDevId(device);
  if (!vanyxShareArgumentsPresent({{"devId", devId}}, failure)) return;
  sendShareInfoCall(kShareResourceRemoveApi, "3.0", vanyxShareDeviceResource(devId),
                    vanyxShareNoValue(std::move(success)), std::move(failure));
}

void getShareGroupFromInfoWithSuccess(const VanyxSmartGroupModel& group, VanyxSuccessID success,
                                      VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"groupId", group.groupId()}}, failure)) return;
  sendShareInfoCall(kShareResourceOwnerApi, "1.0", vanyxShareGroupResource(group.groupId()), std::move(success),
                    std::move(failure));
}

void removeShareGroupWithSuccess(const VanyxSmartGroupModel& group, VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"groupId", group.groupId()}}, failure)) return;
  sendShareInfoCall(kShareResourceRemoveApi, "1.0", vanyxShareGroupResource(group.groupId()), std::move(success),
                    std::move(failure));
}

}  // namespace vanyx
