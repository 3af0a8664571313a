// The manager's control share: set commands, vendor and custom messages, state queries, and the
// publishing of DP dictionaries into those messages.
#include <algorithm>
#include <cstdio>

#include "ble/platform/ble_apm_service.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "foundation/base64.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/sig_mesh_publish_codec.h"
#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr std::string_view kSigControlChannelDomain = "com.vanyx.VanyxSmartSigMeshChannel";
constexpr int64_t kSigControlEncodeFailure = 205301;
constexpr uint64_t kSigControlPipelineType = 5;
constexpr uint32_t kSigControlOnOffSet = 0x8202, kSigControlOnOffSetUnack = 0x8203;
constexpr uint32_t kSigControlLightnessSet = 0x824C, kSigControlLightnessSetUnack = 0x824D;
constexpr uint32_t kSigControlCtlTempSet = 0x8264, kSigControlCtlTempSetUnack = 0x8265;
constexpr uint32_t kSigControlHslSet = 0x8276, kSigControlHslSetUnack = 0x8277;
constexpr uint32_t kSigControlHslGet = 0x826D, kSigControlCtlGet = 0x825D, kSigControlLightnessGet = 0x824B;
constexpr uint32_t kSigControlVendorSet = 0xC9D007, kSigControlVendorSetUnack = 0xCAD007;
constexpr uint32_t kSigControlVendorGet = 0xCCD007, kSigControlTidMessage = 0xC8D007;
constexpr uint8_t kSigControlVendorWrite = 0x01;
constexpr uint8_t kSigControlQueryCommand = 0x01, kSigControlTidQueryCommand = 0x05;
constexpr size_t kSigControlTidMinimum = 9;
constexpr uint32_t kSigControlFirstGroupAddress = 0xC000;

VanyxError sigControlEncodeError(std::string text) {
  VanyxError error;
  error.domain = std::string(kSigControlChannelDomain);
  error.code = kSigControlEncodeFailure;
  error.message = std::move(text);
  return error;
}

void sigControlRecordRefusal(const std::string& text) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "SIG mesh DP left out: {}", text);
  VanyxSmartDeviceEventUtil::failedEventWithPipelineType(kSigControlPipelineType, 0, sigControlEncodeError(text),
                                                         Value::object());
}

// The 2-byte address of a node id (4 hex digits at most), or none.
std::optional<Bytes> sigControlAddress(const std::string& nodeId) {
  const auto id = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  if (!id) return std::nullopt;
  return vanyxsdk_dataFromHexString(*id);
}

// The 6 bytes of a 12-hex-digit MAC text, or none.
std::optional<Bytes> sigControlMacBytes(const std::string& mac) {
  if (mac.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  return vanyxsdk_dataFromHexString(mac);
}

uint32_t sigControlAddressValue(const Bytes& address) { return static_cast<uint32_t>(address[0]) << 8 | address[1]; }

Bytes sigControlLe16(std::initializer_list<int64_t> values) {
  Bytes out;
  for (int64_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

bool sigControlFits16(std::initializer_list<int64_t> values) {
  return std::all_of(values.begin(), values.end(), [](int64_t v) { return v >= 0 && v <= 0xFFFF; });
}

}  // namespace

namespace {

// Hands one message to the proxy that reaches `address`; false when that proxy is not connected.
// `beforeSend` runs once the proxy is known to be connected and before the message leaves: a reply watch
// set there is in place when the answer comes, however fast it does.
bool sigControlSend(VanyxSmartSIGMeshManager& manager, const Bytes& address, uint32_t opCode, Bytes payload,
                    bool useTID, const std::function<void()>& beforeSend = nullptr) {
  auto node = manager.getSessionProxyNodeByNodeId(vanyxsdk_hexString(address));
  if (!node || !node->isConnected()) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "no connected proxy for {:06x} to {}", opCode,
               vanyxsdk_hexString(address));
    return false;
  }
  if (beforeSend) beforeSend();
  node->createSessionWithDestinationAddress(address,
                                            VanyxSIGMeshCommondModel::initWithOpCode(opCode, std::move(payload), useTID));
  return true;
}

// A set command: the message, the reply watch of `watchId`, then the one outcome.
void sigControlSet(VanyxSmartSIGMeshManager& manager, const std::optional<Bytes>& address, const std::string& watchId,
                   uint32_t opCode, Bytes payload, bool useTID, bool useUnacknowledged, VanyxSuccessHandler success,
                   VanyxFailureError failure) {
  if (!address) {
    if (failure)
      failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorParamsIllegal, "not a node address"));
    return;
  }
  const bool sent = sigControlSend(manager, *address, opCode, std::move(payload), useTID, [&] {
    manager.onlineManager()->addToOperateRecordListWithNodeId(watchId, useUnacknowledged);
  });
  if (!sent) {
    if (failure)
      failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorProxyNotConnected, "proxy not connected"));
    return;
  }
  if (success) success();
}

