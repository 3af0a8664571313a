#include "pairing/activators/nb_device_activator.h"

#include "foundation/model_mapper.h"
#include "pairing/front/activator_api_service.h"

namespace vanyx {

namespace {

template <class T>
void nbResponseRead(const Value& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it != json.end()) model_mapper::read(*it, out);
}

}  // namespace

VanyxSmartNBDeviceBindResponseData VanyxSmartNBDeviceBindResponseData::modelWithJSON(const Value& answer) {
  VanyxSmartNBDeviceBindResponseData data;
  if (!answer.is_object()) return data;
  nbResponseRead(answer, "errorCode", data.errorCode);
  nbResponseRead(answer, "relyCloud", data.relyCloud);
  nbResponseRead(answer, "iconUrl", data.iconUrl);
  nbResponseRead(answer, "errorMsg", data.errorMsg);
  nbResponseRead(answer, "devId", data.devId);
  nbResponseRead(answer, "changeSpace", data.changeSpace);
  nbResponseRead(answer, "uuid", data.uuid);
  nbResponseRead(answer, "name", data.name);
  nbResponseRead(answer, "icon", data.icon);
  data.raw = answer;
  return data;
}

VanyxSmartNBDeviceActivator::VanyxSmartNBDeviceActivator() = default;
VanyxSmartNBDeviceActivator::~VanyxSmartNBDeviceActivator() = default;

VanyxActivatorApiService& VanyxSmartNBDeviceActivator::request() {
  if (!request_) request_ = std::make_shared<VanyxActivatorApiService>();
  return *request_;
}

void VanyxSmartNBDeviceActivator::requestNBDeviceBindWithParam(const VanyxSmartNBDeviceBindRequestData& param,
                                                               BindSuccess success, VanyxFailureError failure) {
  Value post = Value::object();
  if (!param.hid.empty()) post["hid"] = param.hid;
  if (!param.timeZone.empty()) post["timeZone"] = param.timeZone;
  request().requestWithApiName(
      "vanyx.m.nb.device.user.bind", post, Value{{"gid", param.gid}}, "1.0",
      [success](const Value& answer) {
        if (success) success(VanyxSmartNBDeviceBindResponseData::modelWithJSON(answer));
      },
      std::move(failure));
}

}  // namespace vanyx
