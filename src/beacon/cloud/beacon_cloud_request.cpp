#include "beacon/cloud/beacon_cloud_request.h"

#include <memory>
#include <mutex>

#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/command/beacon_frame_utils.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"
#include "foundation/time_util.h"
#include "foundation/value.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

std::mutex& beaconProductQueryMutex() {
  static std::mutex mutex;
  return mutex;
}
VanyxBeaconProductQuerySettings& beaconProductQueryStore() {
  static VanyxBeaconProductQuerySettings settings;
  return settings;
}

std::optional<std::string> beaconCloudText(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return vanyxsdk_toString(value);
}

// One call whose blocks share the caller's result; the request object is handed back for cancelling.
std::shared_ptr<VanyxSmartRequest> beaconCloudSend(std::string_view api, std::string_view version,
                                                   const Value& postData, const Value* getData, VanyxSuccessID success,
                                                   VanyxFailureError failure) {
  auto request = std::make_shared<VanyxSmartRequest>();
  if (getData) {
    request->requestWithApiName(api, postData, *getData, version, std::move(success), std::move(failure));
  } else {
    request->requestWithApiName(api, postData, version, std::move(success), std::move(failure));
  }
  return request;
}

std::shared_ptr<VanyxSmartRequest> beaconProductQuery(bool withExpression, int64_t shapeCode,
                                                      VanyxBeaconCloudRequest::TextResult result) {
  const auto settings = vanyxbProductQuerySettings();
  Value postData{{"brand", settings.brand}};
  if (withExpression) postData["customExpre"] = settings.customExpre;
  auto shared = std::make_shared<VanyxBeaconCloudRequest::TextResult>(std::move(result));
  return beaconCloudSend(
      VanyxBDeviceQueryExpre, kVanyxBCloudVersion1, postData, nullptr,
      [shared, shapeCode](const Value& answer) {
        if (!*shared) return;
        if (!answer.is_object()) {
          (*shared)(false, std::nullopt,
                    vanyxbErrorWithCode(shapeCode, vanyxbFormatMessage("Incorrect response result %@", {answer.dump()})));
          return;
        }
        (*shared)(true, beaconCloudText(answer.value("productId", Value())), std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, std::nullopt, error);
      });
}

void beaconRelationCall(std::string_view api, const std::optional<std::string>& groupId,
                        const std::optional<std::string>& deviceId, VanyxBeaconCloudRequest::PlainResult result) {
  if (!groupId || !deviceId) {
    if (result)
      result(false, vanyxbErrorWithCode(7, vanyxbFormatMessage("invalid input parameter:deviceId:%@  groupId:%@",
                                                               {deviceId, groupId})));
    return;
  }
  Value postData{{"parentId", *groupId}, {"parentType", 5}, {"bizId", *deviceId}, {"bizType", 6}};
  auto shared = std::make_shared<VanyxBeaconCloudRequest::PlainResult>(std::move(result));
  beaconCloudSend(
      api, kVanyxBCloudVersion1, postData, nullptr,
      [shared](const Value&) {
        if (*shared) (*shared)(true, std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, error);
      });
}

}  // namespace

void vanyxbSetProductQuerySettings(VanyxBeaconProductQuerySettings settings) {
  std::lock_guard lock(beaconProductQueryMutex());
  beaconProductQueryStore() = std::move(settings);
}

VanyxBeaconProductQuerySettings vanyxbProductQuerySettings() {
  std::lock_guard lock(beaconProductQueryMutex());
  return beaconProductQueryStore();
}

std::shared_ptr<VanyxSmartRequest> VanyxBeaconCloudRequest::queryBeaconDeviceProductId(TextResult result) {
  return beaconProductQuery(true, 9, std::move(result));
}

std::shared_ptr<VanyxSmartRequest> VanyxBeaconCloudRequest::queryBeaconSessionKey(TextResult result) {
  return beaconProductQuery(false, 10, std::move(result));
}

std::shared_ptr<VanyxSmartRequest> VanyxBeaconCloudRequest::activateBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model,
                                                                           int64_t homeId, ValueResult result) {
  if (!model) {
    if (result) result(false, nullptr, vanyxbErrorWithCode(1, vanyxbFormatMessage("invalid input parameter:advModel:%@")));
    return nullptr;
  }
  Value postData = Value::object();
  if (model->mac) postData["mac"] = *model->mac;
  postData["ability"] = 5;
  postData["pv"] = "2.0";
  postData["timeZone"] = vanyxsdk_timeZone();
  postData["bindUser"] = true;
  postData["isShare"] = isSharedDevice(*model);
  if (auto adverts = JSONFromAdvertisingObject(*model)) postData["encryptedData"] = *adverts;
  const Value getData{{"gid", homeId}};
  auto shared = std::make_shared<ValueResult>(std::move(result));
  return beaconCloudSend(
      VanyxBDeviceActive, kVanyxBCloudVersion1, postData, &getData,
      [shared](const Value& answer) {
        if (!*shared) return;
        if (!answer.is_object()) {
          (*shared)(false, nullptr,
                    vanyxbErrorWithCode(2, vanyxbFormatMessage("invalid response parameter:result:%@", {answer.dump()})));
          return;
        }
        const std::string code = vanyxsdk_toString(answer.value("errorCode", Value("")));
        if (!code.empty()) {
          (*shared)(false, nullptr,
                    vanyxsdk_errorWithCodeString(code, vanyxsdk_toString(answer.value("errorMsg", Value(""))), answer));
          return;
        }
        (*shared)(true, answer, std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, nullptr, error);
      });
}