void sigControlRefuse(const std::string& text, const VanyxFailureError& failure) {
  sigControlRecordRefusal(text);
  if (failure) failure(sigControlEncodeError(text));
}

}  // namespace

void VanyxSmartSIGMeshManager::sendOnoffWithNodeId(const std::string& nodeId, bool state, bool useUnacknowledged,
                                                   VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto address = sigControlAddress(nodeId);
  if (!address) {
    sigControlSet(*this, address, nodeId, 0, {}, false, useUnacknowledged, std::move(success), std::move(failure));
    return;
  }
  sendOnoffWithDestinationAddress(*address, state, useUnacknowledged, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::sendOnoffWithDestinationAddress(const Bytes& address, bool state, bool useUnacknowledged,
                                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto checked = address.size() == 2 ? std::optional<Bytes>(address) : std::nullopt;
  // A switch element other than the first is watched under its own address.
  sigControlSet(*this, checked, vanyxsdk_hexString(address), useUnacknowledged ? kSigControlOnOffSetUnack : kSigControlOnOffSet,
                Bytes{static_cast<uint8_t>(state ? 0x01 : 0x00)}, true, useUnacknowledged, std::move(success),
                std::move(failure));
}

void VanyxSmartSIGMeshManager::sendLightBrightWithNodeId(const std::string& nodeId, int64_t brightValue,
                                                         bool useUnacknowledged, VanyxSuccessHandler success,
                                                         VanyxFailureError failure) {
  if (!sigControlFits16({brightValue})) return sigControlRefuse("lightness out of 16 bits", failure);
  sigControlSet(*this, sigControlAddress(nodeId), nodeId,
                useUnacknowledged ? kSigControlLightnessSetUnack : kSigControlLightnessSet,
                sigControlLe16({brightValue}), true, useUnacknowledged, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::sendLightCTLTempeValueWithNodeId(const std::string& nodeId, int64_t tempValue,
                                                                bool useUnacknowledged, VanyxSuccessHandler success,
                                                                VanyxFailureError failure) {
  if (!sigControlFits16({tempValue})) return sigControlRefuse("temperature out of 16 bits", failure);
  sigControlSet(*this, sigControlAddress(nodeId), nodeId,
                useUnacknowledged ? kSigControlCtlTempSetUnack : kSigControlCtlTempSet,
                sigControlLe16({tempValue, 0}), true, useUnacknowledged, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::sendLightHSLWithNodeId(const std::string& nodeId, int64_t hue, int64_t saturation,
                                                      int64_t lightness, bool useUnacknowledged,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  if (!sigControlFits16({hue, saturation, lightness})) return sigControlRefuse("HSL out of 16 bits", failure);
  sigControlSet(*this, sigControlAddress(nodeId), nodeId, useUnacknowledged ? kSigControlHslSetUnack : kSigControlHslSet,
                sigControlLe16({lightness, hue, saturation}), true, useUnacknowledged, std::move(success),
                std::move(failure));
}

void VanyxSmartSIGMeshManager::sendLightModelWithNodeId(const std::string& nodeId, int64_t lightModel,
                                                        bool useUnacknowledged, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  if (lightModel < 0 || lightModel > 0xFF) return sigControlRefuse("light mode out of 8 bits", failure);
  sigControlSet(*this, sigControlAddress(nodeId), nodeId,
                useUnacknowledged ? kSigControlVendorSetUnack : kSigControlVendorSet,
                Bytes{static_cast<uint8_t>(lightModel)}, false, useUnacknowledged, std::move(success),
                std::move(failure));
}

void VanyxSmartSIGMeshManager::sendVendorDataWithNodeId(const std::string& nodeId, const Bytes& vendorData,
                                                        bool isQuery, bool useUnacknowledged,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  const uint32_t opCode = isQuery ? kSigControlVendorGet
                                  : (useUnacknowledged ? kSigControlVendorSetUnack : kSigControlVendorSet);
  const auto address = sigControlAddress(nodeId);
  if (address) {
    auto node = getSessionProxyNodeByNodeId(vanyxsdk_hexString(*address));
    // Vendor data that cannot leave is counted as a failed command, so the analytics see the lost link;
    // the caller still hears the failure below.
    if (!node || !node->isConnected()) {
      VanyxSmartDeviceEventUtil::failedEventWithPipelineType(
          kSigControlPipelineType, 0, sigControlEncodeError("proxyNode not connected"), Value::object());
    }
  }
  sigControlSet(*this, address, nodeId, opCode, vendorData, false, useUnacknowledged, std::move(success),
                std::move(failure));
}

void VanyxSmartSIGMeshManager::sendCustomDataWithNodeId(const std::string& nodeId, uint32_t opCode,
                                                        const Bytes& payload, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  sendCustomExchange(nodeId, opCode, payload, customResultTimeout(),
                     VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout, "no custom result"),
                     std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::sendCustomExchange(const std::string& nodeId, uint32_t opCode, const Bytes& payload,
                                                  std::optional<Duration> timeout, const VanyxError& timeoutError,
                                                  VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto address = sigControlAddress(nodeId);
  auto node = address ? getSessionProxyNodeByNodeId(vanyxsdk_hexString(*address)) : nullptr;
  if (!node || !node->isConnected()) {
    if (failure)
      failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorProxyNotConnected, "proxy not connected"));
    return;
  }
  // Only an exchange that waits for its result takes the result slot: the block-less TID messages leave a
  // waiting scene or linkage exchange alone.
  if (success || failure) {
    auto completion = std::make_shared<OnceCompletion<>>(std::move(success), std::move(failure));
    std::shared_ptr<OnceCompletion<>> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(customVendorResult_, completion);
      customVendorNodeId_ = vanyxsdk_hexString(*address);
    }
    if (previous)
      previous->fail(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout, "custom command displaced"));
    if (timeout) {
      // The time-out also frees the slot, so a late answer reaches no one.
      std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
      std::weak_ptr<OnceCompletion<>> weakCompletion = completion;
      proxyTimers_.perform("customResult", *timeout, mainQueue(), [weak, weakCompletion, timeoutError] {
        auto self = weak.lock();
        auto held = weakCompletion.lock();
        if (!self || !held) return;
        {
          std::lock_guard lock(self->mutex_);
          if (self->customVendorResult_ == held) self->customVendorResult_.reset();
        }
        held->fail(timeoutError);
      });
    }
  }
  // The reply watch first: the node's report may be handled before the send returns.
  if (opCode == kSigControlTidMessage) onlineManager()->addToOperateRecordListWithNodeId(nodeId, false);
  node->createSessionWithDestinationAddress(*address, VanyxSIGMeshCommondModel::initWithOpCode(opCode, payload, false));
}

void VanyxSmartSIGMeshManager::setCustomVendorResult(const std::optional<VanyxError>& error) {
  std::shared_ptr<OnceCompletion<>> completion;
  {
    std::lock_guard lock(mutex_);
    completion = std::exchange(customVendorResult_, nullptr);
  }
  if (!completion) return;
  if (error) completion->fail(*error);
  else completion->succeed();
}

Duration VanyxSmartSIGMeshManager::customResultTimeout() const {
  std::lock_guard lock(mutex_);
  return customResultTimeout_;
}
void VanyxSmartSIGMeshManager::setCustomResultTimeout(Duration timeout) {
  std::lock_guard lock(mutex_);
  customResultTimeout_ = timeout;
}

void VanyxSmartSIGMeshManager::getLightHSLStateWithDestinationAddress(const Bytes& address) {
  if (address.size() == 2) sigControlSend(*this, address, kSigControlHslGet, {}, false);
}
void VanyxSmartSIGMeshManager::getLightCTLStateWithDestinationAddress(const Bytes& address) {
  if (address.size() == 2) sigControlSend(*this, address, kSigControlCtlGet, {}, false);
}
void VanyxSmartSIGMeshManager::getLightLightnessStateWithDestinationAddress(const Bytes& address) {
  if (address.size() == 2) sigControlSend(*this, address, kSigControlLightnessGet, {}, false);
}
void VanyxSmartSIGMeshManager::getLightModelStateWithDestinationAddress(const Bytes& address) {
  if (address.size() == 2) sigControlSend(*this, address, kSigControlVendorGet, {}, false);
}

// ---- Node reset -----------------------------------------------------------------------------------------

void VanyxSmartSIGMeshManager::sendNodeResetWithDeviceModel(const VanyxDeviceModelPtr& device,
                                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto nodeId = device ? VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId()) : std::nullopt;
  if (!nodeId) {
    if (failure)
      failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorParamsIllegal, "no node to reset"));
    return;
  }
  const Bytes address = vanyxsdk_dataFromHexString(*nodeId);
  const Bytes devKey = vanyxsdk_dataFromHexString(device->devKey());
  // The time-out ends the request: its entry goes, so a late reset status finds nothing to complete.
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto entry = std::make_shared<OnceCompletion<>>(nullptr, nullptr);
  *entry = OnceCompletion<>(std::move(success), [weak, id = *nodeId, raw = entry.get(), failure = std::move(failure)](
                                                    const VanyxError& error) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      const auto it = self->resetDict_.find(id);
      if (it != self->resetDict_.end() && it->second.get() == raw) self->resetDict_.erase(it);
    }
    if (failure) failure(error);
  });
  std::shared_ptr<OnceCompletion<>> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(resetDict_[*nodeId], entry);
  }
  const auto timeout = VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout, "device reponse timeout");
  if (previous) previous->fail(timeout);
  entry->failAfter(std::chrono::seconds(3), mainQueue(), timeout);
  auto lowPower = lowPowerProxyNode();
  if (VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(device->pcc()) && lowPower && lowPower->isConnected() &&
      VanyxSmartMeshUtils::sigMeshNodeId(lowPowerNodeId()) == nodeId) {
    lowPower->sendNodeResetToDestinationAddress(address, devKey);
    return;
  }
  auto proxy = proxyNode();
  if (!proxy || !proxy->isConnected()) return;  // only the time-out remains
  proxy->sendNodeResetToDestinationAddress(address, devKey);
  startSearch();
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedNodeResetDestinationAddress(const Bytes& src) {
  std::shared_ptr<OnceCompletion<>> entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = resetDict_.find(VanyxSmartMeshUtils::sigMeshNodeIdFromAddress(src));
    if (it == resetDict_.end()) return;
    entry = std::move(it->second);
    resetDict_.erase(it);
  }
  entry->succeed();
}

