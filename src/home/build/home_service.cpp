// The staged build of a home: stage 1 (home, rooms, groups, devices, products, shares, meshes, order),
// the local device list, stage 2 (relations and extension properties), sequential and parallel.
#include "home/build/home_service.h"

#include <algorithm>
#include <map>
#include <set>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "account/smart_user.h"
#include "foundation/dispatch_group.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "home/api/device_model_home.h"
#include "home/api/smart_home.h"
#include "home/build/device_kit_config.h"
#include "home/build/device_model_patch.h"
#include "home/cache/group_record.h"
#include "home/cache/home_cache_service.h"
#include "home/cache/share_cache.h"

namespace vanyx {

namespace {

// Each name serves twice: it goes out with the request and is compared with the answer's apiName
// when results are applied. A renamed constant therefore moves both sides together, while a
// literal written in only one place would leave its answer unapplied.
constexpr const char* kLocationApi = "m.wenra.location.get";
constexpr const char* kGroupListApi = "m.wenra.my.group.device.group.list";
constexpr const char* kDeviceListApi = "m.wenra.my.group.device.list";
constexpr const char* kRuleDeviceApi = "vanyx.m.my.rule.device.list";
constexpr const char* kProductInfoApi = "m.wenra.device.ref.info.my.list";
constexpr const char* kSharedDeviceApi = "vanyx.m.my.shared.device.list";
constexpr const char* kSharedGroupApi = "vanyx.m.my.shared.device.group.list";
constexpr const char* kMeshListApi = "m.wenra.my.group.mesh.list";
constexpr const char* kSortListApi = "m.wenra.my.group.device.sort.list";
constexpr const char* kRelationApi = "m.wenra.my.group.device.relation.list";
constexpr const char* kDeviceExtApi = "m.wenra.device.ext.prop.list";
constexpr const char* kProductExtApi = "m.wenra.product.ext.prop.list";
constexpr const char* kLocalDeviceApi = "m.wenra.app.smart.local.device.list";
constexpr const char* kMeshRelationApi = "vanyx.m.mesh.relation.list";

Value gidData(int64_t homeId) { return Value{{"gid", homeId}}; }

// Products of `products` by "id".
const Value* findById(const Value& list, const Value& id) {
  // The result points into `list`, so it is usable only while that list lives unchanged; a caller
  // that defers its work has to copy the item. The first match wins, and ids are compared as they
  // stand, with no conversion between number and text.
  if (!list.is_array()) return nullptr;
  for (const auto& item : list) {
    if (item.is_object() && item.contains("id") && item["id"] == id) return &item;
  }
  return nullptr;
}

// Items the model cannot be made from are left out, so the result may be shorter than the array:
// three entries with one unreadable give two models. Anything but an array gives an empty list.
template <class Model, class List>
List mapList(const Value& array) {
  List list;
  if (!array.is_array()) return list;
  for (const auto& item : array) {
    if (auto m = Model::modelWithJSON(item)) list.push_back(m);
  }
  return list;
}

}  // namespace

VanyxHomeServiceHooks& VanyxHomeService::hooks() {
  // One set of hooks serves all instances of the service. Each hook may be unset, which is why the
  // callers below test it before calling.
  static NeverDestroyed<VanyxHomeServiceHooks> instance;
  return *instance;
}

const std::vector<std::string>& VanyxHomeService::_stage1ApiListOrder() {
  // The order carries dependencies. Devices and rule devices must be in the bundle before the
  // product list turns them into records, shared devices need the products, and the shared group
  // step needs the product ids of the home's own groups as well as the products.
  static const std::vector<std::string> order = {kLocationApi,     kGroupListApi,   kDeviceListApi,
                                                 kRuleDeviceApi,   kProductInfoApi, kSharedDeviceApi,
                                                 kSharedGroupApi,  kMeshListApi,    kSortListApi};
  return order;
}

bool VanyxHomeService::isKernelService(std::string_view apiName) {
  // Only a failure of one of these five makes stage 1 report an error. A failed answer from
  // another request, such as the mesh list, is skipped and the stage still ends in success.
  return apiName == kLocationApi || apiName == kGroupListApi || apiName == kDeviceListApi ||
         apiName == kProductInfoApi || apiName == kSortListApi;
}

Value VanyxHomeService::deviceDictsMergeRuleDevicesToDevices(const Value& bundle) {
  return VanyxHomeCacheService::deviceDictsMergeRuleDevicesToDevices(bundle);
}

bool VanyxHomeService::isHasBLEDevice(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& devices) {
  // Null entries are passed over, and an empty list answers false.
  return std::any_of(devices.begin(), devices.end(),
                     [](const auto& m) { return m && vanyxsdk_isAssociateWithBluetooth(*m); });
}

// ---- shared rules ----

void VanyxHomeService::applyProductExtension(VanyxSmartDeviceModel& model, const Value& extension) {
  // An extension that is not an object leaves the model untouched. With an object, the fields
  // differ: a missing bizAttribute is written as 0 and missing configMetas are cleared, but a
  // missing standardConfig keeps the present schema.
  if (!extension.is_object()) return;
  model.setBizAttribute(static_cast<uint64_t>(vanyxsdk_toInt(extension.value("bizAttribute", Value(0)))));
  if (extension.contains("configMetas") && extension["configMetas"].is_object()) {
    model.setConfigMetas(extension["configMetas"]);
  } else {
    model.setConfigMetas(Value());
  }
  auto config = extension.find("standardConfig");
  if (config == extension.end() || !config->is_object()) return;
  auto current = model.standSchemaModel();
  // The schema is built on a copy and set on the model at the end. Code still holding the former
  // pointer sees no half-filled lists, and fields of the schema that are not set here keep their
  // values.
  auto schema = current ? std::make_shared<VanyxSmartStandSchemaModel>(*current) : std::make_shared<VanyxSmartStandSchemaModel>();
  VanyxSmartStatusSchemaModelList status;
  // A list missing from standardConfig counts as empty and replaces the current one; the same
  // holds for the functions below and for the category, which becomes empty text.
  for (const auto& item : config->value("statusSchemaList", Value::array())) {
    if (auto m = VanyxSmartStatusSchemaModel::modelWithJSON(item)) status.push_back(m);
  }
  VanyxSmartFunctionSchemaModelList functions;
  for (const auto& item : config->value("functionSchemaList", Value::array())) {
    if (auto m = VanyxSmartFunctionSchemaModel::modelWithJSON(item)) functions.push_back(m);
  }
  schema->setStatusSchemaList(std::move(status));
  schema->setFunctionSchemaList(std::move(functions));
  schema->setCategory(vanyxsdk_toString(config->value("category", Value(""))));
  model.setStandSchemaModel(std::move(schema));
}

void VanyxHomeService::applySubDeviceCarryOver(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& records,
                                               const VanyxSubDeviceCarryOver& pairing) {
  // Carries locally known state from the cached records into freshly built ones of the same devId.
  // It has to run before the new records are put in the cache, because afterwards the lookup would
  // no longer find the earlier state.
  auto& core = VanyxCoreCacheService::sharedInstance();
  for (const auto& record : records) {
    if (!record) continue;
    const uint64_t type = record->deviceType();
    // Type 12 counts as mesh under either pairing, type 6 only when sigMeshOnly is off, and type 5
    // is the Zigbee case. With sigMeshOnly on, a type 6 record is left exactly as it was built.
    const bool mesh = pairing.sigMeshOnly ? type == 12 : (type == 6 || type == 12);
    const bool zigbee = type == 5;
    if (!mesh && !zigbee) continue;
    auto cached = core.getDeviceInfoWithDevId(record->devId());
    // With nothing cached, or with the very same object cached, there is no earlier state to copy.
    if (!cached || cached == record) continue;
    if (mesh) record->setIsMeshBleOnline(cached->storedIsMeshBleOnline());  // the flag, not the login-bound answer
    if (zigbee) record->setIsLocalOnline(cached->isLocalOnline());
    // The parent comes from the cache, not from `records`, so its cloud state is the one known
    // before this batch is stored. It is null when the record names no parent or the parent is not
    // cached.
    auto parent = record->parentId().empty() ? nullptr : core.getDeviceInfoWithDevId(record->parentId());
    const VanyxSubDeviceDpRule rule = mesh ? pairing.mesh : pairing.zigbee;
    bool keepCachedDps = false;
    // The two rules treat a missing parent in opposite ways. ParentOffline keeps the cached data
    // points only for a known parent that is cloud-offline, so without a parent the new ones stay.
    if (rule == VanyxSubDeviceDpRule::ParentOffline) {
      keepCachedDps = parent && !parent->isCloudOnline();
    } else {
      // Here a missing parent keeps the cached data points. With a cloud-offline parent they are
      // kept only if the record answers that it is online over mesh, which is why the mesh flag is
      // copied before this test.
      keepCachedDps = !parent || (!parent->isCloudOnline() && record->isMeshBleOnline());
    }
    if (keepCachedDps) record->setDps(cached->dps());
  }
}

// ---- stage 1 ----

void VanyxHomeService::requestStage1WithHomeID(int64_t homeId, std::string productInfoApiVersion, StageSuccess success,
                                               VanyxFailureError failure) {
  auto home = VanyxHomeCacheService::sharedInstance().getHomeInfoWithHomeId(homeId);
  // A home not yet in the cache counts as role 0, so rule devices are asked for only when a cached
  // home has a negative role: -1 adds the request, 0 does not.
  const int64_t role = home ? home->role() : 0;
  addApiRequest(kLocationApi, gidData(homeId), "3.4");
  addApiRequest(kGroupListApi, gidData(homeId), "4.3");
  addApiRequest(kDeviceListApi, gidData(homeId), "2.2");
  if (role < 0) addApiRequest(kRuleDeviceApi, Value::object(), "1.0");
  addApiRequest(kProductInfoApi, Value{{"gid", homeId}, {"zigbeeGroup", true}}, productInfoApiVersion);
  addApiRequest(kSharedDeviceApi, Value::object(), "3.2");
  addApiRequest(kSharedGroupApi, Value::object(), "3.0");
  addApiRequest(kMeshListApi, gidData(homeId), "3.1");
  addApiRequest(kSortListApi, gidData(homeId), "2.1");
  // The calls above only collect requests; this one sends them as a single batch, with one success
  // or failure for the whole batch. The result of each single request is judged later, in
  // processStage1ServerData.
  sendRequest(gidData(homeId), std::move(success), std::move(failure));
}

void VanyxHomeService::processStage1ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId,
                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  // The answers are applied on a background thread, and exactly one of the two callbacks then runs
  // on the main thread. The lambda owns the items and callbacks, so the caller need not keep them.
  vanyxsdk_dispatch_async_on_default_global_thread([items = std::move(items), homeId, success = std::move(success),
                                                    failure = std::move(failure)] {
    auto& cache = VanyxHomeCacheService::sharedInstance();
    auto& core = VanyxCoreCacheService::sharedInstance();
    // Applied in table order whatever order the cloud answered in; names outside the table come last.
    std::map<std::string, VanyxApiMergeModel> index;
    for (const auto& item : items) {
      // Results without a name are dropped, and if a name comes twice the later one replaces the
      // earlier.
      if (!item.apiName.empty()) index[item.apiName] = item;
    }
    std::vector<VanyxApiMergeModel> ordered;
    for (const auto& name : _stage1ApiListOrder()) {
      if (auto it = index.find(name); it != index.end()) {
        ordered.push_back(std::move(it->second));
        index.erase(it);
      }
    }
    for (auto& [name, item] : index) ordered.push_back(std::move(item));

    // Gathers the product ids used by the home's own groups and by shared groups, without empties
    // or repeats. The shared group step uses them to pick the group products out of the full
    // product list.
    std::vector<std::string> productIds;
    auto addProductId = [&](const std::string& id) {
      if (!id.empty() && std::find(productIds.begin(), productIds.end(), id) == productIds.end()) productIds.push_back(id);
    };
    Value sharedProducts = Value::array();
    Value bundle = Value::object();
    std::optional<VanyxError> firstError;
    for (const auto& item : ordered) {
      const std::string& name = item.apiName;
      if (!item.success) {
        // Only the first kernel failure in table order is kept: if the device list and the sort
        // list both fail, the device list's error is reported. The loop goes on regardless, so the
        // other answers still reach the cache even when the stage ends in failure.
        if (isKernelService(name) && !firstError) {
          firstError = item.error.value_or(VanyxError(std::string(kVanyxErrorDomain), 1501, name + " failed"));
        }
        continue;
      }
      if (name == kLocationApi) {
        cache.updateHomeInfo(VanyxSmartHomeModel::modelWithJSON(item.result));
        // The room list is replaced only when the answer has a "rooms" key. Without the key the
        // cached rooms stay, while an empty array is passed on as an empty list.
        if (item.result.is_object() && item.result.contains("rooms")) {
          cache.updateRoomList(mapList<VanyxSmartRoomModel, std::vector<VanyxRoomModelPtr>>(item.result["rooms"]), homeId);
        }
      } else if (name == kGroupListApi) {
        auto groups = vanyxsdk_groupModelsFromJson(item.result);
        // The ids have to be read before the next statement moves the groups away.
        for (const auto& g : groups) addProductId(g->productId());
        cache.updateGroupList(std::move(groups), homeId);
      } else if (name == kDeviceListApi) {
        // Nothing is cached yet: records can be built only with the products, so the raw devices
        // wait in the bundle. If the product answer fails, the home's device list is not updated
        // in this pass.
        if (!item.result.is_null()) bundle["devices"] = item.result;
      } else if (name == kRuleDeviceApi) {
        bundle["ruleDevices"] = item.result;
      } else if (name == kProductInfoApi) {
        bundle["products"] = item.result;
        Value devices = deviceDictsMergeRuleDevicesToDevices(bundle);
        // Kept outside the branch because shared devices and shared groups look up their products
        // in the same list. It stays an empty array if the product answer failed.
        sharedProducts = item.result.is_array() ? item.result : Value::array();
        auto records = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(devices, sharedProducts, 0, true);
        // Comes between building and storing, since the earlier online flags and data points must
        // be read from the cache before updateDeviceList puts the new records there.
        applySubDeviceCarryOver(records, VanyxSubDeviceCarryOver::stage1());
        cache.updateDeviceList(std::move(records), homeId);
      } else if (name == kSortListApi) {
        cache.updateDeviceOrGroupOrder(item.result, homeId);
      } else if (name == kSharedDeviceApi) {
        auto records = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(item.result, sharedProducts, 0, false);
        VanyxCoreCacheShare::updateSharedDeviceList(core, std::move(records));
      } else if (name == kSharedGroupApi) {
        auto groups = vanyxsdk_groupModelsFromJson(item.result);
        for (const auto& g : groups) addProductId(g->productId());
        VanyxCoreCacheShare::updateSharedGroupList(core, std::move(groups));
        // Selects the products that groups need. With own groups on p1, a shared group on p2 and
        // products p1, p2 and p3, the list becomes p1 and p2. This is done here because the shared
        // groups are the last step that adds product ids. An empty selection leaves the stored
        // group products alone.
        Value collected = Value::array();
        for (const auto& product : sharedProducts) {
          if (!product.is_object()) continue;
          const std::string id = vanyxsdk_toString(product.value("id", Value("")));
          if (std::find(productIds.begin(), productIds.end(), id) != productIds.end()) collected.push_back(product);
        }
        if (!collected.empty()) core.updateGroupProductList(std::move(collected));
      } else if (name == kMeshListApi && item.result.is_object()) {
        // Each key holds an array of which only the first mesh is used; a missing key, a non-array
        // or an empty array skips that kind. The home id and the mesh type are set here from the
        // request and this table, not read from the answer.
        const std::pair<const char*, int64_t> kinds[] = {{"mesh", 1}, {"sigmesh", 2}, {"beaconMesh", 3}};
        for (const auto& [key, type] : kinds) {
          auto it = item.result.find(key);
          if (it == item.result.end() || !it->is_array() || it->empty()) continue;
          auto mesh = VanyxSmartBleMeshModel::modelWithJSON((*it)[0]);
          if (!mesh) continue;
          mesh->setHomeId(homeId);
          mesh->setMeshType(type);
          core.updateMeshModel(mesh);
          // Only meshes of type 1 have their relations fetched. The call goes through the cache's
          // home service because this lambda does not capture the current one.
          if (type == 1) cache.homeService()->requestMeshRelationWith(mesh->meshId(), homeId);
        }
      }
    }
    // Decided only after all the answers have been applied, so that a failure does not hold back
    // what did arrive.
    if (firstError) {
      vanyxsdk_dispatch_async_on_main_thread([failure, error = *firstError] {
        if (failure) failure(error);
      });
    } else {
      vanyxsdk_dispatch_async_on_main_thread([success] {
        if (success) success();
      });
    }
  });
}

