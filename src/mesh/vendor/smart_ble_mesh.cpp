#include "mesh/vendor/smart_ble_mesh.h"

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_module_model.h"
#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/mqtt_channel_ble_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/message_notifications.h"
#include "sdk/user_notifications.h"

namespace vanyx {

void VanyxBlueMeshService::removeMeshWithMeshId(const std::string& meshId, VanyxSuccessID success,
                                                VanyxFailureError failure) {
  if (meshId.empty()) {
    if (failure) failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorParamsIllegal, "no mesh id"));
    return;
  }
  requestWithApiName(kVanyxApiBleMeshDismiss, Value{{"meshId", meshId}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxBlueMeshService::getProductNameByProductId(const std::string& productId, VanyxSuccessID success,
                                                     VanyxFailureError failure) {
  requestWithApiName(kVanyxApiProductNameGet, Value{{"productId", productId}}, "1.0", std::move(success),
                     std::move(failure));
}

VanyxSmartBleMesh::VanyxSmartBleMesh() : homeId_(0) {}

VanyxSmartBleMesh::VanyxSmartBleMesh(std::string meshId, int64_t homeId) : meshId_(std::move(meshId)), homeId_(homeId) {
  // The tokens end each observation with the object, and a running handler is waited for, so the handlers
  // may use `this`.
  auto& center = NotificationCenter::defaultCenter();
  dpsObserver_ = center.addObserver(std::string(kNotificationMeshDeviceDpsUpdate),
                                    [this](const Notification& n) { deviceDpsUpdate(n); });
  rawDataObserver_ = center.addObserver(std::string(kNotificationMeshDeviceRawData),
                                        [this](const Notification& n) { deviceRawDataUpdate(n); });
  batchObserver_ = center.addObserver(std::string(kNotificationMeshDeviceBatchDpsData),
                                      [this](const Notification& n) { deviceBatchDpsDataUpdate(n); });
}

std::shared_ptr<VanyxSmartBleMeshDelegate> VanyxSmartBleMesh::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxSmartBleMesh::setDelegate(std::weak_ptr<VanyxSmartBleMeshDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VanyxSmartBleMesh::resetForTesting() {
  setDisableBLECapability(false);
  setDelegate({});
}

namespace {

bool vmeshNoticeIsForMesh(const Value& object, const std::string& meshId) {
  return object.is_object() && object.contains("meshId") && object["meshId"].is_string() &&
         object["meshId"].get<std::string>() == meshId;
}

}  // namespace

void VanyxSmartBleMesh::deviceDpsUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!vmeshNoticeIsForMesh(object, meshId_)) return;
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "deviceDpsUpdate -- {}", object.dump());
  auto it = object.find("dps");
  if (it == object.end() || !it->is_object()) return;
  const Value& body = *it;
  auto target = delegate();
  if (!target) return;
  target->subDeviceUpdateWithAddress(vanyxsdk_toString(body.value("cid", Value())), body.value("dps", Value()));
}

void VanyxSmartBleMesh::deviceRawDataUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!vmeshNoticeIsForMesh(object, meshId_)) return;
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "deviceRawDataUpdate -- object : {}", object.dump());
  auto data = object.find("data");
  if (data == object.end() || !data->is_object()) return;
  auto raw = data->find("raw");
  if (raw == data->end() || !raw->is_string() || raw->get_ref<const std::string&>().empty()) return;
  // Text that is no Base64 carries no bytes to hand on.
  auto bytes = vanyxsdk_base64Decode(raw->get_ref<const std::string&>());
  if (!bytes) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "deviceRawDataUpdate: raw data is no Base64, dropped");
    return;
  }
  if (auto target = delegate()) target->bleMeshReceiveRawData(vanyxsdk_hexString(*bytes));
}

void VanyxSmartBleMesh::deviceBatchDpsDataUpdate(const Notification&) {
  if (auto target = delegate()) target->bleMeshReceiveBatchDeviceDpsInfo();
}

VanyxSmartBleMesh& VanyxSmartBleMesh::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartBleMesh>> instance([] {
    auto mesh = std::make_shared<VanyxSmartBleMesh>();
    // Sign-out is handled on the posting thread, so the managers are gone when the post returns.
    mesh->logoutObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationLogout), [](const Notification&) { sharedInstance().logoutAction(); });
    VanyxSmartSIGMeshConfig::sharedInstance().configBusinessImpl(std::make_shared<VanyxSmartSIGMeshService>(),
                                                                 std::make_shared<VanyxSmartSIGMeshGroupService>());
    return mesh;
  }());
  return **instance;
}

std::shared_ptr<VanyxSmartBleMesh> VanyxSmartBleMesh::bleMeshWithMeshId(std::string meshId, int64_t homeId) {
  return std::make_shared<VanyxSmartBleMesh>(std::move(meshId), homeId);
}

std::shared_ptr<VanyxSmartBleMeshModel> VanyxSmartBleMesh::bleMeshModel() const {
  return VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId_);
}

std::shared_ptr<VanyxBlueMeshService> VanyxSmartBleMesh::meshService() {
  std::lock_guard lock(mutex_);
  if (!meshService_) meshService_ = std::make_shared<VanyxBlueMeshService>();
  return meshService_;
}

void VanyxSmartBleMesh::publishRawDataWithRaw(const std::string& raw, const std::string& pcc,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  const Value dps{{"raw", vanyxsdk_base64Encode(vanyxsdk_dataFromHexString(raw))}};
  pusblishMeshDps(VanyxSmartMQTTChannel::sharedInstance(), dps, "", meshId_, pcc, getMeshPublishGatewayPv(), false,
                  28, std::move(success), std::move(failure));
}

std::string VanyxSmartBleMesh::getMeshPublishGatewayPv() const {
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(homeId_)) {
    if (!device || device->deviceType() != 6 || device->capability() == 0) continue;
    auto modules = device->moduleMap();
    auto wifi = modules ? modules->wifi() : nullptr;
    if (!wifi || !wifi->isOnline()) continue;
    const Value origin = device->originJson();
    if (origin.is_object() && origin.value("virtual", Value()) == Value(true)) continue;
    return wifi->pv();
  }
  return {};
}

void VanyxSmartBleMesh::getSubDeviceFromCloudWithDeviceId(
    const std::string& devId, std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
    VanyxFailureError failure) {
  VanyxSmartDevice::syncSubDeviceInfoWithGatewayId(meshId_, devId, std::move(success), std::move(failure));
}

void VanyxSmartBleMesh::removeMesh(const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure) {
  meshService()->removeMeshWithMeshId(meshId, std::move(success), std::move(failure));
}

}  // namespace vanyx