// ---- Publishing ----------------------------------------------------------------------------------------

bool VanyxSmartSIGMeshManager::vendorPublishWithSchema(const VanyxSmartSchemaModel& schema, const Value& dpValue,
                                                       Bytes& inDataContent, std::string_view typeOverride) {
  std::vector<std::string> refusals;
  const bool appended = vanyxsdk_sigMeshAppendVendorRecord(schema, dpValue, inDataContent, refusals, typeOverride);
  for (const auto& text : refusals) sigControlRecordRefusal(text);
  return appended;
}

bool VanyxSmartSIGMeshManager::useTidMessageSendToDest(const std::string& dest, const Bytes& data) {
  const auto device = getDeviceModelFromNodeId(dest);
  const auto address = sigControlAddress(dest);
  if (!device || !address || data.size() < kSigControlTidMinimum ||
      !VanyxSmartMeshUtils::isSupportTidAndNewQueryOpcode(*device) ||
      sigControlAddressValue(*address) >= kSigControlFirstGroupAddress)
    return false;
  const auto tid = static_cast<uint8_t>(meshState_->messageTid());
  Bytes payload{tid, kSigControlVendorWrite};
  payload.insert(payload.end(), data.begin(), data.end());
  // Kept so that the node's acknowledgement can be reported as the new DP state.
  meshState_->setTidMessage(std::to_string(tid), data);
  sendCustomDataWithNodeId(dest, kSigControlTidMessage, payload);
  return true;
}