void VanyxHomeService::_processStage1ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  // Wraps the plain processing with its side effects. On success the home's topic is subscribed
  // before the caller hears of it, and the local cache is saved after the caller's callback
  // returns. On failure the caller is told first, then the notification is posted.
  processStage1ServerData(
      std::move(items), homeId,
      [homeId, success] {
        auto& cache = VanyxHomeCacheService::sharedInstance();
        cache.subscribeTopicWithHomeId(homeId);
        if (success) success();
        cache.updateLocalCache();
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error);
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayListRefreshedFailed);
      });
}

void VanyxHomeService::startStage1WithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  startStage1WithHomeID(homeId, std::string(kDefaultProductInfoVersion), std::move(success), std::move(failure));
}

void VanyxHomeService::startStage1WithHomeID(int64_t homeId, std::string productInfoApiVersion,
                                             VanyxSuccessHandler success, VanyxFailureError failure) {
  // The success callback holds this reference, so the service outlives its caller until the
  // answers have been handed on.
  auto self = shared_from_this();
  requestStage1WithHomeID(
      homeId, std::move(productInfoApiVersion),
      [self, homeId, success, failure](const std::vector<VanyxApiMergeModel>& items) {
        self->_processStage1ServerData(items, homeId, success, failure);
      },
      [failure](const VanyxError& error) {
        // Reached when the batch request itself fails; a kernel failure inside an answered batch
        // is reported by _processStage1ServerData instead. Either way the caller gets one failure
        // and one notification is posted.
        if (failure) failure(error);
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayListRefreshedFailed);
      });
}

