// The product and firmware-module fetch of VanyxDeviceService.
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "cloud_api/api_merge_service.h"
#include "device/device_channels.h"
#include "device/device_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_ota_model.h"
#include "device_model/records/product_model.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

std::vector<std::string> paddedVersions(const std::vector<std::string>& ids, const std::vector<std::string>& versions) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    out.push_back(i < versions.size() ? versions[i] : std::string(VanyxDeviceService::kDefaultProductVersion));
  }
  return out;
}

template <class T>
std::vector<std::vector<T>> chunks(const std::vector<T>& list, size_t size) {
  std::vector<std::vector<T>> out;
  for (size_t i = 0; i < list.size(); i += size) {
    out.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(i),
                     list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), i + size)));
  }
  return out;
}

std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>> otaModels(const Value& result) {
  std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>> out;
  if (!result.is_array()) return out;
  for (const auto& item : result) {
    if (auto m = VanyxSmartDeviceOTAModel::modelWithJSON(item)) out.push_back(m);
  }
  return out;
}

// The first entry of `list` matching `match`, or null.
template <class Match>
const Value* firstMatching(const Value& list, Match match) {
  if (!list.is_array()) return nullptr;
  for (const auto& item : list) {
    if (item.is_object() && match(item)) return &item;
  }
  return nullptr;
}

Value mergedProduct(const Value& product, const Value& extensions, const Value& uiList) {
  Value merged = product;
  const Value id = product.value("id", Value());
  const Value ver = product.value("productVer", Value());
  if (const Value* ext = firstMatching(extensions, [&](const Value& e) { return e.value("id", Value()) == id; })) {
    Value standard = ext->value("standardConfig", Value());
    Value stand = Value::object();
    if (standard.is_object()) {
      if (standard.contains("functionSchemaList")) stand["functionSchemaList"] = standard["functionSchemaList"];
      if (standard.contains("statusSchemaList")) stand["statusSchemaList"] = standard["statusSchemaList"];
    }
    merged["standSchemaModel"] = stand;
    for (const char* key : {"configMetas", "bizAttribute"}) {
      if (ext->contains(key) && !(*ext)[key].is_null()) merged[key] = (*ext)[key];
    }
    if (!standard.is_null()) merged["sSchema"] = standard;
  }
  if (const Value* ui = firstMatching(uiList, [&](const Value& u) {
        return u.value("id", Value()) == id && u.value("productVer", Value()) == ver;
      })) {
    for (const char* key : {"uiInfo", "panelConfig", "i18nTime"}) {
      if (ui->contains(key) && !(*ui)[key].is_null()) merged[key] = (*ui)[key];
    }
  }
  return merged;
}

}  // namespace

std::string VanyxDeviceService::productKey(const std::string& productId, const std::string& productVersion) {
  return productId + "_" + productVersion;
}

void VanyxDeviceService::getProductInfoWithProductIds(const std::vector<std::string>& productIds,
                                                      const std::vector<std::string>& productVersions,
                                                      VanyxSuccessList success, VanyxFailureError failure) {
  getProductInfoAndDeviceOTAModelWithProductIds(productIds, productVersions, {}, std::move(success),
                                                std::move(failure));
}

void VanyxDeviceService::getProductInfoAndDeviceOTAModelWithProductIds(const std::vector<std::string>& productIds,
                                                                       const std::vector<std::string>& productVersions,
                                                                       const std::vector<std::string>& deviceIds,
                                                                       VanyxSuccessList success,
                                                                       VanyxFailureError failure) {
  auto versions = paddedVersions(productIds, productVersions);
  getProductInfoAndDeviceOTAModelFromCloudWithProductIds(
      productIds, versions, deviceIds,
      [productIds, versions, success = std::move(success)](const Value& list) {
        std::map<std::string, Value> byKey;
        if (list.is_array()) {
          for (const auto& product : list) {
            if (!product.is_object() || !product.contains("id")) continue;
            byKey[productKey(vanyxsdk_toString(product["id"]), vanyxsdk_toString(product.value("productVer", Value())))] =
                product;
          }
        }
        Value ordered = Value::array();
        for (size_t i = 0; i < productIds.size(); ++i) {
          auto it = byKey.find(productKey(productIds[i], versions[i]));
          if (it != byKey.end()) ordered.push_back(it->second);
        }
        if (success) success(ordered);
      },
      std::move(failure));
}

void VanyxDeviceService::getProductInfoAndDeviceOTAModelFromCloudWithProductIds(
    const std::vector<std::string>& productIds, const std::vector<std::string>& productVersions,
    const std::vector<std::string>& deviceIds, VanyxSuccessList success, VanyxFailureError failure) {
  auto versions = paddedVersions(productIds, productVersions);
  p_getDeviceOTAModelWithDevIds(deviceIds, [productIds, versions, success = std::move(success),
                                            failure = std::move(failure)]() mutable {
    struct Collect {
      std::mutex mutex;
      Value products = Value::array();
      std::optional<VanyxError> lastError;
      size_t pending = 0;
      bool completed = false;
    };
    auto idChunks = chunks(productIds, kChunkSize);
    auto verChunks = chunks(versions, kChunkSize);
    if (idChunks.empty()) {
      if (success) success(Value::array());
      return;
    }
    auto state = std::make_shared<Collect>();
    state->pending = idChunks.size();
    auto finish = [state, success, failure]() {
      vanyxsdk_dispatch_async_on_main_thread([state, success, failure] {
        Value products;
        std::optional<VanyxError> error;
        {
          std::lock_guard lock(state->mutex);
          if (state->completed) return;
          state->completed = true;
          products = state->products;
          error = state->lastError;
        }
        if (products.empty() && error) {
          if (failure) failure(*error);
        } else if (success) {
          success(products);
        }
      });
    };
    for (size_t i = 0; i < idChunks.size(); ++i) {
      auto service = std::make_shared<VanyxDeviceService>();
      service->getProductInfoFromCloudWithProductIds(
          idChunks[i], verChunks[i],
          [state, finish, service](const Value& list) {
            bool last;
            {
              std::lock_guard lock(state->mutex);
              if (list.is_array()) {
                for (const auto& p : list) state->products.push_back(p);
              }
              last = --state->pending == 0;
            }
            if (last) finish();
          },
          [state, finish, service](const VanyxError& error) {
            bool last;
            {
              std::lock_guard lock(state->mutex);
              state->lastError = error;
              last = --state->pending == 0;
            }
            if (last) finish();
          });
    }
  });
}

