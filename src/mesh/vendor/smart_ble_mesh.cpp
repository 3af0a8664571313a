/*
 * Holds the cloud requests of a vendor mesh and the mesh object that apps work with. The mesh
 * object picks a route for each DP command: straight over Bluetooth when logged in, as raw bytes
 * for light scenes, or as DPs over MQTT through a gateway of the home. In the other direction it
 * listens for posted notifications and hands their content to its delegate. Cloud operations go
 * through a lazily made service and update the device cache once the server has agreed. The
 * delegate and that service are guarded by one mutex.
 */
#include "mesh/vendor/smart_ble_mesh.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_module_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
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
#include "account/smart_user.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/error_table.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/dps/ble_mesh_dps_hub.h"
#include "sdk/smart_sdk.h"
#include "sdk/user_notifications.h"

namespace vanyx {

void VanyxBlueMeshService::removeMeshWithMeshId(const std::string& meshId, VanyxSuccessID success,
                                                VanyxFailureError failure) {
  // An empty id is refused here, before any request is made; the failure block then runs on the
  // caller's thread, before this method returns.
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

namespace {

// Gives empty text for a non-object, a missing key and a null alike, so callers need only one
// test. Other values are converted to text, which lets an id arrive as a string or as a number.
std::string vmeshObjText(const Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  return vanyxsdk_toString(*it);
}

// A decimal text as a number; anything that is not one reads as 0.
int64_t vmeshObjDecimal(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text has to be consumed: "512" gives 512, but "12ab" gives 0 and not 12.
  return end && *end == '\0' ? value : 0;
}

// Only the presence of a key counts, so a key with a null value is found too.
bool vmeshObjHasAny(const Value& dps, std::initializer_list<const char*> keys) {
  if (!dps.is_object()) return false;
  for (const char* key : keys)
    if (dps.contains(key)) return true;
  return false;
}

}  // namespace

void VanyxBlueMeshService::createBlueMeshWithMeshName(const std::string& meshName, int64_t homeId,
                                                      VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(kVanyxApiBleMeshCreate, Value{{"meshName", meshName}, {"code", meshName}},
                     Value{{"gid", homeId}}, "1.0", std::move(success), std::move(failure));
}

void VanyxBlueMeshService::updateMeshNameWithMeshId(const std::string& meshId, const std::string& meshName,
                                                    VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(kVanyxApiBleMeshNameUpdate, Value{{"meshId", meshId}, {"name", meshName}}, "1.0",
                     std::move(success), std::move(failure));
}

// Works in two requests: the first fetches the devices, the second the products they refer to. The
// two lists are then joined by product id, and each pair becomes one device model. A failure of
// either request ends in the same failure block.
void VanyxBlueMeshService::getMeshSubDeviceListFromCloudWithMeshId(const std::string& meshId,
                                                                   VanyxMeshDeviceListSuccess success,
                                                                   VanyxFailureError failure) {
  // The second call goes on its own service object, held by its blocks, so it outlives a caller that lets go
  // of this one.
  requestWithApiName(
      kVanyxApiMeshSubList, Value{{"meshId", meshId}}, "2.0",
      [success, failure](const Value& result) {
        auto next = std::make_shared<VanyxBlueMeshService>();
        // An answer that is no array counts as an empty list. The second request still goes out,
        // with no product ids, and success then gets an empty list.
        const Value devices = result.is_array() ? result : Value::array();
        Value productIds = Value::array();
        std::set<std::string> seen;
        for (const auto& device : devices) {
          const std::string id = vmeshObjText(device, "productId");
          // Each product is asked for once, in order of first appearance: devices of products A,
          // B, A send A, B. Devices without a product id are left out here and again in the join.
          if (id.empty() || !seen.insert(id).second) continue;
          productIds.push_back(id);
        }
        next->requestWithApiName(
            kVanyxApiMeshRefInfoList, Value{{"productIds", productIds}, {"zigbeeGroup", true}}, "4.0",
            [next, devices, success](const Value& products) {
              std::vector<std::shared_ptr<VanyxSmartDeviceModel>> models;
              // The result keeps the order of the device list. A device whose product is absent
              // from the answer yields no model, so the list can be shorter than the one the
              // server sent.
              for (const auto& device : devices) {
                const std::string productId = vmeshObjText(device, "productId");
                if (productId.empty() || !products.is_array()) continue;
                for (const auto& product : products) {
                  if (vmeshObjText(product, "id") != productId || !product.is_object()) continue;
                  Value merged = product;
                  // The device's fields are laid over the product's, so for a key in both, such as
                  // a name, the device's value wins. Iterating by key is valid because a non-empty
                  // product id proves that the device is an object.
                  for (auto it = device.begin(); it != device.end(); ++it) merged[it.key()] = it.value();
                  if (auto model = VanyxSmartDeviceModel::modelWithJSON(merged)) models.push_back(model);
                }
              }
              if (success) success(models);
            },
            [next, failure](const VanyxError& error) {
              if (failure) failure(error);
            });
      },
      failure);
}

void VanyxBlueMeshService::addSubDeviceWithMeshId(const std::string& meshId, int64_t homeId, const std::string& uuid,
                                                  const std::string& authKey, const std::string& nodeId,
                                                  const std::string& productKey, const std::string& ver,
                                                  VanyxSuccessDict success, VanyxFailureError failure) {
  const Value post{{"meshId", meshId}, {"uuid", uuid},       {"nodeId", nodeId},
                   {"productKey", productKey}, {"ver", ver}, {"encryptedAuthKey", authKey}};
  requestWithApiName(
      kVanyxApiBleMeshJoin, post, Value{{"gid", homeId}}, "2.0",
      [success, failure](const Value& result) {
        // The join can be answered as a successful request and still carry an error code. That
        // case is turned into a failure, with the full result attached, and no location is sent.
        const std::string code = vmeshObjText(result, "errorCode");
        if (!code.empty()) {
          if (failure) failure(vanyxsdk_errorWithCodeString(code, vmeshObjText(result, "errorMsg"), result));
          return;
        }
        // Sent on a new service, since this one may be gone by the time the answer arrives.
        // Success does not wait for the location request, and its outcome is not reported.
        std::make_shared<VanyxBlueMeshService>()->updateLocationWithDevId(vmeshObjText(result, "devId"));
        if (success) success(result);
      },
      failure);
}

void VanyxBlueMeshService::updateLocationWithDevId(const std::string& devId) {
  const double lat = VanyxSmartSDK::sharedInstance().latitude();
  const double lon = VanyxSmartSDK::sharedInstance().longitude();
  // A position the app never set reads as 0.
  if (lat == 0 || lon == 0) return;
  // Fire-and-forget: a request of its own, held by its block until the answer.
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      kVanyxApiMeshLocationUpdate,
      Value{{"lat", vanyxsdk_toString(Value(lat))}, {"lon", vanyxsdk_toString(Value(lon))}, {"gwId", devId}}, "2.0",
      [request](const Value&) {}, [request](const VanyxError&) {});
}

void VanyxBlueMeshService::renameMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& deviceId,
                                                         const std::string& name, VanyxSuccessID success,
                                                         VanyxFailureError failure) {
  requestWithApiName(kVanyxApiMeshSubNameUpdate, Value{{"meshId", meshId}, {"devId", deviceId}, {"name", name}},
                     "1.0", std::move(success), std::move(failure));
}

