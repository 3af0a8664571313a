/*
 * Builds the post data of one-shot cloud calls for BLE pairing and sends them through one shared
 * helper, activeUtilsSend. The two key calls that take a home id describe the device through
 * identifierPostData and pass the home as get data, while the others pass null there.
 * fetchEncryptionKeyFromServe first reads the session registry to choose between two forms of its
 * call, and getPSKInfoWithSL hands its answer to that registry before it tells the caller.
 */
#include "ble/manager/ble_active_utils.h"

#include <cmath>

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "cloud_api/smart_request.h"

namespace vanyx {

namespace {

// Sends one call on a request object that the blocks keep alive until it answers.
void activeUtilsSend(std::string_view api, const Value& post, const Value& getData, std::string_view version,
          VanyxSuccessID success, VanyxFailureError failure) {
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      api, post, getData, version,
      [request, success](const Value& result) {
        if (success) success(result);
      },
      [request, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

// The entry changes type with the home: 0 gives the text "" and 42 gives the number 42.
Value activeUtilsKeyGid(int64_t homeId) { return homeId == 0 ? Value{{"gid", ""}} : Value{{"gid", homeId}}; }

}  // namespace

// A null advertisement gives an empty object instead of null, so that a caller can still add its
// own entries. A missing mac or uuid is sent as "" with its key present.
Value VanyxBLEActiveUtils::identifierPostData(const std::shared_ptr<VanyxBLEAdvModel>& advModel) {
  if (!advModel) return Value::object();
  if (advModel->IDType == 1) return Value{{"mac", advModel->mac.value_or("")}};
  return Value{{"uuid", advModel->uuid.value_or("")}};
}

void VanyxBLEActiveUtils::fetchEncryptionKeyFromServe(const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                                      int64_t homeId, VanyxSuccessDict success,
                                                      VanyxFailureError failure) {
  // Stays false for an advertisement without a uuid or one the registry has no session for, so
  // those take the older call. The flag picks API name and version together, which have to change
  // as a pair.
  bool v2 = false;
  if (advModel && advModel->uuid) {
    if (auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(*advModel->uuid)) {
      v2 = device->fields().isSupportV2Secret;
    }
  }
  activeUtilsSend(v2 ? kVanyxBLEAuthKeyV2Api : kVanyxBLEAuthKeyApi, identifierPostData(advModel), activeUtilsKeyGid(homeId),
       v2 ? "3.0" : "2.0", std::move(success), std::move(failure));
}

void VanyxBLEActiveUtils::fetchDeleteEncryptionKeyFromServe(const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                                            int64_t homeId, VanyxSuccessDict success,
                                                            VanyxFailureError failure) {
  Value post = identifierPostData(advModel);
  // With a null advertisement the post data holds this entry alone, as empty text.
  post["encryptedValue"] = advModel ? advModel->productId.value_or("") : std::string();
  activeUtilsSend(kVanyxBLEResetKeyApi, post, activeUtilsKeyGid(homeId), "1.0", std::move(success), std::move(failure));
}

void VanyxBLEActiveUtils::fetchResetKeyWithShortUrl(const std::string& shortUrl,
                                                    const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                                    VanyxSuccessDict success, VanyxFailureError failure) {
  Value post{{"shortUrl", shortUrl},
             {"encryptedValue", advModel ? advModel->productId.value_or("") : std::string()}};
  activeUtilsSend(kVanyxBLEResetKeyApi, post, nullptr, "2.0", std::move(success), std::move(failure));
}

void VanyxBLEActiveUtils::activeDMDevice(const Value& postData, VanyxSuccessID success, VanyxFailureError failure) {
  activeUtilsSend("vanyx.m.dm.device.active", postData, nullptr, "1.0", std::move(success), std::move(failure));
}

void VanyxBLEActiveUtils::getEnvWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  activeUtilsSend("vanyx.m.env.get", nullptr, nullptr, "1.0", std::move(success), std::move(failure));
}

void VanyxBLEActiveUtils::getPSKInfoWithSL(const Value& securityLevel, VanyxSuccessDict success,
                                           VanyxFailureError failure) {
  // Any number counts as a level, 0 included; null, empty text and other types do not and are sent
  // as "".
  const bool hasLevel = securityLevel.is_number() || (securityLevel.is_string() && !securityLevel.get<std::string>().empty());
  Value post{{"securityLevel", hasLevel ? securityLevel : Value("")}};
  std::optional<int64_t> level;
  if (securityLevel.is_number()) {
    // The value is sent as given but filed by its integer: 2.7 goes out as 2.7 and is stored under
    // "2", the same key that the text "2" gets.
    level = static_cast<int64_t>(std::trunc(securityLevel.get<double>()));
  } else if (hasLevel) {
    level = std::strtoll(securityLevel.get<std::string>().c_str(), nullptr, 10);
  }
  activeUtilsSend(
      kVanyxBLESecurityConfigApi, post, nullptr, "1.0",
      [success, level](const Value& result) {
        if (!success) return;
        const Value dictionary = result.is_object() ? result : Value::object();
        // The registry gets the configuration before the block runs, so code started from that
        // block comes after the store.
        if (level) {
          VanyxBLEStatusService::sharedInstance().addPskSecurityConfigInfo(dictionary,
                                                                           std::to_string(static_cast<int>(*level)));
        }
        success(dictionary);
      },
      std::move(failure));
}

void VanyxBLEActiveUtils::getAuthPropertyByUUID(const std::vector<std::string>& uuids, const std::string& code,
                                                VanyxSuccessID success, VanyxFailureError failure) {
  activeUtilsSend("vanyx.m.device.auth.property.get", Value{{"uuids", Value(uuids)}, {"code", code}}, nullptr, "2.0",
       std::move(success), std::move(failure));
}

// Takes one uuid and many codes where the other overload takes many uuids and one code. API name,
// version and post keys all differ between them, so neither can stand in for the other.
void VanyxBLEActiveUtils::getAuthPropertyByUUID(const std::string& uuid, const std::vector<std::string>& codes,
                                                VanyxSuccessID success, VanyxFailureError failure) {
  activeUtilsSend("m.vanyx.device.auth.property.get", Value{{"uuid", uuid}, {"codes", Value(codes)}}, nullptr, "3.0",
       std::move(success), std::move(failure));
}

}  // namespace vanyx
