#include "device/device_service.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <set>

#include "cloud_api/api_merge_service.h"
#include "device/device_channels.h"
#include "device/device_dp_service.h"
#include "device_model/device_errors.h"
#include "device/device_event_util.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/cache/device_advanced_ability.h"
#include "device_model/dp/vanyx_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_util.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

VanyxDeviceModelPtr cachedDevice(const std::string& devId) {
  return devId.empty() ? nullptr : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

// Runs on main: at once when already there.
// The product's entries overlaid by the device's (the device wins on a shared key).
Value overlay(const Value& product, const Value& device) {
  Value merged = product.is_object() ? product : Value::object();
  if (device.is_object()) {
    for (const auto& [key, value] : device.items()) merged[key] = value;
  }
  return merged;
}

// Room fallback and local-property carry-over of a record rebuilt from the cloud.
void carryOverLocalState(VanyxSmartDeviceModel& record, bool meshTypesIncludeVendorMesh) {
  if (record.roomId() < 1) {
    if (auto cached = cachedDevice(record.devId())) record.setRoomId(cached->roomId());
  }
  const uint64_t type = record.deviceType();
  if (type == 12 || (meshTypesIncludeVendorMesh && type == 6)) record.meshSubDevLoadCacheProperties();
  if (type == 5) {
    record.zigbeeSubDevLoadCacheProperties();
    auto parent = cachedDevice(record.parentId());
    // A sub-device behind an offline gateway keeps its last known DPs.
    if (parent && !parent->isCloudOnline()) record.loadCacheWithProperties({"dps"});
  }
}

VanyxError productIdMissing() { return vanyxDeviceCoreError(VanyxDeviceCoreErrorUnsupported, "product_id_length_error"); }

// The path of a URL without scheme and host.
std::string urlPath(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return "";
  auto end = url.find_first_of("?#", slash);
  return url.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

}  // namespace

// --- Device records ----------------------------------------------------------------------------------

void VanyxDeviceService::updateGatewayDataFromCloud(const std::string& devId, VanyxDeviceModelSuccess success,
                                                    VanyxFailureError failure) {
  updateGatewayDataFromCloud(devId, Value(), std::move(success), std::move(failure));
}

void VanyxDeviceService::updateGatewayDataFromCloud(const std::string& devId, const Value& userInfo,
                                                    VanyxDeviceModelSuccess success, VanyxFailureError failure) {
  auto merge = std::make_shared<VanyxApiMergeService>();
  merge->addApiRequest("vanyx.m.device.get", Value{{"devId", devId}}, "4.1");
  merge->addApiRequest("vanyx.m.device.ext.prop.batch.get", Value{{"devIds", Value::array({devId})}}, "1.1");
  merge->sendRequest(
      userInfo.is_object() ? userInfo : Value::object(),
      [merge, success, failure](const std::vector<VanyxApiMergeModel>& answers) {
        vanyxsdk_dispatch_async_on_default_global_thread([answers, success, failure] {
          Value device;
          for (const auto& a : answers) {
            if (!a.success) continue;
            if (a.apiName == "vanyx.m.device.get") device = a.result;
            if (a.apiName == "vanyx.m.device.ext.prop.batch.get" && a.result.is_array()) {
              std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>> records;
              for (const auto& item : a.result) {
                if (auto r = VanyxSmartDeviceOTAModel::modelWithJSON(item)) records.push_back(r);
              }
              VanyxCoreCacheService::sharedInstance().updateDeviceOtaInfoWithList(records);
            }
          }
          const std::string productId =
              device.is_object() ? vanyxsdk_toString(device.value("productId", Value())) : std::string();
          if (productId.empty()) {
            vanyxsdk_dispatch_async_on_main_thread([failure] {
              if (failure) failure(productIdMissing());
            });
            return;
          }
          const std::string productVer = vanyxsdk_toString(device.value("productVer", Value()));
          auto products = std::make_shared<VanyxDeviceService>();
          vanyxsdk_dispatch_async_on_main_thread([products, productId, productVer, device, success, failure] {
            products->getProductInfoWithProductIds(
                {productId}, {productVer.empty() ? std::string(kDefaultProductVersion) : productVer},
                [products, device, success](const Value& list) {
                  // Without a product the device's own entries still make the record.
                  Value product = list.is_array() && !list.empty() ? list[0] : Value::object();
                  auto fresh = VanyxSmartDeviceModel::modelWithJSON(overlay(product, device));
                  if (!fresh) fresh = std::make_shared<VanyxSmartDeviceModel>();
                  if (auto cached = cachedDevice(fresh->devId())) {
                    if (fresh->roomId() < 1) fresh->setRoomId(cached->roomId());
                    cached->setDps(VanyxDeviceDpService::sharedInstance().filterServerBleDps(*fresh));
                    cached->setDpsTime(fresh->dpsTime());
                  }
                  carryOverLocalState(*fresh, true);
                  vanyxsdk_dispatch_async_on_main_thread([fresh, success] {
                    if (success) success(fresh);
                  });
                },
                failure);
          });
        });
      },
      [merge, failure](const VanyxError& error) {
        vanyxsdk_dispatch_async_on_main_thread([failure, error] {
          if (failure) failure(error);
        });
      });
}

void VanyxDeviceService::getGatewaySubDeviceListWithGwId(const std::string& gwId, VanyxDeviceModelListSuccess success,
                                                         VanyxFailureError failure) {
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      "vanyx.m.device.sub.list", Value{{"meshId", gwId}}, "2.1",
      [request, gwId, success, failure](const Value& result) {
        if (!result.is_array() || result.empty()) {
          if (success) success({});
          return;
        }
        std::vector<std::string> pids, devIds, vers;
        std::set<std::string> seen;
        for (const auto& sub : result) {
          if (!sub.is_object()) continue;
          const std::string id = vanyxsdk_toString(sub.value("devId", Value()));
          if (!seen.insert(id).second) continue;
          pids.push_back(vanyxsdk_toString(sub.value("productId", Value())));
          devIds.push_back(id);
          vers.push_back(vanyxsdk_toString(sub.value("productVer", Value())));
        }
        auto products = std::make_shared<VanyxDeviceService>();
        products->getProductInfoAndDeviceOTAModelWithProductIds(
            pids, vers, devIds,
            [products, result, gwId, success](const Value& list) {
              auto gateway = cachedDevice(gwId);
              std::vector<VanyxDeviceModelPtr> records;
              for (const auto& sub : result) {
                if (!sub.is_object()) continue;
                const Value* product = nullptr;
                for (const auto& p : list) {
                  if (p.value("id", Value()) == sub.value("productId", Value()) &&
                      p.value("productVer", Value()) == sub.value("productVer", Value())) {
                    product = &p;
                    break;
                  }
                }
                if (!product) continue;
                Value merged = overlay(*product, sub);
                merged["parentId"] = gwId;
                auto record = VanyxSmartDeviceModel::modelWithJSON(merged);
                if (!record) continue;
                if (gateway) record->setHomeId(gateway->homeId());
                carryOverLocalState(*record, false);
                records.push_back(record);
              }
              VanyxCoreCacheService::sharedInstance().addDeviceModelList(records);
              if (success) success(records);
            },
            failure);
      },
      [request, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxDeviceService::getGatewaySubDeviceInfoWithGwId(const std::string& gwId, const std::string& devId,
                                                         VanyxDeviceModelSuccess success, VanyxFailureError failure) {
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      "vanyx.m.device.sub.get", Value{{"meshId", gwId}, {"devId", devId}}, "2.1",
      [request, gwId, success, failure](const Value& result) {
        const std::string productId =
            result.is_object() ? vanyxsdk_toString(result.value("productId", Value())) : std::string();
        if (productId.empty()) {
          // Reported as the device refresh reports it, so that the caller always hears back.
          if (failure) failure(productIdMissing());
          return;
        }
        auto products = std::make_shared<VanyxDeviceService>();
        products->getProductInfoAndDeviceOTAModelWithProductIds(
            {productId}, {vanyxsdk_toString(result.value("productVer", Value()))},
            {vanyxsdk_toString(result.value("devId", Value()))},
            [products, result, gwId, success](const Value& list) {
              Value product = list.is_array() && !list.empty() ? list[0] : Value::object();
              auto record = VanyxSmartDeviceModel::modelWithJSON(overlay(product, result));
              if (!record) record = std::make_shared<VanyxSmartDeviceModel>();
              record->setParentId(gwId);
              carryOverLocalState(*record, true);
              VanyxCoreCacheService::sharedInstance().addDeviceModel(record);
              if (success) success(record);
            },
            failure);
      },
      [request, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

// --- DP publish and reports --------------------------------------------------------------------------

void VanyxDeviceService::updateDeviceDpsToCloudWithDevId(const std::string& devId, const Value& dps,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  auto device = cachedDevice(devId);
  if (!device) {
    // The record decides the target and the payload: without it nothing can be sent.
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
    return;
  }
  auto plan = device->communication();
  const std::string node = plan ? plan->communicationNode() : std::string();
  const std::string parentId = device->parentId();
  VanyxDeviceModelPtr target = device;
  std::string targetId = device->devId();
  std::optional<VanyxGatewayNodeId> cid;
  if (!node.empty() && node != devId) {
    if (!parentId.empty() && !device->nodeId().empty()) {
      target = cachedDevice(node);
      targetId = node;
      cid = VanyxGatewayNodeId::ofRecord(*device);
      if (node != parentId) VANYX_LOGW(kVanyxSmartKitLogModule, "pub warn.(cNode!=pId, {} {} {})", devId, node, parentId);
    } else {
      VANYX_LOGW(kVanyxSmartKitLogModule, "pub warn.(!topo & cNode != devId, {} {} {})", devId, node, parentId);
    }
  }
  VANYX_LOGD(kVanyxSmartKitLogModule, "pub devId:{}, cNode:{}, pId:{}, tId:{}", devId, node, parentId, targetId);

  const bool mqttConnected = device_channels::mqttConnected();
  const bool useMqtt = target && target->pv() >= 2.0 && mqttConnected && target->cloudId().empty();
  if (useMqtt) {
    Value payload;
    if (cid) {
      if (device->deviceType() != 8 && (device->bizAttribute() & 1u) == 0) {
        payload = Value{{"cid", cid->text()}, {"ctype", 0}, {"dps", dps}};
      } else {
        payload = Value{{"devId", targetId}, {"dps", dps}};
      }
    } else {
      auto modules = device->moduleMap();
      auto wifi = modules ? modules->wifi() : nullptr;
      const std::string cadv = wifi ? wifi->cadv() : std::string();
      const uint64_t kind =
          VanyxSDKUtil::vanyxsdk_compareVesionWithDeviceVersion(cadv, "1.0.0") ? device->deviceType() : 1;
      if (kind == 0) {
        payload = Value{{"dps", dps}};
      } else if (device->pv() == 2.0) {
        payload = Value{{"gwId", devId}, {"devId", devId}, {"dps", dps}};
      } else {
        payload = Value{{"devId", devId}, {"dps", dps}};
      }
    }
    auto& channels = vanyxDeviceChannels();
    const std::string topic = "smart/mb/in/" + targetId;
    if (!(channels.mqttHasSubscribedTopic && channels.mqttHasSubscribedTopic(topic))) {
      VANYX_LOGI(kVanyxSmartKitLogModule, "not sub before pub: {}, resub: {}", targetId, target->devId());
      if (channels.subscribeForDeviceModel) channels.subscribeForDeviceModel(target);
    }
    if (!channels.publishMessage) {
      if (failure) failure(device_channels::missingService("device message service unavailable"));
      return;
    }
    const double pv = device->pv();
    const Value extend{{"dps", dps}, {"pid", device->productId()}};
    channels.publishMessage(
        payload, targetId, 5,
        [success] {
          if (success) success();
          VanyxSmartDeviceEventUtil::successEventWithPipelineType(kVanyxEventPipelineMqtt);
        },
        [failure, pv, extend](const VanyxError& error) {
          if (failure) failure(error);
          VanyxSmartDeviceEventUtil::failedEventWithPipelineType(kVanyxEventPipelineMqtt, pv, error, extend);
        });
    return;
  }

  VANYX_LOGI(kVanyxSmartKitLogModule, "publish dps from http devId: {} dps : {}", devId, dps.dump());
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      "vanyx.m.device.dp.publish",
      Value{{"gwId", targetId}, {"devId", devId}, {"dps", vanyxsdk_JSONString(dps).value_or("")}}, "1.0",
      [request, devId, mqttConnected, success](const Value&) {
        // No MQTT report will bring the new state: fetch it (armed before the caller hears of the success).
        if (!mqttConnected) std::make_shared<VanyxDeviceService>()->getDeviceDpsWithDevId(devId);
        if (success) success();
        VanyxSmartDeviceEventUtil::successEventWithPipelineType(kVanyxEventPipelineHttp);
      },
      [request, failure, dps, devId, httpPv = target ? target->pv() : 0.0,
       httpPid = target ? target->productId() : std::string()](const VanyxError& error) {
        VanyxSmartDeviceEventUtil::failedEventWithPipelineType(
            kVanyxEventPipelineHttp, httpPv, error, Value{{"dps", dps}, {"deviceID", devId}, {"productID", httpPid}});
        VanyxError wrapped(error.domain, error.code, error.message,
                           error.userInfo.is_object() ? error.userInfo : Value::object());
        wrapped.userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = 111;
        if (failure) failure(wrapped);
      });
}

void VanyxDeviceService::getDeviceDpsWithDevId(const std::string& devId) {
  mainQueue()->after(std::chrono::seconds(1), [devId] {
    auto service = std::make_shared<VanyxDeviceService>();
    service->updateGatewayDataFromCloud(
        devId,
        [service, devId](const VanyxDeviceModelPtr&) {
          auto cached = cachedDevice(devId);
          if (!cached) return;
          VanyxDeviceUtils::deviceDpsUpdate(devId, devId, cached->dps(), cached->dpsTime(), std::nullopt);
        },
        nullptr);
  });
}

void VanyxDeviceService::manualReportDps(const Value& dps, const std::optional<std::string>& gwId,
                                         const std::string& devId) {
  if (!dps.is_object() || dps.empty() || devId.empty()) return;
  const std::string t = fmt::format("{:.0f}", vanyxsdk_serverTimeIntervalSince1970());
  Value post{{"devId", devId}, {"dps", vanyxsdk_JSONString(dps).value_or("")}, {"dpsTime", t}};
  if (gwId) post["gwId"] = *gwId;
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName("vanyx.m.device.dp.report", post, "2.0", [request](const Value&) {},
                              [request](const VanyxError&) {});
  if (!device_channels::mqttConnected()) {
    Value times = Value::object();
    for (const auto& [dpId, value] : dps.items()) times[dpId] = t + "000";
    VanyxDeviceCacheService::sharedInstance().updateDpsFromCloud(devId, dps, times);
  }
}

void VanyxDeviceService::reportLocationWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  const double lat = VanyxSmartSDK::sharedInstance().latitude();
  const double lon = VanyxSmartSDK::sharedInstance().longitude();
  auto device = cachedDevice(devId);
  // Every call completes once: nothing to report is a success, an unknown device a failure.
  if (!device) {
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
    return;
  }
  auto rounded = [](double v) { return fmt::format("{:.3f}", v); };
  if (lat == 0 || lon == 0 ||
      (rounded(lat) == rounded(vanyxsdk_toDouble(Value(device->latitude()))) &&
       rounded(lon) == rounded(vanyxsdk_toDouble(Value(device->longitude()))))) {
    if (success) success();
    return;
  }
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      "s.m.gw.location.update",
      Value{{"lat", vanyxsdk_toString(Value(lat))}, {"lon", vanyxsdk_toString(Value(lon))}, {"gwId", devId}}, "2.0",
      [request, success](const Value&) {
        if (success) success();
      },
      [request, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxDeviceService::requestHighPowerWithPids(const std::vector<std::string>& pids, const std::string& code,
                                                  VanyxSuccessList success, VanyxFailureError failure) {
  if (pids.empty() || code.empty()) {
    if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, ""));
    return;
  }
  struct Join {
    std::mutex mutex;
    Value open = Value::array();
    size_t pending = 0;
  };
  auto join = std::make_shared<Join>();
  join->pending = pids.size();
  auto leave = [join, success, failure] {
    {
      std::lock_guard lock(join->mutex);
      if (--join->pending != 0) return;
    }
    vanyxsdk_dispatch_async_on_main_thread([join, success, failure] {
      Value open;
      {
        std::lock_guard lock(join->mutex);
        open = join->open;
      }
      if (!open.empty()) {
        if (success) success(open);
      } else if (failure) {
        failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "no product with the ability"));
      }
    });
  };
  for (const auto& pid : pids) {
    auto request = std::make_shared<VanyxSmartRequest>();
    request->requestWithApiName(
        "m.wenra.app.product.ability", Value{{"pid", pid}, {"abilityCode", code}}, "1.0",
        [request, join, pid, leave](const Value& result) {
          if (result.is_object() && !result.empty() && vanyxsdk_toBool(result.value("isOpen", Value()))) {
            std::lock_guard lock(join->mutex);
            join->open.push_back(pid);
          }
          leave();
        },
        [request, leave](const VanyxError&) { leave(); });
  }
}

// --- Plain requests ----------------------------------------------------------------------------------

void VanyxDeviceService::updateDeviceNameToCloud(const std::string& devId, const std::string& name,
                                                 VanyxSuccessHandler success, VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.device.name.update", Value{{"devId", devId}, {"name", name}}, "1.0",
      [devId, name, success](const Value&) {
        if (auto cached = cachedDevice(devId)) cached->setName(name);
        if (success) success();
      },
      std::move(failure));
}

