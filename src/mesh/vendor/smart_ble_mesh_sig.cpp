/*
 * Sends the SIG mesh requests of a mesh object to a business implementation and shapes the answers
 * for the caller. A request first takes the implementation from registryImpl(); when there is none
 * it reports registryNoBusinessImpl() and stops. Answers with nothing to unpack pass straight
 * through, while the join is a chain: cloud registration, location update, record fetch, then a
 * wait for the cache queue. The installed hooks lead the SIG mesh managers to these same methods,
 * with the mesh object passed in as an argument.
 */
#include "mesh/vendor/smart_ble_mesh_sig.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_ble_mesh_group.h"

namespace vanyx {

namespace {

// Reported when the cloud has answered a join but the mesh object that asked is no longer alive,
// so the caller still gets an answer.
VanyxError registryMeshGone() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "the mesh object was released");
}

// May be null, so callers test it before use. The join's answer handler asks for businessImpl()
// instead, without the default.
std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> registryImpl() {
  return VanyxSmartSIGMeshConfig::sharedInstance().businessImplOrDefault();
}

VanyxError registryNoBusinessImpl() { return VanyxSmartSIGMeshConfig::noBusinessImplError(); }

}  // namespace

// The hooks capture nothing: the mesh object or its id comes with the call, so the installed table
// keeps no mesh alive.
void vanyxInstallSmartBleMeshObjectHooks() {
  VanyxSIGMeshObjectHooks hooks;
  // Called for its effect alone; the returned object is not used.
  hooks.makeSharedMesh = [] { VanyxSmartBleMesh::sharedInstance(); };
  hooks.bleCapabilityDisabled = [] { return VanyxSmartBleMesh::sharedInstance().disableBLECapability(); };
  hooks.meshObject = [](const std::string& meshId, int64_t homeId) {
    return VanyxSmartBleMesh::bleMeshWithMeshId(meshId, homeId);
  };
  hooks.removeMesh = [](const std::string& meshId) {
    // Both callbacks are null, so whoever calls this hook learns neither success nor failure.
    VanyxSmartBleMesh::sharedInstance().removeMesh(meshId, nullptr, nullptr);
  };
  hooks.meshModel = [](const VanyxSmartBleMesh& mesh) { return mesh.bleMeshModel(); };
  // Most of these arguments are strings passed by position. The compiler can't notice two of them
  // swapped, so keep the order equal to that of the method.
  hooks.addSubDevice = [](VanyxSmartBleMesh& mesh, const std::string& uuid, const std::string& devKey,
                          const std::string& nodeId, const std::string& productId, const std::string& ver,
                          const std::string& mac, bool isFK, const std::string& companyId,
                          const std::string& venderId, const std::string& meshCategory, const Value& extra,
                          const std::string& localId, VanyxSIGMeshAddSuccess success, VanyxFailureError failure) {
    mesh.addSIGMeshSubDeviceWithUuid(uuid, devKey, nodeId, productId, ver, mac, isFK, companyId, venderId,
                                     meshCategory, extra, localId, std::move(success), std::move(failure));
  };
  hooks.nodeAddresses = [](VanyxSmartBleMesh& mesh, int64_t number, VanyxSuccessID success,
                           VanyxFailureError failure) {
    mesh.getMultiNodeAddressFromServerWithNumber(number, std::move(success), std::move(failure));
  };
  hooks.nodeAddress = [](VanyxSmartBleMesh& mesh, std::function<void(uint32_t)> success, VanyxFailureError failure) {
    mesh.getSIGMeshNodeAddressFromServerWithSuccess(std::move(success), std::move(failure));
  };
  hooks.sourceAddress = [](VanyxSmartBleMesh& mesh, VanyxSuccessID success, VanyxFailureError failure) {
    mesh.getSIGMeshSourceAddressFromServerWithSuccess(std::move(success), std::move(failure));
  };
  hooks.groupAddress = [](const std::string& meshId, std::function<void(uint32_t)> success,
                          VanyxFailureError failure) {
    // A class-level call that needs only the mesh id, so this hook works without a mesh object.
    VanyxSmartBleMeshGroup::getBleMeshGroupAddressFromCluondWithMeshId(meshId, std::move(success),
                                                                       std::move(failure));
  };
  vanyxInstallSIGMeshObjectHooks(std::move(hooks));
}