// ---- stage 2 ----

void VanyxHomeService::requestStage2WithHomeID(int64_t homeId, StageSuccess success, VanyxFailureError failure) {
  // Its own merge service, so that it never shares a pending batch with stage 1.
  auto merge = std::make_shared<VanyxApiMergeService>();
  merge->addApiRequest(kRelationApi, gidData(homeId), "3.2");
  merge->addApiRequest(kDeviceExtApi, gidData(homeId), "1.2");
  merge->addApiRequest(kProductExtApi, gidData(homeId), "1.1");
  Value query = gidData(homeId);
  const std::string uid = VanyxSmartUser::sharedInstance().uid();
  // The uid is sent only when there is one; otherwise the key is left out rather than sent as
  // empty text.
  if (!uid.empty()) query["uid"] = uid;
  // Both callbacks capture `merge` without using it. It is a local pointer, and the captures keep
  // the merge service alive until its answer comes.
  merge->sendRequest(
      query,
      [merge, success](const std::vector<VanyxApiMergeModel>& items) {
        if (success) success(items);
      },
      [merge, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxHomeService::processStage2ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId,
                                               VanyxSuccessHandler success, VanyxFailureError /*failure*/) {
  // Failed items are skipped and the stage still ends in success; the failure callback is never
  // called, hence its unnamed parameter. The items are applied in the order they arrive, as no
  // table sorts them here.
  vanyxsdk_dispatch_async_on_default_global_thread([items = std::move(items), homeId, success = std::move(success)] {
    auto& cache = VanyxHomeCacheService::sharedInstance();
    auto& core = VanyxCoreCacheService::sharedInstance();
    for (const auto& item : items) {
      if (!item.success) continue;
      if (item.apiName == kRelationApi) {
        cache.updateRelations(item.result, homeId);
      } else if (item.apiName == kProductExtApi && item.result.is_array()) {
        std::vector<VanyxDeviceModelPtr> devices;
        // The device list is read on the cache's queue, so it cannot be caught in the middle of a
        // queued write. Shared devices are then added, so that they receive product extensions
        // too.
        cache.syncOnQueue([&] { devices = core.getDeviceListWithHomeId(homeId); });
        auto shared = VanyxSmartHome::homeWithHomeId(homeId)->sharedDeviceList();
        devices.insert(devices.end(), shared.begin(), shared.end());
        for (const auto& device : devices) {
          // `ext` points into the answer, which may be gone when the queued block runs. The block
          // therefore captures a copy of the extension and its own reference to the device.
          if (const Value* ext = findById(item.result, Value(device->productId()))) {
            // Written on the shared queue, like every other change of a cached record.
            cache.serialQueue()->async([device, ext = *ext] { applyProductExtension(*device, ext); });
          }
        }
        // Group products are changed on copies, and only those with a matching extension are
        // handed back. A null never overwrites: an extension with bizAttribute 4 and configMetas
        // null sets the first to 4 and keeps the product's own configMetas.
        Value made = Value::array();
        for (const auto& [key, product] : cache.getGroupProductData()) {
          if (!product.is_object() || !product.contains("id") || !product["id"].is_string()) continue;
          const Value* ext = findById(item.result, product["id"]);
          if (!ext) continue;
          Value merged = product;
          for (const char* k : {"bizAttribute", "configMetas"}) {
            if (ext->contains(k) && !(*ext)[k].is_null()) merged[k] = (*ext)[k];
          }
          auto config = ext->find("standardConfig");
          if (config != ext->end() && config->is_object()) {
            // The schema starts from an empty object, so "sSchema" is replaced as a whole, not
            // merged: a list that is absent or null in standardConfig is absent afterwards as
            // well. Without a standardConfig object the former "sSchema" stays.
            Value schema = Value::object();
            for (const char* k : {"functionSchemaList", "statusSchemaList"}) {
              if (config->contains(k) && !(*config)[k].is_null()) schema[k] = (*config)[k];
            }
            merged["sSchema"] = std::move(schema);
          }
          made.push_back(std::move(merged));
        }
        if (!made.empty()) core.updateGroupProductList(std::move(made));
      } else if (item.apiName == kDeviceExtApi) {
        auto records = mapList<VanyxSmartDeviceOTAModel, std::vector<VanyxOtaModelPtr>>(item.result);
        // The notification is posted from the update's completion callback, and on the main
        // thread, so that observers are not told before the cache reports back.
        cache.updateHomeDeviceOTARelationWithHomeId(homeId, std::move(records), [](const std::vector<VanyxOtaModelPtr>&) {
          vanyxsdk_dispatch_async_on_main_thread([] { NotificationCenter::defaultCenter().post(kVanyxNotificationDeviceExtPropDidUpdate); });
        });
      }
    }
    vanyxsdk_dispatch_async_on_main_thread([success] {
      if (success) success();
    });
  });
}

void VanyxHomeService::_processStage2ServerData(std::vector<VanyxApiMergeModel> items, int64_t homeId,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  // The caller's success runs first; saving the cache, the Bluetooth check and the model fetches
  // follow it. They work on the cache as stage 2 left it, not on the items of the answer.
  processStage2ServerData(
      std::move(items), homeId,
      [homeId, success] {
        if (success) success();
        auto& cache = VanyxHomeCacheService::sharedInstance();
        cache.updateLocalCache();
        auto& core = VanyxCoreCacheService::sharedInstance();
        std::vector<VanyxDeviceModelPtr> devices;
        std::vector<VanyxDeviceModelPtr> shared;
        // Both lists are read in one block on the queue, so that no queued write falls between
        // them.
        cache.syncOnQueue([&] {
          devices = core.getDeviceListWithHomeId(homeId);
          shared = VanyxCoreCacheShare::getSharedDeviceList(core);
        });
        devices.insert(devices.end(), shared.begin(), shared.end());
        // The permission is requested only if the home's or the shared devices include a Bluetooth
        // one, so a user without such devices is not asked from here. The check notification is
        // posted from the request's callback.
        if (isHasBLEDevice(devices)) {
          VanyxDeviceKitConfig::sharedInstance().requestBLEPermissionWithSource(
              "VanyxHomeService",
              [] { VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationCheckBLEDevice); }, nullptr);
        }
        // Limits the fetch to one per product and version: two devices with product p1 and version
        // 1.0 share the key "p1_1.0" and cause one call. A device that already has its model does
        // not mark the key, so another of the same kind without a model still triggers the fetch.
        std::set<std::string> handled;
        for (const auto& device : devices) {
          const std::string key = device->productId() + "_" + device->productVer();
          if (handled.count(key) || !device->isSupportVanyxModelDevice() || device->vanyxModel()) continue;
          if (hooks().fetchVanyxModel) hooks().fetchVanyxModel(device->productId(), device->productVer());
          handled.insert(key);
        }
      },
      failure);
}

void VanyxHomeService::startStage2WithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  // Started alone, stage 2 passes a failed request on to the caller's failure. The whole builds
  // below turn the same failure into success.
  auto self = shared_from_this();
  requestStage2WithHomeID(
      homeId,
      [self, homeId, success, failure](const std::vector<VanyxApiMergeModel>& items) {
        self->_processStage2ServerData(items, homeId, success, failure);
      },
      failure);
}