void VanyxBlueMeshService::removeMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& deviceId,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName(kVanyxApiBleMeshLeave, Value{{"meshId", meshId}, {"devId", deviceId}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxBlueMeshService::getMeshAddressFromServerByMeshId(const std::string& meshId,
                                                            std::function<void(uint32_t)> success,
                                                            VanyxFailureError failure) {
  Value post = Value::object();
  // Without a mesh id the key is left out of the request rather than sent as empty text.
  if (!meshId.empty()) post["meshId"] = meshId;
  requestWithApiName(
      kVanyxApiBleMeshNodeAlloc, post, "1.0",
      [success](const Value& result) {
        // Going through text accepts the address both as a JSON number and as a string of digits.
        // An answer that is neither reaches success as 0, not the failure block.
        if (success) success(static_cast<uint32_t>(vmeshObjDecimal(vanyxsdk_toString(result))));
      },
      std::move(failure));
}

// Registers no observers, so an object made this way gets no mesh notifications. sharedInstance
// uses it.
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

// Returns a strong pointer taken under the lock. The callers invoke the delegate after the lock is
// released, so it stays alive during the call and may call setDelegate without a deadlock.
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

// The observers receive the notifications of every mesh; this picks out the ones for a single
// mesh. An id that is not a string never matches, even if its digits are the same.
bool vmeshNoticeIsForMesh(const Value& object, const std::string& meshId) {
  return object.is_object() && object.contains("meshId") && object["meshId"].is_string() &&
         object["meshId"].get<std::string>() == meshId;
}

}  // namespace

void VanyxSmartBleMesh::deviceDpsUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!vmeshNoticeIsForMesh(object, meshId_)) return;
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "deviceDpsUpdate -- {}", object.dump());
  // There are two levels of "dps": the outer one is an envelope with "cid", the sub-device, and an
  // inner "dps" with the values. A missing inner key is handed on as null instead of stopping the
  // call.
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
  // The delegate gets the bytes as hex text, not as the Base64 text that came in.
  if (auto target = delegate()) target->bleMeshReceiveRawData(vanyxsdk_hexString(*bytes));
}