// The full join, to which both shorter forms lead. The failure callback is copied into each stage,
// because the registration, a released mesh and the record fetch can each end the chain. Success
// comes only after the record fetch has succeeded.
void VanyxSmartBleMesh::addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey,
                                                    const std::string& nodeId, const std::string& productId,
                                                    const std::string& ver, const std::string& mac, bool isFK,
                                                    const std::string& companyId, const std::string& venderId,
                                                    const std::string& meshCategory, const Value& extra,
                                                    const std::string& localId, VanyxSIGMeshAddSuccess success,
                                                    VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "SigMesh Start Add Mesh SubDevice!");
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  auto model = bleMeshModel();
  // The home id of the mesh record wins; the object's own value serves only while there is no
  // record.
  const int64_t gid = model ? model->homeId() : homeId();
  // Held weakly so that a pending cloud request does not keep the mesh object alive.
  std::weak_ptr<VanyxSmartBleMesh> weak = weak_from_this();
  impl->addSIGMeshSubDeviceWithMeshId(
      meshId(), uuid, devKey, nodeId, productId, ver, mac, isFK, companyId, venderId, meshCategory, gid, localId,
      extra,
      [weak, success = std::move(success), failure](const Value& result) {
        // From here the strong pointer keeps the mesh alive until this handler returns, which
        // covers the calls on self below.
        auto self = weak.lock();
        if (!self) {
          if (failure) failure(registryMeshGone());
          return;
        }
        const std::string devId = result.is_object() ? vanyxsdk_toString(result.value("devId", Value())) : "";
        const std::string name = result.is_object() ? vanyxsdk_toString(result.value("name", Value())) : "";
        // Stays false unless the answer has a nested object with the flag. For example
        // {"devId":"d1","businessResponse":{"remoteBindPubAddress":true}} gives "d1" and true,
        // while the same flag at the top level is not looked at.
        bool remoteBind = false;
        if (result.is_object()) {
          const auto business = result.find("businessResponse");
          if (business != result.end() && business->is_object())
            remoteBind = vanyxsdk_toBool(business->value("remoteBindPubAddress", Value(false)));
        }
        // A side step with null callbacks: its outcome does not hold up or fail the join, and it
        // is skipped when no implementation is set.
        if (auto impl = VanyxSmartSIGMeshConfig::sharedInstance().businessImpl())
          impl->updateLocationWithDevId(devId, self->meshId(), nullptr, nullptr);
        // The fetched record itself is not handed on; the caller gets the id, name and flag taken
        // from the registration answer.
        self->getSubDeviceFromCloudWithDeviceId(
            devId,
            [success, devId, name, remoteBind](const std::shared_ptr<VanyxSmartDeviceModel>&) {
              // The record enters the device cache on the cache's own queue, and the caller reads it at
              // once (the node's device key for the stack state, its online flag at the run's end): the
              // answer waits for that write, then comes on the main queue as before.
              auto answer = [success, devId, name, remoteBind] {
                if (success) success(devId, name, remoteBind);
              };
              if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) {
                // A serial queue runs its blocks in order, so this one starts after the work
                // queued before it and only then hops to the main queue.
                queue->async([answer] { mainQueue()->async(answer); });
              } else {
                // With no cache queue there is nothing to wait for, and the answer runs on the
                // thread that delivered the record.
                answer();
              }
            },
            failure);
      },
      failure);
}

// Joins with isFK false and with category, extra data and local id empty.
void VanyxSmartBleMesh::addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey,
                                                    const std::string& nodeId, const std::string& productId,
                                                    const std::string& ver, const std::string& mac,
                                                    const std::string& companyId, const std::string& venderId,
                                                    VanyxSIGMeshAddShortSuccess success, VanyxFailureError failure) {
  addSIGMeshSubDeviceWithUuid(
      uuid, devKey, nodeId, productId, ver, mac, false, companyId, venderId, "", Value(), "",
      [success = std::move(success)](const std::string& devId, const std::string& name, bool) {
        // The remote-bind flag is dropped here; a caller that needs it must use the full form.
        if (success) success(devId, name);
      },
      std::move(failure));
}

// Leaves company and vender id empty as well, then goes through the form above to the full join.
void VanyxSmartBleMesh::addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey,
                                                    const std::string& nodeId, const std::string& productId,
                                                    const std::string& ver, const std::string& mac,
                                                    VanyxSIGMeshAddShortSuccess success, VanyxFailureError failure) {
  addSIGMeshSubDeviceWithUuid(uuid, devKey, nodeId, productId, ver, mac, std::string(), std::string(),
                              std::move(success), std::move(failure));
}

// The number is not checked here, and success receives the answer as the implementation gives it.
void VanyxSmartBleMesh::getMultiNodeAddressFromServerWithNumber(int64_t number, VanyxSuccessID success,
                                                                VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->getSIGMeshAddressIdNumber(number, meshId(), std::move(success), std::move(failure));
}

// Asks the list request for exactly one address and unwraps it, so the caller gets a number
// instead of a list.
void VanyxSmartBleMesh::getSIGMeshNodeAddressFromServerWithSuccess(std::function<void(uint32_t)> success,
                                                                   VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->getSIGMeshAddressIdNumber(
      1, meshId(),
      [success = std::move(success), failure](const Value& list) {
        // Guards the access to list[0] below: an empty list or an answer that is no array becomes
        // an invalid-response error.
        if (!list.is_array() || list.empty()) {
          if (failure)
            failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                                 "mesh device response invalid"));
          return;
        }
        // Only the first entry counts: [21, 22] answers 21.
        if (success) success(static_cast<uint32_t>(vanyxsdk_toInt(list[0])));
      },
      failure);
}

void VanyxSmartBleMesh::getSIGMeshSourceAddressFromServerWithSuccess(VanyxSuccessID success,
                                                                     VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->getSIGMeshSourceAddressFromServerByMeshId(meshId(), std::move(success), std::move(failure));
}

// Removes a sub-device by way of its gateway, within this object's own mesh.
void VanyxSmartBleMesh::removeMeshSubDeviceWithGatewayId(const std::string& gatewayId, const std::string& subDeviceId,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->removeSIGMeshSubDeviceWithGatewayId(
      gatewayId, subDeviceId, meshId(),
      [subDeviceId, success = std::move(success)](const Value&) {
        // Done only once the cloud has confirmed, so a failed removal leaves the device in the
        // cache. The id is captured by value because the parameter is a reference that may be gone
        // by then.
        VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(subDeviceId);
        if (success) success();
      },
      std::move(failure));
}

// The meshId parameter hides the method of that name: the removal applies to the mesh the caller
// names, which need not be this one. The device cache is not touched here.
void VanyxSmartBleMesh::removeMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& devId,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->removeSIGMeshSubDeviceWithMeshId(
      meshId, devId,
      [success = std::move(success)](const Value&) {
        if (success) success();
      },
      std::move(failure));
}

// A class-level call: it uses nothing of this object and is not limited to its mesh.
void VanyxSmartBleMesh::logoutAction() { VanyxSmartBleMeshSIGMesh::logoutAllManagers(); }

}  // namespace vanyx