void VanyxSmartSIGMeshManager::sigMeshPublishWithSchema(const VanyxSmartSchemaModel& schema, const Value& dpValue,
                                                        bool useUnacknowledged, const std::string& nodeId) {
  const std::string code = schema.code();
  const auto relations = Vanyx_SIGMesh_DpCodeRelations();
  const auto property = schema.property();
  if (const auto it = relations.find(code); it != relations.end()) {
    const auto address = sigControlAddress(nodeId);
    if (!address) return;
    const uint32_t element = sigControlAddressValue(*address) + it->second;
    if (element > 0xFFFF) return;
    sendOnoffWithDestinationAddress(Bytes{static_cast<uint8_t>(element >> 8), static_cast<uint8_t>(element)},
                                    vanyxsdk_toBool(dpValue), useUnacknowledged);
    return;
  }
  if (code == "bright_value") {
    sendLightBrightWithNodeId(nodeId, vanyxsdk_sigMeshLightness(dpValue, property ? property->max() : 0),
                              useUnacknowledged);
    return;
  }
  if (code == "temp_value") {
    sendLightCTLTempeValueWithNodeId(
        nodeId, vanyxsdk_sigMeshTemperature(dpValue, property ? property->min() : 0, property ? property->max() : 0),
        useUnacknowledged);
    return;
  }
  if (code == "colour_data") {
    const std::string colour = vanyxsdk_toString(dpValue);
    const auto hsl = vanyxsdk_sigMeshHSL(colour);
    if (!hsl) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "--- hslString: {} must 12 length ", colour);
      return;
    }
    sendLightHSLWithNodeId(nodeId, hsl->hue, hsl->saturation, hsl->lightness, useUnacknowledged);
    return;
  }
  if (code == "work_mode") {
    sendLightModelWithNodeId(nodeId, vanyxsdk_sigMeshLightMode(vanyxsdk_toString(dpValue)), useUnacknowledged);
    return;
  }
  Value value = dpValue;
  std::string_view typeOverride;
  if (code == "scene_data" || code == "music_data") {
    const std::string text = dpValue.is_string() ? dpValue.get<std::string>() : std::string();
    const auto compressed = code == "scene_data" ? VanyxSIGMeshSceneCompressUtil::compressSceneHexDataString(text)
                                                 : VanyxSIGMeshSceneCompressUtil::compressMusicData(text);
    if (!compressed) {
      sigControlRecordRefusal("vendor dpValueData equal nil");
      return;
    }
    value = vanyxsdk_base64Encode(*compressed);
    typeOverride = "raw";
  }
  Bytes records;
  if (!vendorPublishWithSchema(schema, value, records, typeOverride)) return;
  if (useTidMessageSendToDest(nodeId, records) || records.empty()) return;
  Bytes payload{kSigControlVendorWrite};
  payload.insert(payload.end(), records.begin(), records.end());
  sendVendorDataWithNodeId(nodeId, payload, code == "read_timeID", useUnacknowledged);
}