// Unlike the other two handlers, this one does not compare mesh ids: each observing mesh object
// tells its delegate, whichever mesh the batch was for.
void VanyxSmartBleMesh::deviceBatchDpsDataUpdate(const Notification&) {
  if (auto target = delegate()) target->bleMeshReceiveBatchDeviceDpsInfo();
}

// The first call also registers the sign-out observer and installs the SIG mesh services, so it
// has side effects beyond making the object. A function-local static runs this block once, even
// when several threads arrive together. The observer captures nothing: holding the shared pointer
// in a token that the object itself owns would form a cycle.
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

// Objects should be owned by a shared pointer, as here: addSubDeviceWithUuid relies on
// weak_from_this, which yields an empty pointer for an object that is not.
std::shared_ptr<VanyxSmartBleMesh> VanyxSmartBleMesh::bleMeshWithMeshId(std::string meshId, int64_t homeId) {
  return std::make_shared<VanyxSmartBleMesh>(std::move(meshId), homeId);
}

// Looked up in the cache on each call, so the answer follows cache updates.
std::shared_ptr<VanyxSmartBleMeshModel> VanyxSmartBleMesh::bleMeshModel() const {
  return VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId_);
}

std::shared_ptr<VanyxBlueMeshService> VanyxSmartBleMesh::meshService() {
  // The lock makes sure that two threads asking at the same time get one service and not two.
  std::lock_guard lock(mutex_);
  if (!meshService_) meshService_ = std::make_shared<VanyxBlueMeshService>();
  return meshService_;
}

// Takes the frame as hex text and sends its bytes as Base64 under "raw", the key that
// deviceRawDataUpdate reads on the way in. The node id stays empty because the frame itself holds
// the address.
void VanyxSmartBleMesh::publishRawDataWithRaw(const std::string& raw, const std::string& pcc,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  const Value dps{{"raw", vanyxsdk_base64Encode(vanyxsdk_dataFromHexString(raw))}};
  pusblishMeshDps(VanyxSmartMQTTChannel::sharedInstance(), dps, "", meshId_, pcc, getMeshPublishGatewayPv(), false,
                  28, std::move(success), std::move(failure));
}

// Takes the first device of the home that passes every test and returns the version its Wi-Fi
// module reports. Devices with an offline or missing Wi-Fi module are passed over, as are those
// whose original JSON has "virtual" set to true. With no match the text is empty, and callers
// publish with that.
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

// Removes the mesh named by the argument, which need not be this object's own;
// removeMeshWithSuccess is the variant for its own id.
void VanyxSmartBleMesh::removeMesh(const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure) {
  meshService()->removeMeshWithMeshId(meshId, std::move(success), std::move(failure));
}