namespace {

// The cache's removal is queued on the cache queue: a success reported before it ran let a caller that reads
// the cache on success still find the removed device. The success still comes on the main queue.
void removeCachedDeviceThen(const std::string& devId, const VanyxSuccessHandler& success) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  cache.removeDeviceWithDevId(devId);
  if (success) cache.afterQueuedWrites([success] { vanyxsdk_dispatch_async_on_main_thread(success); });
}

}  // namespace

void VanyxDeviceService::removeDevice(const std::string& devId, bool resetFactory, VanyxSuccessHandler success,
                                      VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.device.reset", Value{{"devId", devId}, {"resetFactory", resetFactory}}, "3.0",
      [devId, success](const Value&) { removeCachedDeviceThen(devId, success); },
      std::move(failure));
}

void VanyxDeviceService::resetFactory(const std::string& devId, VanyxSuccessHandler success,
                                      VanyxFailureError failure) {
  removeDevice(devId, true, std::move(success), std::move(failure));
}

void VanyxDeviceService::removeLocalDevice(const std::string& devId, VanyxSuccessHandler success,
                                           VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.app.smart.local.device.remove", Value{{"deviceId", devId}}, "1.0",
      [devId, success](const Value&) { removeCachedDeviceThen(devId, success); },
      std::move(failure));
}

