#include "ble/manager/chip_cert/ble_chip_cert_service.h"

#include "ble/frame/ble_device_error.h"
#include "ble/manager/chip_cert/ble_chip_cert_api_service.h"
#include "ble/core/config_protocol.h"
#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

VanyxError chipDeviceFailure() {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorChipDevice, "VANYX_BLE_CHIP_DEVICE_FAILURE");
}

const char* chipYesNo(bool value) { return value ? "yes" : "no"; }

// The device's identity as the validation calls send it: the uuid, or the mac for a mac-identified device.
std::pair<std::string, std::string> chipIdentity(const VanyxBLEDeviceFields& fields) {
  if (fields.IDType == 1) return {std::string(), fields.mac};
  return {fields.uuid, std::string()};
}

}  // namespace

VanyxBLEChipCertService::VanyxBLEChipCertService() = default;

std::shared_ptr<VanyxBLEChipCertApiService> VanyxBLEChipCertService::apiService() {
  std::lock_guard lock(mutex_);
  if (!apiService_) apiService_ = std::make_shared<VanyxBLEChipCertApiService>();
  return apiService_;
}

Bytes VanyxBLEChipCertService::serverCertPayload(bool bound, const std::string& publicKey,
                                                 const std::string& caSignature) {
  Bytes payload{static_cast<uint8_t>(bound ? 0x00 : 0x01)};
  if (!bound) {
    const Bytes cert = vanyxsdk_dataFromHexString(publicKey + caSignature);
    payload.insert(payload.end(), cert.begin(), cert.end());
  }
  return payload;
}

Bytes VanyxBLEChipCertService::encryptedRandomPayload(const std::string& encryptedRandom) {
  Bytes payload{0x00};
  const Bytes random = vanyxsdk_dataFromHexString(encryptedRandom);
  payload.insert(payload.end(), random.begin(), random.end());
  return payload;
}

Bytes VanyxBLEChipCertService::cloudRandomPayload(const std::string& randomCloud) {
  if (randomCloud.empty()) return Bytes{0x01};
  Bytes payload{0x00};
  const Bytes random = vanyxsdk_dataFromHexString(randomCloud);
  payload.insert(payload.end(), random.begin(), random.end());
  return payload;
}

VanyxBLEChipAnswer VanyxBLEChipCertService::readAnswer(uint64_t type, const Bytes& answer) {
  VanyxBLEChipAnswer read;
  // An answer without its status byte is no acceptance.
  if (answer.empty() || answer[0] != 0x00) return read;
  read.accepted = true;
  if (type == kVanyxBLEChipCommandEncryptedRandom) {
    if (answer.size() >= 2 && answer[1] == 0x00) read.value = vanyxsdk_base64Encode(Bytes(answer.begin() + 2, answer.end()));
    return read;
  }
  read.value = vanyxsdk_hexString(Bytes(answer.begin() + 1, answer.end()));
  return read;
}

void VanyxBLEChipCertService::publish(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& payload,
                                      const char* step, VanyxSuccessString success, VanyxFailureError failure) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    if (failure) failure(chipDeviceFailure());
    return;
  }
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "chipEncrypt step2 ({} bytes)", payload.size());
  config->publishCommandWithDeviceInfo(
      device, type, payload,
      [type, step, success, failure](const Bytes& answer) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "chipEncrypt step3 ({} bytes)", answer.size());
        const auto read = readAnswer(type, answer);
        if (!read.accepted) {
          VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error {} device verify failure 0x{:04x}", step, type);
          if (failure) failure(chipDeviceFailure());
          return;
        }
        if (success) success(read.value);
      },
      [step, failure](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error {} publish failure {}", step, error.message);
        if (failure) failure(chipDeviceFailure());
      });
}

void VanyxBLEChipCertService::chipEncryptApiRequestServercertWithDeviceInfo(
    const VanyxBLEDevicePtr& device, std::function<void(const std::string&, const std::string&)> success,
    VanyxFailureError failure) {
  if (device && device->fields().bondState) {
    if (success) success("", "");
    return;
  }
  apiService()->chipEncryptApiRequestServercertWithSuccess(
      [success](const std::string& publicKey, const std::string& caSignature) {
        if (success) success(publicKey, caSignature);
      },
      [failure](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error 1 cloud api failure {}", error.message);
        if (failure) failure(error);
      });
}

void VanyxBLEChipCertService::publishCloudSignWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                             const std::string& publicKey,
                                                             const std::string& caSignature,
                                                             VanyxSuccessString success, VanyxFailureError failure) {
  const bool bound = device && device->fields().bondState;
  publish(device, kVanyxBLEChipCommandServerCert, serverCertPayload(bound, publicKey, caSignature), "2",
          std::move(success), std::move(failure));
}