void VanyxSmartSIGMeshManager::publishQueryCommandWithDpIds(const std::vector<std::string>& dpIds,
                                                            const VanyxDeviceModelPtr& device, bool useUnacknowledged) {
  if (!device) return;
  std::vector<std::string> list = dpIds;
  const bool tid = VanyxSmartMeshUtils::isSupportTidAndNewQueryOpcode(*device);
  const std::string nodeId = device->nodeId();
  const auto address = sigControlAddress(nodeId);
  if (!address) return;
  if (!tid) {
    const auto relations = Vanyx_SIGMesh_DpCodeRelations();
    bool ctlAsked = false;
    for (const auto& schema : device->schemaArray()) {
      if (!schema) continue;
      const auto it = std::find(list.begin(), list.end(), schema->dpId());
      if (it == list.end()) continue;
      const std::string code = schema->code();
      if (code == "colour_data") {
        list.erase(it);
        getLightHSLStateWithDestinationAddress(*address);
      } else if (code == "temp_value" || code == "bright_value") {
        list.erase(it);
        if (!ctlAsked) getLightCTLStateWithDestinationAddress(*address);
        ctlAsked = true;
      } else if (const auto r = relations.find(code); r != relations.end()) {
        list.erase(it);
        const uint32_t element = sigControlAddressValue(*address) + r->second;
        if (element <= 0xFFFF)
          getOnoffStateWithDestinationAddress(Bytes{static_cast<uint8_t>(element >> 8), static_cast<uint8_t>(element)});
      }
    }
  }
  Bytes ids;
  for (const auto& id : list) {
    // DP id 0 is allowed here: the device status query asks with it for every DP of the node.
    const int64_t value = vanyxsdk_toInt(Value(id));
    if (value < 0 || value > 255) {
      sigControlRecordRefusal("vendor query dpId out of one byte");
      continue;
    }
    ids.push_back(static_cast<uint8_t>(value));
  }
  if (ids.empty()) {
    sigControlRecordRefusal("vendor dpIds.count equal zero");
    return;
  }
  Bytes payload{tid ? kSigControlTidQueryCommand : kSigControlQueryCommand, static_cast<uint8_t>(ids.size())};
  payload.insert(payload.end(), ids.begin(), ids.end());
  sendVendorDataWithNodeId(nodeId, payload, true, useUnacknowledged);
}