void VanyxDeviceService::correctDevice(const std::string& devId, const Value& type, VanyxSuccessHandler success,
                                       VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.correct.device.get", Value{{"devId", devId}, {"type", type}}, "1.0",
      [success, failure](const Value& result) {
        const Value data = result.is_object() ? result.value("data", Value()) : Value();
        auto record = data.is_array() && !data.empty() ? VanyxSmartDeviceModel::modelWithDictionary(data[0]) : nullptr;
        if (!record) {
          if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
          return;
        }
        Value meta = record->meta().is_object() ? record->meta() : Value::object();
        meta["isCorrected"] = 1;
        record->setMeta(meta);
        VanyxCoreCacheService::sharedInstance().addDeviceModel(record);
        if (success) success();
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxDeviceService::updateDeviceIcon(const std::optional<std::string>& icon, const std::string& devId,
                                          const std::string& name, VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"devId", devId}, {"name", name}};
  if (icon) post["icon"] = iconCloudKey(*icon);
  requestWithApiName("vanyx.m.device.update", post, "1.3.1", std::move(success), std::move(failure));
}

std::string VanyxDeviceService::iconCloudKey(const std::string& icon) {
  std::string path = icon.rfind("http", 0) == 0 ? urlPath(icon) : icon;
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

void VanyxDeviceService::updateDeviceLocalKey(const std::string& gwId, const std::vector<std::string>& nodeIds,
                                              VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"gwId", gwId}};
  if (!nodeIds.empty()) post["nodeIds"] = nodeIds;
  requestWithApiName("vanyx.m.device.key.get", post, "1.0", std::move(success), std::move(failure));
}