void VanyxBLEChipCertService::publishEncryptRandomWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                 const std::string& encrpyRandom,
                                                                 VanyxSuccessString success,
                                                                 VanyxFailureError failure) {
  publish(device, kVanyxBLEChipCommandEncryptedRandom, encryptedRandomPayload(encrpyRandom), "5", std::move(success),
          std::move(failure));
}

void VanyxBLEChipCertService::publishRandomCloudWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                               const std::string& randomCloud,
                                                               VanyxSuccessString success, VanyxFailureError failure) {
  publish(device, kVanyxBLEChipCommandCloudRandom, cloudRandomPayload(randomCloud), "10", std::move(success),
          std::move(failure));
}

void VanyxBLEChipCertService::handleChipEncryptWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                          VanyxFailureError failure) {
  if (!device) {
    if (failure) failure(chipDeviceFailure());
    return;
  }
  const auto fields = device->fields();
  const bool needed = fields.bleProtocolV >= 4 && fields.advanceEncrypt && (!fields.bondState || fields.certCheck);
  if (!needed) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule,
               "device uuid :{} not support chip encrypt \n pv {} \n certCheck {} \n advanceEncrypt {}", fields.uuid,
               fields.bleProtocolV, chipYesNo(fields.certCheck), chipYesNo(fields.advanceEncrypt));
    if (success) success();
    return;
  }
  // Named copies: the steps' blocks capture them.
  const auto identity = chipIdentity(fields);
  const std::string uuid = identity.first;
  const std::string mac = identity.second;
  std::weak_ptr<VanyxBLEChipCertService> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  auto alive = [weak, weakDevice]() -> std::pair<std::shared_ptr<VanyxBLEChipCertService>, VanyxBLEDevicePtr> {
    return {weak.lock(), weakDevice.lock()};
  };
  // Step 9 onwards: the device's answer to the cloud random goes to the proof validation.
  auto proveKey = [alive, uuid, mac, success, failure](const std::string& cloudRandom) {
    auto [self, device] = alive();
    if (!self || !device) return;
    self->publishRandomCloudWithDeviceInfo(
        device, cloudRandom,
        [alive, uuid, mac, cloudRandom, success, failure](const std::string& answer) {
          auto [self, device] = alive();
          if (!self) return;
          self->apiService()->chipEncryptApiDevicePrivateKeyVaildate(
              uuid, mac, cloudRandom, answer,
              [success, failure](bool proven) {
                if (!proven) {
                  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error 12 cloud signature failure");
                  if (failure) {
                    failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDevCertValidate,
                                                                    "VANYX_DEVCERT_PPK_VALIDATE_ERROR"));
                  }
                  return;
                }
                if (success) success();
              },
              [failure](const VanyxError& error) {
                VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error 11 cloud api failure {}", error.message);
                if (failure) failure(error);
              });
        },
        failure);
  };
  // Steps 4 to 8: the device's random to the cloud, its encryption to the device, the certificate validated.
  auto validateCertificate = [alive, uuid, mac, proveKey, failure](const std::string& deviceRandom) {
    auto [self, device] = alive();
    if (!self) return;
    self->apiService()->chipEncryptApiEncryptRandom(
        deviceRandom,
        [alive, uuid, mac, proveKey, failure](const std::string& encryptedVal) {
          auto [self, device] = alive();
          if (!self || !device) return;
          self->publishEncryptRandomWithDeviceInfo(
              device, encryptedVal,
              [alive, uuid, mac, proveKey, failure](const std::string& certificate) {
                auto [self, device] = alive();
                if (!self) return;
                self->apiService()->chipEncryptApiDevCertVaildate(
                    uuid, mac, certificate,
                    [proveKey, failure](const std::string& cloudRandom) {
                      if (cloudRandom.empty()) {
                        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error 9 cloud signature failure ");
                        if (failure) {
                          failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDevCertValidate,
                                                                          "VANYX_DEVCERT_VALIDATE_ERROR"));
                        }
                        return;
                      }
                      proveKey(cloudRandom);
                    },
                    [failure](const VanyxError& error) {
                      VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error 7 cloud api failure {}", error.message);
                      if (failure) failure(error);
                    });
              },
              failure);
        },
        [failure](const VanyxError& error) {
          VANYX_LOGD(kVanyxSmartBLEKitLogModule, "step error 4 cloud api failure {}", error.message);
          if (failure) failure(error);
        });
  };
  chipEncryptApiRequestServercertWithDeviceInfo(
      device,
      [alive, validateCertificate, failure](const std::string& publicKey, const std::string& caSignature) {
        auto [self, device] = alive();
        if (!self || !device) return;
        self->publishCloudSignWithDeviceInfo(device, publicKey, caSignature, validateCertificate, failure);
      },
      failure);
}

}  // namespace vanyx