// ---- whole builds ----

void VanyxHomeService::getHomeDataWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  _loadHomeDataWithHomeId(homeId, std::string(kDefaultProductInfoVersion), std::move(success), std::move(failure));
}

void VanyxHomeService::_loadHomeDataWithHomeId(int64_t homeId, std::string productInfoApiVersion,
                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  auto self = shared_from_this();
  // The sequential build: stage 2 is requested only from the success of stage 1, so its relations
  // and extensions meet devices already handed to the cache. A stage 1 failure goes to the caller
  // and stage 2 is never sent.
  startStage1WithHomeID(
      homeId, std::move(productInfoApiVersion),
      [self, homeId, success] {
        // Stage 1 is applied: a failed stage-2 request still ends in success, as in the parallel build.
        self->startStage2WithHomeID(homeId, success, [success](const VanyxError&) {
          if (success) success();
        });
      },
      failure);
}

void VanyxHomeService::startAllWithHomeID(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  // Holds the raw answers until all the requests are done, since parallel answers may come in any
  // order while stage 1 must be applied before stage 2. Local devices have no slot because their
  // loader writes to the cache by itself.
  struct Slots {
    std::vector<VanyxApiMergeModel> stage1;
    std::optional<VanyxError> stage1Error;
    std::vector<VanyxApiMergeModel> stage2;
    std::optional<VanyxError> stage2Error;
  };
  auto slots = std::make_shared<Slots>();
  DispatchGroup group;
  auto self = shared_from_this();
  // One enter for each of the three requests below. Each success and failure path must leave
  // exactly once: a path without it would keep the final block from ever running.
  group.enter();
  group.enter();
  group.enter();
  requestStage1WithHomeID(
      homeId, std::string(kDefaultProductInfoVersion),
      [slots, group, homeId](const std::vector<VanyxApiMergeModel>& items) mutable {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "DeviceKit request stage 1 success {}", homeId);
        slots->stage1 = items;
        group.leave();
      },
      [slots, group, homeId, failure](const VanyxError& error) mutable {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "DeviceKit request stage 1 error {}", homeId);
        slots->stage1Error = error;
        // The caller hears of a stage 1 failure at once, without waiting for the other two
        // requests. The final block relies on this and returns silently when stage1Error is set.
        if (failure) failure(error);
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayListRefreshedFailed);
        group.leave();
      });
  loadLocalDevicesWithHomeId(
      homeId,
      [group, homeId]() mutable {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "DeviceKit request local success {}", homeId);
        group.leave();
      },
      [group, homeId](const VanyxError&) mutable {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "DeviceKit request local error {}", homeId);
        // A failed local request counts as finished and is only logged, so the build goes on
        // without new local devices.
        group.leave();
      });
  requestStage2WithHomeID(
      homeId,
      [slots, group, homeId](const std::vector<VanyxApiMergeModel>& items) mutable {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "DeviceKit request stage 2 success {}", homeId);
        slots->stage2 = items;
        group.leave();
      },
      [slots, group, homeId](const VanyxError& error) mutable {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "DeviceKit request stage 2 error {}", homeId);
        slots->stage2Error = error;
        group.leave();
      });
  // Runs on the main queue once all three requests have left the group, and applies the stored
  // answers in order. A failed stage 2 request still gives success after stage 1 is applied. If a
  // kernel answer of stage 1 failed, `failure` is called and the stage 2 answer is not used.
  group.notify(mainQueue(), [self, slots, homeId, success, failure] {
    VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "DeviceKit request end {}", homeId);
    if (slots->stage1Error) return;
    self->_processStage1ServerData(slots->stage1, homeId,
                                   [self, slots, homeId, success] {
                                     if (slots->stage2Error) {
                                       if (success) success();
                                       return;
                                     }
                                     self->_processStage2ServerData(slots->stage2, homeId, success,
                                                                    [success](const VanyxError&) {
                                                                      if (success) success();
                                                                    });
                                   },
                                   failure);
  });
}