void VanyxDeviceService::getProductInfoFromCloudWithProductIds(const std::vector<std::string>& productIds,
                                                               const std::vector<std::string>& productVersions,
                                                               VanyxSuccessList success, VanyxFailureError failure) {
  auto versions = paddedVersions(productIds, productVersions);
  Value request = Value::array();
  std::set<std::string> seen;
  for (size_t i = 0; i < productIds.size(); ++i) {
    if (productIds[i].empty() || versions[i].empty()) continue;
    if (!seen.insert(productKey(productIds[i], versions[i])).second) continue;
    request.push_back(Value{{"pid", productIds[i]}, {"ver", versions[i]}});
  }
  const std::string j = vanyxsdk_JSONString(request).value_or("");
  Value pids = Value::array();
  for (const auto& id : productIds) pids.push_back(id);

  auto merge = std::make_shared<VanyxApiMergeService>();
  merge->addApiRequest("vanyx.m.device.ref.info.list", Value{{"productIds", j}, {"zigbeeGroup", true}}, "6.1");
  merge->addApiRequest("vanyx.m.product.ext.prop.batch.get", Value{{"pids", pids}}, "1.0");
  merge->addApiRequest("vanyx.m.product.ui.info.batch.get", Value{{"pids", j}}, "1.1");
  merge->sendRequest(
      Value::object(),
      [merge, success = std::move(success)](const std::vector<VanyxApiMergeModel>& answers) {
        vanyxsdk_dispatch_async_on_default_global_thread([answers, success] {
          Value products = Value::array(), extensions = Value::array(), uiList = Value::array();
          for (const auto& a : answers) {
            if (!a.success) continue;
            if (a.apiName == "vanyx.m.device.ref.info.list") products = a.result;
            if (a.apiName == "vanyx.m.product.ext.prop.batch.get") extensions = a.result;
            if (a.apiName == "vanyx.m.product.ui.info.batch.get") uiList = a.result;
          }
          if (uiList.is_array() && !uiList.empty()) {
            if (auto& cacheUI = vanyxDeviceChannels().cacheUIPanels) cacheUI(uiList);
          }
          Value merged = Value::array();
          std::vector<std::shared_ptr<VanyxSmartProductModel>> records;
          if (products.is_array()) {
            for (const auto& p : products) {
              if (!p.is_object()) continue;
              Value m = mergedProduct(p, extensions, uiList);
              if (auto record = VanyxSmartProductModel::modelWithJSON(m)) records.push_back(record);
              merged.push_back(std::move(m));
            }
          }
          if (auto& update = vanyxDeviceChannels().updateProducts) update(records);
          vanyxsdk_dispatch_async_on_main_thread([merged = std::move(merged), success] {
            if (success) success(merged);
          });
        });
      },
      [merge, failure = std::move(failure)](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxDeviceService::p_getDeviceOTAModelWithDevIds(const std::vector<std::string>& devIds,
                                                       std::function<void()> complete) {
  if (devIds.empty()) {
    if (complete) complete();
    return;
  }
  auto idChunks = chunks(devIds, kChunkSize);
  auto pending = std::make_shared<std::atomic<size_t>>(idChunks.size());
  auto leave = [pending, complete = std::move(complete)]() {
    if (--*pending == 0) {
      vanyxsdk_dispatch_async_on_main_thread([complete] {
        if (complete) complete();
      });
    }
  };
  for (const auto& chunk : idChunks) {
    Value ids = Value::array();
    for (const auto& id : chunk) ids.push_back(id);
    auto request = std::make_shared<VanyxSmartRequest>();
    request->requestWithApiName(
        "vanyx.m.device.ext.prop.batch.get", Value{{"devIds", ids}}, "1.1",
        [request, leave](const Value& result) {
          VanyxCoreCacheService::sharedInstance().updateDeviceOtaInfoWithList(otaModels(result));
          leave();
        },
        [request, leave](const VanyxError&) { leave(); });
  }
}

void VanyxDeviceService::getGroupProductInfoWithProductId(const std::string& productId,
                                                          const std::optional<std::string>& productVersion,
                                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  std::string version = productVersion.value_or("");
  if (version.empty()) version = kDefaultProductVersion;
  getProductInfoWithProductIds(
      {productId}, {version},
      [success = std::move(success)](const Value& list) {
        VanyxCoreCacheService::sharedInstance().updateGroupProductList(list);
        if (success) success();
      },
      std::move(failure));
}

}  // namespace vanyx