void VanyxBeaconCloudRequest::queryDeviceInfo(const std::optional<std::string>& deviceId, int64_t homeId,
                                              DeviceResult result) {
  if (!deviceId) {
    if (result) result(false, nullptr, vanyxbErrorWithCode(1, vanyxbFormatMessage("invalid input parameter:deviceId:%@")));
    return;
  }
  auto shared = std::make_shared<DeviceResult>(std::move(result));
  VanyxSmartDevice::syncDeviceInfoWithDevId(
      *deviceId, Value{{"gid", homeId}},
      [shared, homeId](const std::shared_ptr<VanyxSmartDeviceModel>& device) {
        if (!device) {
          if (*shared) (*shared)(true, nullptr, std::nullopt);
          return;
        }
        device->setHomeId(homeId);
        // The caller sees the record once the cache holds it, so that its next look-up finds the device.
        VanyxCoreCacheService::sharedInstance().addDeviceModel(device, [shared, device](const VanyxDeviceModelPtr&) {
          if (*shared) (*shared)(true, device, std::nullopt);
        });
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, nullptr, error);
      });
}

void VanyxBeaconCloudRequest::createGroupWithName(const std::optional<std::string>& name,
                                                  const std::optional<std::string>& productId, int64_t homeId,
                                                  const std::optional<std::string>& pcc, int64_t groupType,
                                                  ValueResult result) {
  if (!pcc || pcc->empty()) {
    if (result) result(false, nullptr, vanyxbErrorWithCode(8, vanyxbFormatMessage("invalid input parameter:beaconCategory:%@", {pcc})));
    return;
  }
  Value postData = Value::object();
  if (name) postData["name"] = *name;
  if (productId) postData["productId"] = *productId;
  postData["groupType"] = groupType;
  postData["options"] = Value{{"category", *pcc}};
  const Value getData{{"gid", homeId == 0 ? Value("") : Value(homeId)}};
  auto shared = std::make_shared<ValueResult>(std::move(result));
  beaconCloudSend(
      VanyxBDeviceGroupCommonAdd, kVanyxBCloudVersion1, postData, &getData,
      [shared](const Value& answer) {
        if (*shared) (*shared)(true, answer, std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, nullptr, error);
      });
}

void VanyxBeaconCloudRequest::createGroupWithName(const std::optional<std::string>& name,
                                                  const std::optional<std::string>& productId, int64_t homeId,
                                                  const std::optional<std::string>& pcc, ValueResult result) {
  createGroupWithName(name, productId, homeId, pcc, 4, std::move(result));
}

void VanyxBeaconCloudRequest::createRelationWithGroupId(const std::optional<std::string>& groupId,
                                                        const std::optional<std::string>& deviceId, PlainResult result) {
  beaconRelationCall(VanyxBDeviceRelationAdd, groupId, deviceId, std::move(result));
}

void VanyxBeaconCloudRequest::removeDevice(const std::optional<std::string>& deviceId,
                                           const std::optional<std::string>& groupId, PlainResult result) {
  beaconRelationCall(VanyxBDeviceRelationDelete, groupId, deviceId, std::move(result));
}

void VanyxBeaconCloudRequest::removeGroup(const std::optional<std::string>& groupId, PlainResult result) {
  if (!groupId) {
    if (result) result(false, vanyxbErrorWithCode(6, vanyxbFormatMessage("invalid input parameter: groupId:%@")));
    return;
  }
  auto shared = std::make_shared<PlainResult>(std::move(result));
  beaconCloudSend(
      VanyxBDeviceGroupDismiss, kVanyxBCloudVersion1, Value{{"groupId", *groupId}}, nullptr,
      [shared](const Value&) {
        if (*shared) (*shared)(true, std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, error);
      });
}

void VanyxBeaconCloudRequest::correctGroupWithList(const std::optional<Value>& groupList,
                                                   const std::optional<std::string>& deviceId, uint64_t groupType,
                                                   ValueResult result) {
  if (!groupList || !deviceId) {
    if (result)
      result(false, nullptr,
             vanyxbErrorWithCode(1, vanyxbFormatMessage("invalid input parameter: groupList:%@ deviceId:%@",
                                                        {groupList ? std::optional<std::string>(groupList->dump())
                                                                   : std::nullopt,
                                                         deviceId})));
    return;
  }
  Value postData{{"devId", *deviceId}, {"localIds", *groupList}, {"type", groupType}};
  auto shared = std::make_shared<ValueResult>(std::move(result));
  beaconCloudSend(
      VanyxBDeviceLocalGroupValidate, kVanyxBCloudVersion1, postData, nullptr,
      [shared](const Value& answer) {
        if (*shared) (*shared)(true, answer.is_array() ? answer : Value::array(), std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, nullptr, error);
      });
}

void VanyxBeaconCloudRequest::queryDeviceBindingStatus(const std::optional<std::string>& uuid,
                                                       const std::optional<std::string>& mac,
                                                       const std::optional<std::string>& encryptValue,
                                                       BindingStatusResult result) {
  Value postData = Value::object();
  if (uuid) postData["uuid"] = *uuid;
  if (mac) postData["mac"] = *mac;
  if (encryptValue) postData["encryptValue"] = *encryptValue;
  // The request object may go: its call runs to its end and calls one of the blocks.
  auto request = std::make_shared<VanyxSmartRequest>();
  auto shared = std::make_shared<BindingStatusResult>(std::move(result));
  request->requestWithApiName(
      VanyxBDeviceQueryBindingStatus, postData, kVanyxBDeviceQueryBindingStatusVersion,
      [shared](const Value& answer) {
        if (!*shared) return;
        // The cloud answers a number; a boolean is the same answer in JSON's own type.
        bool isBound = false;
        if (answer.is_boolean()) {
          isBound = answer.get<bool>();
        } else if (answer.is_number()) {
          isBound = answer.get<double>() != 0;
        }
        (*shared)(true, isBound, std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, false, error);
      });
}

}  // namespace vanyx