void VanyxDeviceService::uploadSign(const std::string& fileName, const std::string& biz, const std::string& type,
                                    VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.storage.upload.sign",
                     Value{{"uploadFileName", fileName}, {"type", type}, {"method", "PUT"}, {"biz", biz}}, "3.0",
                     std::move(success), std::move(failure));
}

void VanyxDeviceService::requestVanyxModelWithPid(
    const std::string& productId, const std::string& version,
    std::function<void(const std::shared_ptr<VanyxSmartVanyxModel>&)> success, VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.product.vanyx.model",
      Value{{"productId", productId}, {"productVersion", version.empty() ? std::string(kDefaultProductVersion) : version}},
      "1.0",
      [success](const Value& result) {
        if (success) success(VanyxSmartVanyxModel::modelWithJSON(result));
      },
      std::move(failure));
}

void VanyxDeviceService::requestHighPowerWithDevIds(
    const std::vector<std::string>& devIds, const std::string& code,
    std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceAdvancedAbility>>&)> success,
    VanyxFailureError failure) {
  if (devIds.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[qel] query no devIds");
    // Every call completes once: an empty list is refused rather than left unanswered.
    if (failure) failure(vanyxGeneralLocalizedError(1501, "invalid_param"));
    return;
  }
  Value ids = Value::array();
  for (const auto& id : devIds) ids.push_back(id);
  requestWithApiName(
      "vanyx.m.device.high.power.list", Value{{"devIds", vanyxsdk_JSONString(ids).value_or("[]")}, {"code", code}},
      "1.0",
      [success](const Value& result) {
        std::vector<std::shared_ptr<VanyxSmartDeviceAdvancedAbility>> abilities;
        if (result.is_array()) {
          for (const auto& item : result) {
            if (auto a = VanyxSmartDeviceAdvancedAbility::modelWithJSON(item)) abilities.push_back(a);
          }
        }
        if (success) success(abilities);
      },
      std::move(failure));
}

}  // namespace vanyx
