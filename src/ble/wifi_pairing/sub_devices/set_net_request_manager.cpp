#include "ble/wifi_pairing/sub_devices/set_net_request_manager.h"

#include <atomic>
#include <cctype>
#include <limits>

#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/platform/agent.h"
#include "ble/core/config_protocol.h"
#include "cloud_api/smart_request.h"
#include "ble/wifi_pairing/sub_devices/sub_device_serial_runner.h"
#include "foundation/dispatch.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr int32_t kSetNetErrorPowerOff = 450;
constexpr int32_t kSetNetErrorRefused = 160;
constexpr int32_t kSetNetErrorNodeId = 161;
constexpr size_t kSetNetNodeIdDigits = 4;

// The hex text's value written in decimal, as the cloud reads the activation mode ("0" for none; a value
// past 63 bits stops at the largest one).
std::string setNetHexAsDecimal(const std::string& hex) {
  uint64_t value = 0;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const uint64_t digit = static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                              : std::tolower(c) - 'a' + 10);
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 16) {
      value = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      break;
    }
    value = value * 16 + digit;
  }
  return std::to_string(value);
}

bool setNetPoweredOn(const VanyxBLEDevicePtr& device) {
  auto agent = device ? device->fields().agent : nullptr;
  if (agent) return agent->isPoweredOn();
  return VanyxSmartBLEManager::exists() && VanyxSmartBLEManager::sharedInstance().isPoweredOn();
}

// A refusal by the main device (or a node id it cannot be given) names the half-made cloud record, so that
// the accessory service can remove it again.
VanyxError setNetNodeIdError(const std::string& devId) {
  return VanyxError(std::string(kVanyxBLEErrorDomain), kSetNetErrorNodeId, "", Value{{"deviceId", devId}});
}

}  // namespace

// ---- the request ----

void VanyxBLESetNetBaseRequest::configBlockWithSuccess(std::function<void(const std::string&)> success,
                                                       VanyxFailureError failure) {
  successBlock = std::move(success);
  failureBlock = std::move(failure);
}

void VanyxBLESetNetBaseRequest::startSetNetSuccess(std::function<void(const std::string&)> success,
                                                   VanyxFailureError failure) {
  configBlockWithSuccess(std::move(success), std::move(failure));
  startSetNet();
}

void VanyxBLESetNetBaseRequest::startSetNet() {
  VanyxBLESetNetRequestManager::sharedInstance().startSetNetWithRequest(shared_from_this());
}

// ---- the queue ----

VanyxBLESetNetRequestManager& VanyxBLESetNetRequestManager::sharedInstance() {
  static NeverDestroyed<VanyxBLESetNetRequestManager> manager;
  return *manager;
}

VanyxBLESetNetRequestManager::VanyxBLESetNetRequestManager()
    : runner_(VanyxSubDeviceSerialRunner::create("com.fittingSetNet.serialQueue", kVanyxBLESetNetRequestBound)),
      request_(std::make_shared<VanyxSmartRequest>()) {}

void VanyxBLESetNetRequestManager::startSetNetWithRequest(const std::shared_ptr<VanyxBLESetNetBaseRequest>& request) {
  if (!request) return;
  // The request's first outcome ends it and starts the next; a later one is dropped.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto fail = [request, ended](const VanyxError& error) {
    if (ended->exchange(true)) return false;
    if (request->failureBlock) request->failureBlock(error);
    return true;
  };
  runner_->add(
      [this, request, ended, fail](VanyxSubDeviceSerialRunner::Done done) {
        handleRequestWithRequest(
            request,
            [request, ended, done](const std::string& nodeId) {
              if (ended->exchange(true)) return;
              if (request->successBlock) request->successBlock(nodeId);
              done();
            },
            [fail, done](const VanyxError& error) {
              if (fail(error)) done();
            });
      },
      // A main device that never answers holds the queue no longer than the bound; the cloud record it
      // was not given is named so that it can be removed again.
      [request, fail] {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- set net time out :{}", request->fittingUUID);
        fail(setNetNodeIdError(request->devId));
      });
}

void VanyxBLESetNetRequestManager::resetForTesting() { runner_->reset(); }

// ---- the steps ----

