// The manager's report share: the nodes' vendor status messages and TID acknowledgements turned into DP
// reports for the device cache, and the bookkeeping of what each node has reported.
#include <algorithm>

#include "ble/platform/ble_apm_service.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/sig_mesh_report_codec.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr uint64_t kSigReportApmType = 6;

std::optional<uint32_t> sigReportAddress(const std::string& nodeId) {
  const auto id = VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
  if (!id) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(*id, nullptr, 16));
}

}  // namespace

void VanyxSmartSIGMeshManager::reportDpsFromReceivedData(const Bytes& data, const Bytes& dest) {
  using Kind = VanyxSIGMeshVendorStatusKind;
  switch (vanyxsdk_sigMeshVendorStatusKind(data)) {
    case Kind::kTooShort:
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Invaild length in recived data");
      return;
    case Kind::kDpRecords:
      parseReceivedData(Bytes(data.begin() + 1, data.end()), dest);
      return;
    case Kind::kTimeRequest:
      sendVendorDataWithNodeId(vanyxsdk_hexString(dest),
                               vanyxsdk_dataFromHexString("02" + synchronizeTimeZoneWithData(data)), false, true);
      return;
    case Kind::kDaylightRequest:
      // The period is the same for every node: all of them get it.
      sendVendorDataWithNodeId("ffff", vanyxsdk_dataFromHexString(synchronizedaylightSavingTimeWithData(data)), false,
                               true);
      return;
    case Kind::kFitting:
      hanleFittingMessage(data, vanyxsdk_hexString(dest));
      return;
    case Kind::kStatusAnswer: {
      const Value dps = vanyxsdk_sigMeshStatusAnswerDps(data);
      if (dps.empty()) {
        parseReceivedData({}, dest);
        return;
      }
      if (auto device = getDeviceModelFromNodeId(vanyxsdk_hexString(dest))) reportDevice(device, dps);
      return;
    }
    case Kind::kUnknownHead:
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Invaild head {:02x} in recived data", data[0]);
      return;
  }
}

void VanyxSmartSIGMeshManager::parseReceivedData(const Bytes& data, const Bytes& dest) {
  auto device = getDeviceModelFromNodeId(vanyxsdk_hexString(dest));
  if (!device) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "vendor data from {}: no device of this mesh", vanyxsdk_hexString(dest));
    return;
  }
  reportDevice(device, vanyxsdk_sigMeshDecodeVendorRecords(data, device->schemaArray()));
}

void VanyxSmartSIGMeshManager::reportDevice(const VanyxDeviceModelPtr& device, const Value& dps) {
  if (!device) return;
  const std::string nodeId = device->nodeId();
  const auto address = sigReportAddress(nodeId);
  if (!address) return;
  VanyxSmartDeviceEventUtil::vanyxsdkRecordLocalConnectWithDevId(device->devId());
  onlineManager()->removeFromOperateRecordListWhenNodeReport(nodeId);
  const Value report = dps.is_object() ? dps : Value::object();
  // The stored flag: whether this report must also mark the device mesh-online.
  if (device->storedIsMeshBleOnline()) {
    VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(*address, report, device->meshId(),
                                                                    device->deviceType());
  } else {
    if (VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(device->pcc())) {
      // A sleeping node's report counts only while the phone holds its own link to it.
      auto lowPower = lowPowerProxyNode();
      if (!lowPower || !lowPower->isConnected() ||
          VanyxSmartMeshUtils::sigMeshNodeId(lowPower->nodeId()) != VanyxSmartMeshUtils::sigMeshNodeId(nodeId))
        return;
    }
    VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(*address, report, device->meshId(), true,
                                                                    device->deviceType());
  }
  if (!report.empty())
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(device->devId(), kSigReportApmType, "", report, Value());
}

void VanyxSmartSIGMeshManager::meshDeviceDpsChange(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object()) return;
  const std::string devId = vanyxsdk_toString(object.value("devId", Value()));
  const auto dpsIt = object.find("dps");
  if (devId.empty() || dpsIt == object.end() || !dpsIt->is_object()) return;
  const Value& dps = *dpsIt;
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const std::string mesh = meshId();
  if (!device || mesh.empty() || device->meshId() != mesh) return;
  const auto nodeId = VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId());
  if (!nodeId) return;
  {
    std::lock_guard lock(mutex_);
    auto& ids = reportedDps_[*nodeId];
    for (const auto& [id, value] : dps.items())
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  // The waiting actions belong to the batch queue: the confirmation is its step.
  confirmBatchAction(*nodeId, dps);
}

std::map<std::string, std::vector<std::string>> VanyxSmartSIGMeshManager::reportedDps() const {
  std::lock_guard lock(mutex_);
  return reportedDps_;
}

std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> VanyxSmartSIGMeshManager::batchDpActions() const {
  std::lock_guard lock(mutex_);
  return batchDpActions_;
}

