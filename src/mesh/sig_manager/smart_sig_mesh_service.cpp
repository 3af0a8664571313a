/*
 * Turns mesh operations into cloud requests by packing the arguments into JSON and naming an
 * endpoint and its version. Where an id is checked, the check comes first, so a call without it
 * ends before a request is made. Several operations wrap the caller's success block, and the
 * wrapper tests the kind of answer and passes a mismatch to the failure block. The join does more:
 * it merges options from several sources, then examines the answer and starts two follow-up
 * requests. The methods store nothing in the service themselves; whatever an answer needs later is
 * captured by its callback.
 */
#include "mesh/sig_manager/smart_sig_mesh_service.h"

#include <fmt/format.h>

#include "foundation/error_table.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

VanyxError sigMeshServiceMissing(std::string_view what) {
  return VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorParamsIllegal, what);
}

VanyxError sigMeshServiceInvalidAnswer() {
  return VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                       "mesh device response invalid");
}

// Fails the call at once when a required id is empty; answers whether it may go on.
bool sigMeshServiceRequire(std::initializer_list<const std::string*> ids, const VanyxFailureError& failure) {
  // The list holds pointers to the caller's strings, which is enough because the check finishes
  // before the operation returns. The first empty id ends it, so two empty ids still give one
  // failure.
  for (const auto* id : ids) {
    if (id->empty()) {
      if (failure) failure(sigMeshServiceMissing("missing id"));
      return false;
    }
  }
  return true;
}

// The answer's text at `key`; absent, null and the text "null" give the empty text.
std::string sigMeshServiceText(const Value& result, const char* key) {
  // An answer that is no object counts as having no text at the key, so the join can ask for
  // "errorCode" without testing the answer's shape first.
  if (!result.is_object()) return {};
  const auto it = result.find(key);
  if (it == result.end() || it->is_null()) return {};
  std::string text = vanyxsdk_toString(*it);
  return text == "null" ? std::string() : text;
}

// Wraps success so that it sees nothing but arrays. An empty array passes, so a caller must be
// ready for a list without entries.
VanyxSuccessID sigMeshServiceListOnly(VanyxSuccessID success, VanyxFailureError failure) {
  return [success = std::move(success), failure = std::move(failure)](const Value& result) {
    if (!result.is_array()) {
      if (failure) failure(sigMeshServiceInvalidAnswer());
      return;
    }
    if (success) success(result);
  };
}

VanyxSuccessID sigMeshServiceNumberOnly(VanyxSuccessID success, VanyxFailureError failure) {
  return [success = std::move(success), failure = std::move(failure)](const Value& result) {
    // Accepts a number or non-empty text, so 12 and "12" both pass. Null, an empty string, a
    // boolean, an object or a list goes to failure.
    if (!result.is_number() && !(result.is_string() && !vanyxsdk_toString(result).empty())) {
      if (failure) failure(sigMeshServiceInvalidAnswer());
      return;
    }
    // Whichever form arrived, success receives a number converted to unsigned 32 bits, so callers
    // handle one type.
    if (success) success(Value(static_cast<uint32_t>(vanyxsdk_toInt(result))));
  };
}

// Replaces whatever the cloud answered with null, so callers cannot come to depend on the content
// of an answer that only confirms the call.
VanyxSuccessID sigMeshServiceNoValue(VanyxSuccessID success) {
  return [success = std::move(success)](const Value&) {
    if (success) success(Value());
  };
}

}  // namespace