void VanyxSmartSIGMeshManager::publishDpsWithDestinationAddress(const std::string& destination, const std::string& pcc,
                                                                const VanyxSmartSchemaModelList& schemaArray,
                                                                const Value& dps, bool useUnacknowledged,
                                                                VanyxSuccessHandler complete) {
  if (publishedThroughReplacement(destination, pcc, schemaArray, dps, useUnacknowledged, complete)) return;
  const bool vendorOnly = VanyxSmartMeshUtils::needUseVendorToPublishDps(pcc);
  if (dps.is_object() && !dps.empty()) {
    char des[48];
    std::snprintf(des, sizeof des, "ACK:%d,useVendor:%d", useUnacknowledged ? 1 : 0, vendorOnly ? 1 : 0);
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(
        VanyxSmartSIGMeshAPMUtil::devIdWithNodeId(destination).value_or(""), 5, des, dps, Value());
  }
  std::vector<std::string> queries;
  Bytes records;
  if (dps.is_object()) {
    const VanyxSmartSchemaModelList schemas = schemaArray;
    for (const auto& schema : schemas) {
      if (!schema) continue;
      const auto it = dps.find(schema->dpId());
      if (it == dps.end()) continue;
      if (vanyxsdk_sigMeshIsQueryValue(*it)) queries.push_back(schema->dpId());
      else if (vendorOnly) vendorPublishWithSchema(*schema, *it, records);
      else sigMeshPublishWithSchema(*schema, *it, useUnacknowledged, destination);
    }
  }
  if (!queries.empty()) {
    getDeviceModelFromNodeId(destination, [&](const VanyxDeviceModelPtr& device) {
      // A query is always sent unacknowledged: the node answers with its status anyway.
      publishQueryCommandWithDpIds(queries, device, true);
    });
  }
  if (vendorOnly && !useTidMessageSendToDest(destination, records) && !records.empty()) {
    Bytes payload{kSigControlVendorWrite};
    payload.insert(payload.end(), records.begin(), records.end());
    sendVendorDataWithNodeId(destination, payload, false, useUnacknowledged);
  }
  if (complete) complete();
}

