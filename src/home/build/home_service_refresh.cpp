// The single-purpose refreshes of a home (details, device list, order, relations, firmware status), the
// sub-devices of a gateway, product information and a device's local configuration.
#include <algorithm>
#include <ctime>

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "home/api/device_model_home.h"
#include "home/build/device_model_patch.h"
#include "home/build/home_service.h"
#include "home/cache/home_cache_service.h"

namespace vanyx {

namespace {

Value refreshGidData(int64_t homeId) { return Value{{"gid", homeId}}; }

const Value* firstWith(const Value& list, const char* key, const Value& id) {
  if (!list.is_array()) return nullptr;
  for (const auto& item : list) {
    if (item.is_object() && item.contains(key) && item[key] == id) return &item;
  }
  return nullptr;
}

// The name of the phone's local time zone ("TZ", else the system's zone name).
std::string localTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? std::string(tz + 1) : std::string(tz);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_zone ? std::string(local.tm_zone) : std::string("UTC");
}

}  // namespace

void VanyxHomeService::getHomeDetailsWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  requestWithApiName(
      "m.wenra.location.get", refreshGidData(homeId), "3.4",
      [homeId, success](const Value& result) {
        auto& cache = VanyxHomeCacheService::sharedInstance();
        cache.addHomeInfo(VanyxSmartHomeModel::modelWithJSON(result));
        if (result.is_object() && result.contains("rooms") && result["rooms"].is_array()) {
          std::vector<VanyxRoomModelPtr> rooms;
          for (const auto& item : result["rooms"]) {
            if (auto room = VanyxSmartRoomModel::modelWithJSON(item)) rooms.push_back(room);
          }
          cache.updateRoomList(std::move(rooms), homeId);
        }
        if (success) success();
      },
      failure);
}

void VanyxHomeService::getHomeDeviceListDetailWithHomeId(int64_t homeId, VanyxSuccessHandler success,
                                                         VanyxFailureError failure) {
  auto self = shared_from_this();
  requestWithApiName(
      "m.wenra.device.ref.info.my.list", Value{{"gid", homeId}, {"zigbeeGroup", true}}, Value::object(), "7.2",
      [self, homeId, success, failure](const Value& products) {
        self->requestWithApiName(
            "m.wenra.my.group.device.list", refreshGidData(homeId), Value::object(), "2.2",
            [homeId, success, products](const Value& devices) {
              auto records = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(devices, products, 1, false);
              applySubDeviceCarryOver(records, VanyxSubDeviceCarryOver::deviceListRefresh());
              VanyxHomeCacheService::sharedInstance().updateDeviceList(std::move(records), homeId);
              if (success) success();
            },
            failure);
      },
      failure);
}

void VanyxHomeService::getGatewaySubDeviceListWithGwId(const std::string& gwId, DeviceListSuccess success,
                                                       VanyxFailureError failure) {
  auto self = shared_from_this();
  requestWithApiName(
      "vanyx.m.device.sub.list", Value{{"meshId", gwId}}, "2.0",
      [self, gwId, success, failure](const Value& subDevices) {
        std::vector<std::string> productIds;
        for (const auto& d : subDevices.is_array() ? subDevices : Value::array()) {
          if (!d.is_object() || !d.contains("productId")) continue;
          std::string id = vanyxsdk_toString(d["productId"]);
          if (std::find(productIds.begin(), productIds.end(), id) == productIds.end()) productIds.push_back(id);
        }
        self->getProductInfoFromCloudWithProductIds(
            productIds,
            [gwId, subDevices, success](const Value& products) {
              auto records = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(
                  subDevices, products, 1, false,
                  [gwId](const Value&, const Value&, Value& merged) { merged["parentId"] = gwId; });
              auto& core = VanyxCoreCacheService::sharedInstance();
              auto gateway = core.getDeviceInfoWithDevId(gwId);
              for (const auto& record : records) {
                record->setHomeId(gateway ? gateway->homeId() : 0);
                if (record->roomId() < 1) {
                  auto cached = core.getDeviceInfoWithDevId(record->devId());
                  record->setRoomId(cached ? cached->roomId() : 0);
                }
              }
              applySubDeviceCarryOver(records, VanyxSubDeviceCarryOver::gatewaySubDevices());
              core.addDeviceModelList(records);
              if (success) success(records);
            },
            failure);
      },
      failure);
}