// --- DP publishing ---------------------------------------------------------------------------------------

Value VanyxSmartBleMesh::exclusionDps(const Value& dps) {
  // Colour channels win over a mode in the same dictionary: {"109": "colour", "101": 255} becomes
  // {"101": 255}. Without this, createNewDpsWithDps would choose its mask from the mode. Other
  // dictionaries come back unchanged.
  if (!dps.is_object() || !dps.contains("109") || !vmeshObjHasAny(dps, {"101", "102", "103"})) return dps;
  Value out = dps;
  out.erase("109");
  return out;
}

bool VanyxSmartBleMesh::supportPublishRaw(const Value& dps) {
  // These are the light's scene DPs, whose text has to be encoded into frame bytes. One of them is
  // enough to send the whole dictionary down the raw route.
  return vmeshObjHasAny(dps, {"111", "112", "113", "114", "115", "116", "117", "118"});
}

// Adds DP 108, the mask of colour fields that count, with the same values that the light codec
// puts in its colour command. The first match decides, in the order mode, brightness, colour,
// white: {"3": 200} gets 4, and {"104": 10, "105": 90} gets 0x18. A dictionary with none of these
// keys gets no mask.
Value VanyxSmartBleMesh::createNewDpsWithDps(const Value& dps) {
  if (!dps.is_object()) return dps;
  Value out = dps;
  // The valid bytes of the light's colour command: the gateway only applies the parts the mask names.
  if (dps.contains("109")) {
    // White mode is expressed as white channels: warm 0 and cool 100 under the white mask. Values
    // for 104 and 105 that came with the mode are overwritten.
    if (dps["109"] == Value("white")) {
      out["108"] = 0x18;
      out["104"] = 0;
      out["105"] = 100;
    } else {
      out["108"] = 0xE0;
    }
  } else if (dps.contains("3")) {
    out["108"] = 4;
  } else if (vmeshObjHasAny(dps, {"101", "102", "103"})) {
    out["108"] = 0xE0;
  } else if (vmeshObjHasAny(dps, {"104", "105"})) {
    out["108"] = 0x18;
  }
  // Done on the copy and for every dictionary, whichever branch ran before.
  out.erase("110");
  return out;
}

int64_t VanyxSmartBleMesh::getDecimalByBinary(std::string_view binary) {
  return VanyxBLEMeshManager::getDecimalByBinary(binary);
}