void VanyxSmartSIGMeshManager::publishDpsWithNodeId(const std::string& nodeId, const VanyxSmartSchemaModelList& schemaArray,
                                                    const Value& dps, const std::string& pcc, bool useUnacknowledged,
                                                    VanyxSuccessHandler success, VanyxFailureError) {
  publishDpsWithDestinationAddress(nodeId, pcc, schemaArray, dps, useUnacknowledged, [success = std::move(success)] {
    if (success) success();
  });
  const auto wanted = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  for (const auto& device : getCurrentSigMeshDeviceList()) {
    if (!wanted || VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId()) != wanted) continue;
    VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(Value{{"pid", device->productId()},
                                                                       {"subId", device->devId()},
                                                                       {"device_group_id", ""},
                                                                       {"scene_id", ""},
                                                                       {"category", device->category()},
                                                                       {"category_code", device->categoryCode()},
                                                                       {"dps", dps}});
    break;
  }
}


// ---- Device status query and online changes -------------------------------------------------------------

namespace {

constexpr int64_t kSigControlGatewayQueryProtocol = 31;

bool sigControlHasCode(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

void VanyxSmartSIGMeshManager::getDeviceStatusWithDeviceModel(const VanyxDeviceModelPtr& device) {
  if (!device) return;
  const std::string pcc = device->pcc();
  const auto nodeId = VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId());
  if (pcc.size() <= 3 || !nodeId) return;
  const char family = pcc[0];
  const bool vendorOnly = VanyxSmartMeshUtils::needUseVendorToPublishDps(pcc);
  const auto schemas = device->schemaArray();

  // 1. Through the gateway, when it is online: protocol 31 names the node and the DPs to report.
  auto parent = device->parentId().empty() ? nullptr
                                           : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->parentId());
  if (parent && parent->isOnline()) {
    static const std::vector<std::string> kSwitchCodes = {"switch_1", "switch_2", "switch_3", "switch_4",
                                                          "switch_5", "switch_6", "switch_7"};
    static const std::vector<std::string> kLightCodes = {"switch_led", "bright_value", "temp_value", "colour_data",
                                                         "work_mode"};
    Value dpIds = Value::array();
    for (const auto& schema : schemas) {
      if (!schema) continue;
      const std::string code = schema->code();
      const bool wanted = vendorOnly || (family == '2' && sigControlHasCode(kSwitchCodes, code)) ||
                          (family == '1' && sigControlHasCode(kLightCodes, code));
      if (wanted) dpIds.push_back(vanyxsdk_toInt(Value(schema->dpId())));
    }
    if (dpIds.empty()) return;
    auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(device->devId());
    if (!smartDevice) return;
    smartDevice->publishCustomMessageWithData(Value{{"cid", Value::array({device->nodeId()})}, {"dpId", dpIds}},
                                              kSigControlGatewayQueryProtocol, nullptr, nullptr);
    return;
  }

  // 2. Over the mesh, through the proxy or the connected low-power node that is this device.
  auto proxy = proxyNode();
  const bool throughProxy = isLogin() && proxy && proxy->isConnected();
  auto lowPower = lowPowerProxyNode();
  const bool isLowPowerLink = lowPower && lowPower->isConnected() &&
                              VanyxSmartMeshUtils::sigMeshNodeId(lowPower->nodeId()) == nodeId;
  if (!throughProxy && !isLowPowerLink) return;
  if (!device->isMeshBleOnline() && device->isOnline()) return;  // reached another way: nothing to ask
  // The reply watch first: the node's report may be handled before the queries below return.
  onlineManager()->addToOperateRecordListWithNodeId(*nodeId, false);
  const bool newQuery = VanyxSmartMeshUtils::isSupportTidAndNewQueryOpcode(*device);
  const uint32_t base = static_cast<uint32_t>(std::stoul(*nodeId, nullptr, 16));
  const auto relations = Vanyx_SIGMesh_DpCodeRelations();
  std::vector<std::string> dpIds;
  if (family == '2' && !newQuery) {
    const int elements = pcc[1] >= '0' && pcc[1] <= '9' ? pcc[1] - '0' : 0;
    for (int i = 0; i < elements && base + i <= 0xFFFF; ++i) {
      const uint32_t element = base + static_cast<uint32_t>(i);
      getOnoffStateWithDestinationAddress(Bytes{static_cast<uint8_t>(element >> 8), static_cast<uint8_t>(element)});
    }
  } else if (family == '1' && !newQuery) {
    const Bytes address = vanyxsdk_dataFromHexString(*nodeId);
    getLightModelStateWithDestinationAddress(address);
    getLightCTLStateWithDestinationAddress(address);
    getLightHSLStateWithDestinationAddress(address);
    getOnoffStateWithDestinationAddress(address);
  } else if (family == '1' || family == '2') {
    static const std::vector<std::string> kLightExtra = {"work_mode", "colour_data", "temp_value", "bright_value"};
    for (const auto& schema : schemas) {
      if (!schema) continue;
      const std::string code = schema->code();
      if (relations.count(code) || (family == '1' && sigControlHasCode(kLightExtra, code)))
        dpIds.push_back(schema->dpId());
    }
  }
  publishQueryCommandWithDpIds(dpIds, device, true);
  if (vendorOnly) publishQueryCommandWithDpIds({"0"}, device, true);
}