void VanyxHomeService::getProductInfoFromCloudWithProductIds(std::vector<std::string> productIds,
                                                             VanyxSuccessList success, VanyxFailureError failure) {
  auto merge = std::make_shared<VanyxApiMergeService>();
  const Value ids = productIds;
  merge->addApiRequest("vanyx.m.device.ref.info.list", Value{{"productIds", ids}, {"zigbeeGroup", true}}, "5.4");
  merge->addApiRequest("vanyx.m.product.standard.config.list", Value{{"productIds", ids}}, "1.0");
  merge->addApiRequest("vanyx.m.device.product.ref.list", Value{{"productIds", ids}}, "1.0");
  merge->sendRequest(
      Value::object(),
      [merge, success](const std::vector<VanyxApiMergeModel>& items) {
        vanyxsdk_dispatch_async_on_default_global_thread([items, success] {
          Value lists[3] = {Value::array(), Value::array(), Value::array()};
          for (size_t i = 0; i < items.size() && i < 3; ++i) {
            if (items[i].success && items[i].result.is_array()) lists[i] = items[i].result;
          }
          Value out = Value::array();
          for (const auto& product : lists[0]) {
            if (!product.is_object()) continue;
            Value item = product;
            const Value id = product.value("id", Value());
            if (const Value* config = firstWith(lists[1], "productId", id)) {
              Value schema = Value::object();
              for (const char* k : {"functionSchemaList", "statusSchemaList"}) {
                if (config->contains(k)) schema[k] = (*config)[k];
              }
              item["standSchemaModel"] = std::move(schema);
            }
            if (const Value* relation = firstWith(lists[2], "productId", id)) {
              if (relation->contains("configMetas")) item["configMetas"] = (*relation)["configMetas"];
            }
            out.push_back(std::move(item));
          }
          vanyxsdk_dispatch_async_on_main_thread([out, success] {
            if (success) success(out);
          });
        });
      },
      [merge, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxHomeService::updateDeviceSortWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  requestWithApiName(
      "m.wenra.my.group.device.sort.list", refreshGidData(homeId), "2.1",
      [homeId, success](const Value& result) {
        VanyxHomeCacheService::sharedInstance().updateDeviceOrGroupOrder(result, homeId);
        if (success) success();
      },
      failure);
}

void VanyxHomeService::updateDeviceAndGroupOrder(Value orderList, int64_t homeId, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.my.group.device.sort.list.update", Value{{"gid", homeId}, {"displayContent", orderList.dump()}}, "1.0",
      [homeId, success](const Value& result) {
        if (!success) return;  // without a success block the cache is left alone
        VanyxHomeCacheService::sharedInstance().updateDeviceOrGroupOrder(result, homeId);
        success();
      },
      failure);
}

void VanyxHomeService::updateReleationsWithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  addApiRequest("m.wenra.my.group.device.sort.list", refreshGidData(homeId), "2.1");
  addApiRequest("m.wenra.my.group.device.relation.list", refreshGidData(homeId), "3.2");
  sendRequest(
      refreshGidData(homeId),
      [homeId, success, failure](const std::vector<VanyxApiMergeModel>& items) {
        auto& cache = VanyxHomeCacheService::sharedInstance();
        for (const auto& item : items) {
          if (!item.success) {
            if (failure) failure(item.error.value_or(VanyxError(std::string(kVanyxErrorDomain), 1501, item.apiName)));
            return;
          }
          if (item.apiName == "m.wenra.my.group.device.sort.list") {
            cache.updateDeviceOrGroupOrder(item.result, homeId);
          } else if (item.apiName == "m.wenra.my.group.device.relation.list") {
            cache.updateRelations(item.result, homeId);
          }
        }
        if (success) success();
      },
      failure);
}

void VanyxHomeService::getDeviceOTAStatusWithHomeId(int64_t homeId, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  requestWithApiName(
      "m.wenra.device.ext.prop.list", refreshGidData(homeId), Value::object(), "1.2",
      [homeId, success](const Value& result) {
        std::vector<VanyxOtaModelPtr> records;
        for (const auto& item : result.is_array() ? result : Value::array()) {
          if (auto r = VanyxSmartDeviceOTAModel::modelWithJSON(item)) records.push_back(r);
        }
        VanyxHomeCacheService::sharedInstance().updateHomeDeviceOTARelationWithHomeId(homeId, std::move(records));
        if (success) success();
      },
      failure);
}

void VanyxHomeService::getLocalDeviceConfigWithDevId(const std::string& devId, VanyxSuccessDict success,
                                                     VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.local.device.dynamic.config.get",
      Value{{"devId", devId}, {"timezone", vanyxsdk_timeZone()}, {"timeZoneId", localTimeZoneName()}}, "1.0",
      [devId, success](const Value& result) {
        const Value config = result.is_object() ? result.value("config", Value()) : Value();
        if (auto model = vanyxsdk_deviceModelWithDeviceID(devId)) {
          auto& cache = VanyxHomeCacheService::sharedInstance();
          cache.serialQueue()->async([model, config] {
            Value meta = model->meta().is_object() ? model->meta() : Value::object();
            if (config.is_object()) meta.update(config);
            model->setMeta(std::move(meta));
          });
        } else {
          VANYX_LOGE(kVanyxSmartDeviceKitLogModule, "getLoalDeviceConfig deviceModel is nil");
        }
        if (success) success(config);
      },
      failure);
}

}  // namespace vanyx
