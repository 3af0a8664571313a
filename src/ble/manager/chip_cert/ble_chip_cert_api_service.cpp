#include "ble/manager/chip_cert/ble_chip_cert_api_service.h"

#include "ble/frame/ble_device_error.h"

namespace vanyx {

namespace {

// Each entry only when its value is non-empty text.
Value chipCertPost(std::initializer_list<std::pair<const char*, std::string>> entries) {
  Value post = Value::object();
  for (const auto& [key, value] : entries) {
    if (!value.empty()) post[key] = value;
  }
  return post;
}

std::string chipCertText(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  return {};
}

bool chipCertTruth(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return value.get<std::string>() == "true" || value.get<std::string>() == "1";
  return false;
}

}  // namespace

void VanyxBLEChipCertApiService::chipEncryptApiRequestServercertWithSuccess(VanyxBLEServerCertSuccess success,
                                                                            VanyxFailureError failure) {
  requestWithApiName(
      kVanyxBLEServerCertApi, Value::object(), "1.0",
      [success, failure](const Value& result) {
        if (!result.is_object()) {
          // Without a certificate the check can neither go on nor end: it fails as a refused certificate.
          if (failure) failure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(127));
          return;
        }
        if (success) success(chipCertText(result.value("publicKey", Value())), chipCertText(result.value("caSignature", Value())));
      },
      failure);
}

void VanyxBLEChipCertApiService::chipEncryptApiEncryptRandom(const std::string& random, VanyxSuccessString success,
                                                             VanyxFailureError failure) {
  requestWithApiName(
      kVanyxBLEEncryptRandomApi, chipCertPost({{"random", random}}), "1.0",
      [success](const Value& result) {
        if (success) success(result.is_object() ? chipCertText(result.value("encryptedVal", Value())) : std::string());
      },
      failure);
}

void VanyxBLEChipCertApiService::chipEncryptApiDevCertVaildate(const std::string& uuid, const std::string& mac,
                                                               const std::string& devCert, VanyxSuccessString success,
                                                               VanyxFailureError failure) {
  requestWithApiName(
      kVanyxBLEDevCertValidateApi, chipCertPost({{"uuid", uuid}, {"mac", mac}, {"devCert", devCert}}), "2.0",
      [success](const Value& result) {
        if (success) success(chipCertText(result));
      },
      failure);
}

void VanyxBLEChipCertApiService::chipEncryptApiDevicePrivateKeyVaildate(const std::string& uuid, const std::string& mac,
                                                                        const std::string& random,
                                                                        const std::string& encryptedRandom,
                                                                        VanyxSuccessBOOL success,
                                                                        VanyxFailureError failure) {
  requestWithApiName(
      kVanyxBLEDevCertPpkValidateApi,
      chipCertPost({{"uuid", uuid}, {"mac", mac}, {"random", random}, {"encryptedRandom", encryptedRandom}}), "2.0",
      [success](const Value& result) {
        if (success) success(chipCertTruth(result));
      },
      failure);
}

}  // namespace vanyx