void VanyxSmartSIGMeshManager::setBatchDpActions(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions) {
  std::lock_guard lock(mutex_);
  batchDpActions_ = std::move(actions);
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedCustomVendorStatus(ProvisionedMeshNode&, const Bytes& data,
                                                                   const Bytes& source) {
  const std::string nodeId = vanyxsdk_hexString(source);
  // Any message from a node says it is there.
  if (auto device = getDeviceModelFromNodeId(nodeId)) reportDevice(device, Value::object());
  if (data.size() < 2) return;
  if (data[0] == 0x82 && data[1] == 0x02) {
    if (data.size() < 4) return;
    const uint32_t group = static_cast<uint32_t>(data[2]) << 8 | data[3];
    std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
    auto device = getDeviceModelFromNodeId(nodeId);
    auto tell = [weak, device, group] {
      auto self = weak.lock();
      if (!self) return;
      if (auto d = self->delegate()) d->sigMeshManagerQueryDeviceModel(*self, device, group);
    };
    if (mainQueue()->isCurrent()) tell();
    else mainQueue()->async(std::move(tell));
    return;
  }
  if (data[0] == 0x07 && data[1] == 0x00) {
    if (data.size() >= 3 && data[2] <= 1) updateProxyStatus(data[2] == 0x01, nodeId);
    return;
  }
  reportDpsFromReceivedData(data, source);
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedNodeResetDestinationAddress(ProvisionedMeshNode&, const Bytes& source) {
  proxyNodeReceivedNodeResetDestinationAddress(source);
}

// ---- Standard statuses into DPs --------------------------------------------------------------------------

namespace {

uint16_t sigReportBe16(const Bytes& bytes) {
  return bytes.size() < 2 ? 0 : static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

void VanyxSmartSIGMeshManager::updateSIGMeshDeviceDps(
    const std::string& code, const Bytes& address,
    const std::function<Value(const VanyxSmartSchemaModel&)>& newDpsCalculation) {
  for (const auto& device : getCurrentSigMeshDeviceList()) {
    if (!VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(*device) ||
        vanyxsdk_dataFromHexString(device->nodeId()) != address)
      continue;
    for (const auto& schema : device->schemaArray()) {
      if (!schema || schema->code() != code) continue;
      // A DP that is not a typed value cannot take a standard status: the update ends here.
      if (schema->type() != "obj") return;
      reportDevice(device, Value{{schema->dpId(), newDpsCalculation(*schema)}});
    }
  }
}

std::vector<std::string> VanyxSmartSIGMeshManager::onlineNodeList() const {
  std::lock_guard lock(mutex_);
  return onlineNodeList_;
}

void VanyxSmartSIGMeshManager::addOnlineNode(const std::string& nodeId) {
  // Each node once: a status per switch element and per query would otherwise grow the list without end.
  std::lock_guard lock(mutex_);
  if (std::find(onlineNodeList_.begin(), onlineNodeList_.end(), nodeId) == onlineNodeList_.end())
    onlineNodeList_.push_back(nodeId);
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode&, const Bytes& value,
                                                                   const Bytes& source) {
  if (source.size() != 2) return;
  const uint16_t a = sigReportBe16(source);
  const Bytes primary{static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a & 0xF8)};
  const std::string primaryId = vanyxsdk_hexString(primary);
  const int element = (a & 7) + 1;
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Receied node online: {}", primaryId);
  addOnlineNode(primaryId);
  std::string code = "switch_led";
  if (auto device = getDeviceModelFromNodeId(primaryId)) {
    bool checkDone = false;
    {
      std::lock_guard lock(mutex_);
      auto& waiting = queryOnlineStatusArr_;
      const auto it = std::find_if(waiting.begin(), waiting.end(),
                                   [&](const VanyxDeviceModelPtr& d) { return d && d->devId() == device->devId(); });
      if (it != waiting.end()) {
        waiting.erase(it);
        checkDone = waiting.empty();
      }
    }
    // Every device of the check answered: its time-out has nothing left to do.
    if (checkDone) proxyTimers_.cancel("onlineCheck");
    reportDevice(device, Value::object());
    addOnlineNode(device->nodeId());
    const std::string pcc = device->pcc();
    if (!pcc.empty() && pcc[0] == '2') code = "switch_" + std::to_string(element);
    else if (!pcc.empty() && pcc[0] != '1') code = "switch";
  }
  const bool on = !value.empty() && value[0] != 0;
  updateSIGMeshDeviceDps(code, primary, [on](const VanyxSmartSchemaModel&) { return Value(on); });
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedLightnessStatus(ProvisionedMeshNode&, const Bytes& value,
                                                                const Bytes& source) {
  const uint16_t lightness = sigReportBe16(value);
  updateSIGMeshDeviceDps("bright_value", source, [lightness](const VanyxSmartSchemaModel& schema) {
    const auto property = schema.property();
    const int64_t v = vanyxsdk_sigMeshBrightValue(lightness, property ? property->max() : 0);
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "----- lightnessValue: {}", v);
    return Value(v);
  });
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedLightCTLTemperatureStatus(ProvisionedMeshNode&, const Bytes& value,
                                                                          const Bytes& source) {
  const uint16_t kelvin = sigReportBe16(value);
  updateSIGMeshDeviceDps("temp_value", source, [kelvin](const VanyxSmartSchemaModel& schema) {
    const auto property = schema.property();
    const int64_t v = vanyxsdk_sigMeshTempValue(kelvin, property ? property->min() : 0, property ? property->max() : 0);
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "----- temperatureValue: {}", v);
    return Value(v);
  });
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedLightHSLStatus(ProvisionedMeshNode&, const Bytes& hue,
                                                               const Bytes& saturation, const Bytes& lightness,
                                                               const Bytes& source) {
  const std::string colour =
      vanyxsdk_sigMeshColourData(sigReportBe16(hue), sigReportBe16(saturation), sigReportBe16(lightness));
  updateSIGMeshDeviceDps("colour_data", source, [colour](const VanyxSmartSchemaModel&) { return Value(colour); });
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedLightModelStatus(ProvisionedMeshNode&, const Bytes& value,
                                                                 const Bytes& source) {
  const std::string mode = vanyxsdk_sigMeshWorkMode(value.empty() ? 0 : value[0]);
  updateSIGMeshDeviceDps("work_mode", source, [mode](const VanyxSmartSchemaModel&) { return Value(mode); });
}

}  // namespace vanyx