void VanyxSmartSIGMeshService::createSIGMeshWithAssetId(int64_t assetId, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  // The post data stays empty and "gid" travels in the separate object after it, the same place
  // the join uses. The answer reaches success unchecked.
  requestWithApiName(kVanyxApiSIGMeshCreate, Value::object(), Value{{"gid", assetId}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxSmartSIGMeshService::removeSIGMeshSubDeviceWithGatewayId(const std::string& gatewayId,
                                                                   const std::string& devId, const std::string&,
                                                                   VanyxSuccessID success, VanyxFailureError failure) {
  if (!sigMeshServiceRequire({&gatewayId, &devId}, failure)) return;
  requestWithApiName(kVanyxApiSubUnbind, Value{{"meshId", gatewayId}, {"devId", devId}}, "1.0",
                     sigMeshServiceNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartSIGMeshService::getSIGMeshAddressFromServerByMeshId(const std::string& meshId, VanyxSuccessID success,
                                                                   VanyxFailureError failure) {
  if (!sigMeshServiceRequire({&meshId}, failure)) return;
  // failure is copied here, not moved, because it is needed twice: the wrapper calls it for an
  // answer of the wrong kind, and the request takes it for a failed call. Moving it here would
  // leave the request without it.
  auto onResult = sigMeshServiceNumberOnly(std::move(success), failure);
  requestWithApiName(kVanyxApiMeshNodeAlloc, Value{{"meshId", meshId}, {"type", 1}}, "2.0", std::move(onResult),
                     std::move(failure));
}

void VanyxSmartSIGMeshService::getSIGMeshAddressIdNumber(int64_t number, const std::string& meshId,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  // Only the mesh id is checked; the number goes out as given, zero and negative values included.
  if (!sigMeshServiceRequire({&meshId}, failure)) return;
  auto onResult = sigMeshServiceListOnly(std::move(success), failure);
  requestWithApiName(kVanyxApiSIGMeshNodeAllocBatch, Value{{"meshId", meshId}, {"num", number}}, "1.0",
                     std::move(onResult), std::move(failure));
}

void VanyxSmartSIGMeshService::getBeaconMeshPairKeyList(
    const std::vector<VanyxSmartMeshBeaconPairKeyParamModel>& devices, VanyxSuccessID success,
    VanyxFailureError failure) {
  // Builds one object per device, in the caller's order and with duplicates kept. An empty vector
  // is sent too, as an empty list.
  Value list = Value::array();
  for (const auto& device : devices)
    list.push_back(Value{{"mac", device.mac}, {"deviceRandom", device.deviceRandom},
                         {"encryptValue", device.encryptValue}});
  auto onResult = sigMeshServiceListOnly(std::move(success), failure);
  // "data" carries the list as JSON text, not as a nested array, so the list has to be serialized
  // before it goes into the post data.
  requestWithApiName(kVanyxApiPairKeyBatchGet, Value{{"data", vanyxsdk_JSONString(list).value_or("[]")}}, "1.0",
                     std::move(onResult), std::move(failure));
}

void VanyxSmartSIGMeshService::addSIGMeshSubDeviceWithMeshId(
    const std::string& meshId, const std::string& uuid, const std::string& devKey, const std::string& nodeId,
    const std::string& productId, const std::string& ver, const std::string& mac, bool isFK,
    const std::string& companyId, const std::string& venderId, const std::string& meshCategory, int64_t gid,
    const std::string& localId, const Value& extra, VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"meshId", meshId}, {"devKey", devKey}};
  // These fields are sent only when filled: with an empty mac the post data has no "mac" key at
  // all. The mesh id and device key above are sent even when empty.
  const std::pair<const char*, const std::string*> optionalKeys[] = {
      {"uuid", &uuid}, {"nodeId", &nodeId}, {"productKey", &productId}, {"ver", &ver}, {"mac", &mac}};
  for (const auto& [key, value] : optionalKeys)
    if (!value->empty()) post[key] = *value;

  Value options{{"isFK", isFK}, {"vendorId", venderId}, {"companyId", companyId}};
  if (!meshCategory.empty()) options["meshCategory"] = meshCategory;
  if (!localId.empty()) options["serviceLayerData"] = Value{{"pubAddress", localId}};
  // The delegate is found through the manager registered for this mesh. Without a manager, a
  // delegate or an object from it, the options stay as built so far.
  if (auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(meshId)) {
    if (auto delegate = manager->delegate()) {
      const auto extraOptions = delegate->OptionalParametersToRegisterDeviceWithTheCloud();
      if (extraOptions && extraOptions->is_object())
        for (const auto& [key, value] : extraOptions->items()) options[key] = value;
    }
  }
  // Merging replaces whole top-level keys. If the argument gives isFK true, the delegate false and
  // extra true, true is sent. A "serviceLayerData" in extra replaces the object built above, so
  // its "pubAddress" is lost unless extra repeats it.
  if (extra.is_object())
    for (const auto& [key, value] : extra.items()) options[key] = value;
  post["options"] = std::move(options);

  const std::string mesh = meshId;
  // The callback captures copies and not this, so it can run after the service is gone and after
  // the caller's strings have ended.
  auto onResult = [mesh, success = std::move(success), failure](const Value& result) {
    // The call can succeed and still carry an error in its result, so this test must come before
    // the device id is used. The whole result goes along with the error.
    const std::string errorCode = sigMeshServiceText(result, "errorCode");
    if (!errorCode.empty()) {
      if (failure) failure(vanyxsdk_errorWithCodeString(errorCode, sigMeshServiceText(result, "errorMsg"), result));
      return;
    }
    const std::string devId = sigMeshServiceText(result, "devId");
    const Value metas{{"meshNodeProxyStatus", true}, {"meshNodeRelayStatus", true}};
    // The save has its own request object and no callbacks, so its failure does not turn a
    // completed join into a failed one.
    auto metaSave = std::make_shared<VanyxSmartRequest>();
    metaSave->requestWithApiName(kVanyxApiMetaSave,
                                 Value{{"devId", devId}, {"metas", vanyxsdk_JSONString(metas).value_or("{}")}}, "1.0",
                                 nullptr, nullptr);
    // A service of its own sends the location: this one may be replaced before the join answers.
    std::make_shared<VanyxSmartSIGMeshService>()->updateLocationWithDevId(devId, mesh, nullptr, nullptr);
    if (success) success(result);
  };
  requestWithApiName(kVanyxApiMeshJoin, post, Value{{"gid", gid}}, "3.0", std::move(onResult), std::move(failure));
}

void VanyxSmartSIGMeshService::updateLocationWithDevId(const std::string& devId, const std::string&,
                                                       VanyxSuccessID success, VanyxFailureError failure) {
  if (!sigMeshServiceRequire({&devId}, failure)) return;
  // Both coordinates are read at the time of the call and sent as text, so 48.5 goes out as
  // "48.5".
  const std::string lat = fmt::format("{}", VanyxSmartSDK::sharedInstance().latitude());
  const std::string lon = fmt::format("{}", VanyxSmartSDK::sharedInstance().longitude());
  requestWithApiName(kVanyxApiGatewayLocationUpdate, Value{{"lat", lat}, {"lon", lon}, {"gwId", devId}}, "2.0",
                     sigMeshServiceNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartSIGMeshService::getSIGMeshSourceAddressFromServerByMeshId(const std::string& meshId,
                                                                         VanyxSuccessID success,
                                                                         VanyxFailureError failure) {
  if (!sigMeshServiceRequire({&meshId}, failure)) return;
  auto onResult = sigMeshServiceNumberOnly(std::move(success), failure);
  requestWithApiName(kVanyxApiSIGMeshSourceAlloc, Value{{"meshId", meshId}}, "1.0", std::move(onResult),
                     std::move(failure));
}

void VanyxSmartSIGMeshService::removeSIGMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& devId,
                                                                VanyxSuccessID success, VanyxFailureError failure) {
  // Unlike the removal through a gateway, this one sends the mesh's own id and uses the leave
  // endpoint; both reduce the answer to null.
  if (!sigMeshServiceRequire({&meshId, &devId}, failure)) return;
  requestWithApiName(kVanyxApiMeshLeave, Value{{"meshId", meshId}, {"devId", devId}}, "1.0",
                     sigMeshServiceNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartSIGMeshService::uploadVersion(const std::string& version, const std::string& devId) {
  // With no failure block to call, an empty id or version ends the report silently. Being static,
  // the method has no service to send through and makes its own request.
  if (devId.empty() || version.empty()) return;
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(kVanyxApiDeviceVersionUpdate,
                              Value{{"channel", 1}, {"devId", devId}, {"version", version}}, "4.2", nullptr, nullptr);
}

}  // namespace vanyx