void VanyxBLESetNetRequestManager::handleRequestWithRequest(const std::shared_ptr<VanyxBLESetNetBaseRequest>& request,
                                                            std::function<void(const std::string&)> success,
                                                            VanyxFailureError failure) {
  // With Bluetooth off the main device cannot be given a node id: no cloud record is made for it.
  if (!setNetPoweredOn(request->deviceInfo)) {
    if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kSetNetErrorPowerOff, "ble is powerOff"));
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- active  step 2 :{}", request->fittingUUID);
  fetchNodeIdFromClouldWithRequest(
      request,
      [this, request, success, failure](const Value& result) {
        request->devId = result.is_object() ? vanyxsdk_toString(result.value("devId", Value())) : std::string();
        const Value rawNodeId = result.is_object() ? result.value("nodeId", Value()) : Value();
        const auto nodeId = checkedNodeId(rawNodeId);
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- active  step 3 :{},nodeId:{}",
                   request->fittingUUID, vanyxsdk_toString(rawNodeId));
        if (!nodeId) {
          // The main device learns that the activation failed; the record is named for its removal.
          publishNodeInfoWithRequest(request, std::nullopt, {}, {});
          if (failure) failure(setNetNodeIdError(request->devId));
          return;
        }
        publishNodeInfoWithRequest(request, nodeId, success, [request, failure](const VanyxError& error) {
          if (!failure) return;
          failure(error.code == kSetNetErrorNodeId ? setNetNodeIdError(request->devId) : error);
        });
      },
      [this, request, failure](const VanyxError& error) {
        publishNodeInfoWithRequest(request, std::nullopt, {}, {});
        if (failure) failure(error);
      });
}

void VanyxBLESetNetRequestManager::fetchNodeIdFromClouldWithRequest(
    const std::shared_ptr<VanyxBLESetNetBaseRequest>& request, VanyxSuccessID success, VanyxFailureError failure) {
  request_->requestWithApiName(
      kVanyxBLEFittingCreateApi, fittingCreatePostData(*request), "2.0",
      [success, failure](const Value& result) {
        const bool active = result.is_object() && result.value("activeResult", false) == true;
        if (active) {
          if (success) success(result);
          return;
        }
        const std::string reason =
            result.is_object() ? vanyxsdk_toString(result.value("failedReason", Value())) : std::string();
        if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kSetNetErrorRefused, reason));
      },
      failure);
}

void VanyxBLESetNetRequestManager::publishNodeInfoWithRequest(const std::shared_ptr<VanyxBLESetNetBaseRequest>& request,
                                                              const std::optional<std::string>& nodeId,
                                                              std::function<void(const std::string&)> success,
                                                              VanyxFailureError failure) {
  auto device = request->deviceInfo;
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDeviceNotConnect, "device is not connect"));
    return;
  }
  const std::string sent = nodeId.value_or("");
  config->publishCommandWithDeviceInfo(
      device, kVanyxBLEFittingNodeInfoCommand, nodeInfoData(request->fittingUUID, nodeId), kVanyxBLESetNetNodeInfoTimeout,
      [success, failure, sent](const Bytes& reply) {
        // An empty reply carries no verdict: the request waits for its bound.
        if (reply.empty()) return;
        if (reply[0] == 0x00) {
          if (success) success(sent);
        } else if (failure) {
          failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kSetNetErrorNodeId, "VANYX_BLE_WIFI_CONFIG_CHECK_FAILURE"));
        }
      },
      failure);
}

Bytes VanyxBLESetNetRequestManager::nodeInfoData(const std::string& fittingUUID, const std::optional<std::string>& nodeId) {
  Bytes data{0x00, 0x01};
  if (nodeId) {
    const Bytes node = vanyxsdk_dataFromHexString(*nodeId);
    data.insert(data.end(), node.begin(), node.end());
  } else {
    // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
    VANYX_GCC12_COPY_WARNINGS_OFF
    data.insert(data.end(), {0x00, 0x00});
    VANYX_GCC12_COPY_WARNINGS_ON
  }
  // The uuid's length is one byte: a longer uuid is cut to what it can say.
  const size_t uuidLen = std::min<size_t>(fittingUUID.size(), 0xFF);
  data.push_back(static_cast<uint8_t>(uuidLen));
  data.insert(data.end(), fittingUUID.begin(), fittingUUID.begin() + static_cast<std::ptrdiff_t>(uuidLen));
  data.push_back(nodeId ? 0x00 : 0x01);
  return data;
}

std::optional<std::string> VanyxBLESetNetRequestManager::checkedNodeId(const Value& nodeId) {
  if (!nodeId.is_string()) return std::nullopt;
  const std::string text = nodeId.get<std::string>();
  if (text.size() != kSetNetNodeIdDigits) return std::nullopt;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return text;
}

Value VanyxBLESetNetRequestManager::fittingCreatePostData(const VanyxBLESetNetBaseRequest& request) {
  const Value firmware = request.fwInfoDictArray.is_array() ? request.fwInfoDictArray : Value::array();
  return Value{{"uuid", request.fittingUUID},
               {"productId", request.productId},
               {"devId", request.mainDevId},
               {"activeMode", setNetHexAsDecimal(request.activeMode)},
               {"encryptedType", std::to_string(request.encryptedType)},
               {"encryptedData", request.encryptedData},
               {"firmwareInfo", firmware.dump()}};
}

}  // namespace vanyx