void VanyxSmartSIGMeshManager::deviceOnOffStateUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object()) return;
  const std::string devId = vanyxsdk_toString(object.value("gwId", Value()));
  if (devId.empty()) return;
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const std::string mesh = meshId();
  if (!device || mesh.empty() || device->meshId() != mesh) return;
  const auto nodeId = VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId());
  if (!device->isOnline() && nodeId) {
    std::lock_guard lock(mutex_);
    reportedDps_.erase(*nodeId);
  }
  auto lowPower = lowPowerProxyNode();
  const bool isLowPowerLink = nodeId && lowPower && lowPower->isConnected() &&
                              VanyxSmartMeshUtils::sigMeshNodeId(lowPower->nodeId()) == nodeId;
  const uint64_t type = device->deviceType();
  if ((type == 11 || type == 12) && device->parentId() != device->meshId()) {
    auto gateway = device->parentId().empty()
                       ? nullptr
                       : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->parentId());
    const bool gatewayOnline = gateway && gateway->isOnline();
    if (isLowPowerLink && gatewayOnline && (device->isOnline() || device->isLocalOnline())) {
      // The gateway reaches the sleeping node now: the phone's own link to it can go.
      if (!isLowPowerOTA()) lowPower->nodeShouldDisconnect();
    } else {
      if (vanyxsdk_toString(object.value("source", Value())) == "ble") return;
      if (gatewayOnline && nodeId) onlineManager()->queryNodeStatus(*nodeId);
    }
  }
  if (isLowPowerLink && isLowPowerOTA()) {
    for (const auto& candidate : getCurrentSigMeshDeviceList()) {
      if (candidate->devId() != devId) continue;
      lowPower->meshNodeIdentifySetWithDeviceKey(vanyxsdk_dataFromHexString(candidate->devKey()),
                                                 vanyxsdk_dataFromHexString(*nodeId));
      break;
    }
    setIsLowPowerOTA(false);
  }
}

void VanyxSmartSIGMeshManager::sendFittingMessage(const VanyxSIGMeshFittingMsgModel& message) {
  auto device = message.devId.empty() ? nullptr : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(message.devId);
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "fitting answer for {}: no such device", message.devId);
    return;
  }
  const auto mac = message.mac.size() == 12 ? sigControlMacBytes(message.mac) : std::nullopt;
  if (!mac) return sigControlRecordRefusal("fitting answer: mac is not 12 hex digits");
  if (message.groupId < 0 || message.groupId > 0xFF) return sigControlRecordRefusal("fitting answer: group id out of one byte");
  const uint8_t result = message.result ? 0x01 : 0x00;
  Bytes payload;
  if (message.msgType == 0) payload = {0x90, 0x09, 0x01, result};
  else if (message.msgType == 2) payload = {0x90, 0x09, 0x03, result};
  else if (message.msgType == 3) payload = {0x91, 0x08, 0x01};
  payload.insert(payload.end(), mac->begin(), mac->end());
  payload.push_back(static_cast<uint8_t>(message.groupId));
  sendCustomDataWithNodeId(device->nodeId(), kSigControlVendorSetUnack, payload);
}

}  // namespace vanyx