// Tries three routes in order: Bluetooth when the node can be reached directly, raw bytes when a
// scene DP is present, and MQTT for the rest. On the first two, success is called as soon as the
// hub has been handed the command, so it does not show that the node has acted. On the third, the
// blocks go along with the publish.
void VanyxSmartBleMesh::publishNodeId(const std::string& nodeId, const std::string& pcc, const Value& dps,
                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  // The id is decimal text with the node in its second byte: "2560" is 0x0A00, so the node byte is
  // 10. A value below 256, or text that is no number, gives 0, and the device search below is
  // skipped.
  const int64_t nodeByte = vmeshObjDecimal(nodeId) >> 8;
  std::string code = pcc;
  std::shared_ptr<VanyxSmartDeviceModel> device;
  auto& hub = VanyxBLEMeshDPSHub::sharedInstance();
  if (auto type = hub.checkPcc(dps); type && !type->empty() && nodeByte > 0 && nodeByte <= 0xFF) {
    for (const auto& candidate : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(homeId_)) {
      // The mesh id is compared as well as the node byte, because a home's device list may hold
      // nodes of other meshes with the same byte.
      if (candidate && vanyxVendorMeshRecordIsNode(*candidate, meshId_, static_cast<uint32_t>(nodeByte))) {
        device = candidate;
        break;
      }
    }
    if (device) {
      // "vendorInfo" lists the device's product codes; the one of this dictionary's product type wins.
      const std::string info = device->vendorInfo();
      size_t start = 0;
      // The bound includes the end of the text, so a trailing comma just leads to one empty piece,
      // which fails the length test. With "0101,0202" and type "02", the second piece matches and
      // becomes the code. If none matches, the caller's code stays.
      while (start <= info.size()) {
        const size_t comma = info.find(',', start);
        const std::string piece = info.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (piece.size() == 4 && piece.substr(2, 2) == *type) {
          code = piece;
          break;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  // Done before a route is chosen, so all three send the same set of DPs.
  const Value rewritten = exclusionDps(dps);
  // The hub names a node by its byte in hex.
  const std::string nodeHex = fmt::format("{:02x}", nodeByte);
  // The device is known only if the hub recognised the product type and the search found the node.
  // Otherwise the command takes one of the gateway routes, even while Bluetooth is logged in.
  if (VanyxBLEMeshManager::sharedInstance().isLogin() && device && device->isMeshBleOnline()) {
    hub.sendCommandWithNodeId(nodeHex, code, rewritten, false);
    if (success) success();
    return;
  }
  if (supportPublishRaw(rewritten)) {
    hub.sendRawWithNodeId(nodeHex, code, rewritten, false);
    if (success) success();
    return;
  }
  pusblishMeshDps(VanyxSmartMQTTChannel::sharedInstance(), createNewDpsWithDps(rewritten), nodeHex, meshId_, code,
                  getMeshPublishGatewayPv(), false, 5, std::move(success), std::move(failure));
}

// The group form of publishNodeId, marked by the true flag on all three routes. There is no single
// device to look up, so the caller's product code is used as it is, and being logged in is enough
// for the Bluetooth route.
void VanyxSmartBleMesh::multiPublishWithLocalId(const std::string& localId, const std::string& pcc, const Value& dps,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  const Value rewritten = exclusionDps(dps);
  auto& hub = VanyxBLEMeshDPSHub::sharedInstance();
  if (VanyxBLEMeshManager::sharedInstance().isLogin()) {
    hub.sendCommandWithNodeId(localId, pcc, rewritten, true);
    if (success) success();
    return;
  }
  if (supportPublishRaw(rewritten)) {
    hub.sendRawWithNodeId(localId, pcc, rewritten, true);
    if (success) success();
    return;
  }
  // MQTT gets the group id in hex with at least two digits: the decimal text "10" goes out as
  // "0a".
  pusblishMeshDps(VanyxSmartMQTTChannel::sharedInstance(), createNewDpsWithDps(rewritten),
                  fmt::format("{:02x}", vmeshObjDecimal(localId)), meshId_, pcc, getMeshPublishGatewayPv(), true, 5,
                  std::move(success), std::move(failure));
}

// Addresses all nodes: as "ffff" over Bluetooth, and with an empty node id over MQTT. The DPs are
// passed on as given, with neither the mode rule nor the added mask.
void VanyxSmartBleMesh::broadcastDps(const Value& dps, const std::string& pcc, VanyxSuccessHandler success,
                                     VanyxFailureError failure) {
  if (VanyxBLEMeshManager::sharedInstance().isLogin()) {
    VanyxBLEMeshDPSHub::sharedInstance().sendCommandWithNodeId("ffff", pcc, dps, false);
    if (success) success();
    return;
  }
  pusblishMeshDps(VanyxSmartMQTTChannel::sharedInstance(), dps, "", meshId_, pcc, getMeshPublishGatewayPv(), false, 5,
                  std::move(success), std::move(failure));
}

// Asks for values instead of setting them, and always over MQTT. The node id is sent as given,
// without the conversion that publishNodeId makes. Success belongs to the publish; the values
// themselves are not part of it.
void VanyxSmartBleMesh::getSubDeviceDpsWithNodeId(const std::string& nodeId, const std::string& pcc,
                                                  const Value& dpIdList, VanyxSuccessHandler success,
                                                  VanyxFailureError failure) {
  const Value dps{{"devId", nodeId}, {"dpId", dpIdList}, {"pcc", pcc}};
  pusblishMeshDps(VanyxSmartMQTTChannel::sharedInstance(), dps, nodeId, meshId_, pcc, getMeshPublishGatewayPv(), false,
                  24, std::move(success), std::move(failure));
}

// --- Cloud operations ------------------------------------------------------------------------------------

void VanyxSmartBleMesh::createBleMeshWithMeshName(
    const std::string& meshName, int64_t homeId,
    std::function<void(const std::shared_ptr<VanyxSmartBleMeshModel>&)> success, VanyxFailureError failure) {
  // There is no mesh object yet to own a service, so one is shared by all calls and never
  // destroyed, which keeps it available until the answer arrives.
  static NeverDestroyed<std::shared_ptr<VanyxBlueMeshService>> service(std::make_shared<VanyxBlueMeshService>());
  (*service)->createBlueMeshWithMeshName(
      meshName, homeId,
      [homeId, success](const Value& result) {
        auto record = VanyxSmartBleMeshModel::modelWithJSON(result);
        if (record) {
          // The home id comes from the caller and is set before the record is cached, so that the
          // cache files it with its home. If the answer cannot be read as a record, nothing is
          // cached and success is called with null.
          record->setHomeId(homeId);
          VanyxCoreCacheService::sharedInstance().updateMeshModel(record);
        }
        if (success) success(record);
      },
      std::move(failure));
}

void VanyxSmartBleMesh::getSubDeviceListFromCloudWithSuccess(VanyxMeshDeviceListSuccess success,
                                                             VanyxFailureError failure) {
  meshService()->getMeshSubDeviceListFromCloudWithMeshId(meshId_, std::move(success), std::move(failure));
}

void VanyxSmartBleMesh::updateMeshName(const std::string& meshName, VanyxSuccessID success,
                                       VanyxFailureError failure) {
  meshService()->updateMeshNameWithMeshId(meshId_, meshName, std::move(success), std::move(failure));
}

void VanyxSmartBleMesh::removeMeshWithSuccess(VanyxSuccessID success, VanyxFailureError failure) {
  meshService()->removeMeshWithMeshId(meshId_, std::move(success), std::move(failure));
}

// Joins the node first and then fetches its device record. Success reports the id and name from
// the join answer, and only after the fetch has worked. A failed fetch therefore calls failure
// although the cloud has already accepted the node.
void VanyxSmartBleMesh::addSubDeviceWithUuid(const std::string& uuid, int64_t homeId, const std::string& authKey,
                                             const std::string& nodeId, const std::string& productKey,
                                             const std::string& ver, VanyxSIGMeshAddShortSuccess success,
                                             VanyxFailureError failure) {
  std::weak_ptr<VanyxSmartBleMesh> weak = weak_from_this();
  meshService()->addSubDeviceWithMeshId(
      meshId_, homeId, uuid, authKey, nodeId, productKey, ver,
      [weak, success, failure](const Value& result) {
        const std::string devId = vmeshObjText(result, "devId");
        const std::string name = vmeshObjText(result, "name");
        auto self = weak.lock();
        if (!self) {
          // Nobody is left to fetch the record; the join itself succeeded.
          if (failure) failure(vanyxsdk_errorWithErrorCode(1501, "mesh object released"));
          return;
        }
        self->getSubDeviceFromCloudWithDeviceId(
            devId,
            [devId, name, success](const std::shared_ptr<VanyxSmartDeviceModel>&) {
              if (success) success(devId, name);
            },
            failure);
      },
      failure);
}

void VanyxSmartBleMesh::renameMeshSubDeviceWithDeviceId(const std::string& devId, const std::string& name,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  meshService()->renameMeshSubDeviceWithMeshId(
      meshId_, devId, name,
      [devId, name, success](const Value&) {
        // Runs only once the server has accepted the name. The cached device is renamed before the
        // notification goes out, so observers that read the cache see the new name. A device
        // missing from the cache is skipped, but the notification is still posted.
        if (auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) device->setName(name);
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayInfoUpdate, Value{{"gwId", devId}});
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartBleMesh::removeMeshSubDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  meshService()->removeMeshSubDeviceWithMeshId(
      meshId_, devId,
      [devId, success](const Value&) {
        // The cached device goes only after the server has confirmed, so a failed request leaves
        // it in place. It is removed before success runs, so the caller's block no longer finds it
        // in the cache.
        VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(devId);
        if (success) success();
      },
      std::move(failure));
}

}  // namespace vanyx