// ---- local devices and mesh relations ----

void VanyxHomeService::loadLocalDevicesWithHomeId(int64_t homeId, VanyxSuccessHandler success, VanyxFailureError failure) {
  requestWithApiName(
      kLocalDeviceApi, Value{{"homeId", homeId}, {"groupType", "homeGroup"}}, "1.1",
      [homeId, success](const Value& result) {
        // A result that is not an object is read as three empty lists, not as an error, so success
        // is still called.
        const Value devices = result.is_object() ? result.value("deviceList", Value::array()) : Value::array();
        const Value products = result.is_object() ? result.value("productList", Value::array()) : Value::array();
        const Value extensions = result.is_object() ? result.value("productExtList", Value::array()) : Value::array();
        auto records = VanyxSmartDeviceModelPatch::buildDeviceModelWithDeviceMapList(
            devices, products, 0, false, [](const Value& device, const Value& product, Value& merged) {
              // Starts from the device's own "meta" and lays the loose fields over it, so a secKey
              // on the device replaces one inside meta. The two fixed flags are written last and
              // win over whatever meta held.
              Value meta = Value::object();
              if (device.contains("meta") && device["meta"].is_object()) meta = device["meta"];
              if (device.contains("secKey")) meta["secKey"] = device["secKey"];
              if (product.contains("schemaId")) meta["schemaId"] = product["schemaId"];
              if (device.contains("hotspotName")) meta["hotspotName"] = device["hotspotName"];
              meta["isSupportDirectlyDevice"] = 1;
              meta["resetFactory"] = false;
              merged["meta"] = std::move(meta);
              // A device that names its own communication keeps it. Otherwise it gets a single
              // mode and itself as node: a device with devId "d1" gets communicationNode "d1", and
              // one without a devId gets empty text.
              if (!device.contains("communication")) {
                merged["communication"] = {
                    {"communicationModes", Value::array({Value{{"type", 0}, {"pv", 5}}})},
                    {"communicationNode", device.contains("devId") ? device["devId"] : Value("")}};
              }
            });
        for (const auto& record : records) {
          // Written directly, not through the cache's queue as in stage 2, because these records
          // are not handed to the cache until the update below.
          if (const Value* ext = findById(extensions, Value(record->productId()))) applyProductExtension(*record, *ext);
        }
        VanyxHomeCacheService::sharedInstance().updateLocalDeviceList(std::move(records), homeId);
        if (success) success();
      },
      failure);
}

void VanyxHomeService::requestMeshRelationWith(const std::string& meshId, int64_t homeId) {
  // The answer goes to the hook together with the home id, and nothing is stored here. Without the
  // hook the answer is dropped, and a failed request goes unreported because no failure callback
  // is given.
  requestWithApiName(kMeshRelationApi, Value{{"meshId", meshId}}, "1.0",
                     [homeId](const Value& result) {
                       if (hooks().updateMeshOnlineStatus) hooks().updateMeshOnlineStatus(result, homeId);
                     },
                     nullptr);
}

}  // namespace vanyx
