// The device record's transform: completes a record after the mapper has set the properties present in
// the cloud's dictionary, on a new instance or on the shared cached one.
#include "device_model/records/device_model.h"
#include "device_model/records/device_type_derivation.h"
#include "device_model/records/panel_fields.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

using records_detail::entry;

bool isEmptyDictionary(const Value& v) { return !v.is_object() || v.empty(); }

// DPs merged with the DP cache: an empty mapping takes the cached entry; otherwise the cache may correct
// the mapped DPs (an empty answer keeps them).
void mergeCachedDps(VanyxSmartDeviceModel& m) {
  const auto& h = VanyxSmartDeviceModel::hooks();
  if (isEmptyDictionary(m.dps())) {
    auto cached = h.cachedDps ? h.cachedDps(m.devId()) : std::nullopt;
    m.setDps(cached ? records_detail::dictionaryOrNull(cached->dps) : Value());
    m.setDpsTime(cached ? records_detail::dictionaryOrNull(cached->dpsTime) : Value());
    return;
  }
  if (!h.checkUpdateDps) return;
  auto corrected = h.checkUpdateDps(m.devId(), m.dps(), m.dpsTime());
  if (!corrected || (isEmptyDictionary(corrected->dps) && isEmptyDictionary(corrected->dpsTime))) return;
  m.setDps(records_detail::dictionaryOrNull(corrected->dps));
  m.setDpsTime(records_detail::dictionaryOrNull(corrected->dpsTime));
}

// Sets `upgrading` when a module of the raw module dictionary reports an upgrade in progress; never clears it.
void markUpgrading(VanyxSmartDeviceModel& m, const Value& json) {
  const Value* modules = &entry(json, "moduleMap");
  if (isEmptyDictionary(*modules)) modules = model_mapper::valueForKeyPath(json, "otaInfo.otaModuleMap");
  if (!modules || !modules->is_object()) return;
  for (const auto& [name, module] : modules->items()) {
    if (module.is_object() && vanyxsdk_toInt(entry(module, "upgradeStatus")) == 2) {
      m.setUpgrading(true);
      return;
    }
  }
}

double versionNumber(const std::string& text) { return vanyxsdk_toDouble(Value(text)); }

// The main module (the first present of Wi-Fi, NB-IoT, Bluetooth, GPRS, Zigbee, infrared, sub-pieces, mesh;
// never the MCU) supplies the stored online flag, the firmware version and the versions it carries.
void applyMainModule(VanyxSmartDeviceModel& m) {
  auto modules = m.moduleMap();
  if (!modules) return;
  auto take = [&m](const auto& record) {
    m.setIsOnline(record.isOnline());
    m.setVerSw(record.verSw());
  };
  auto takeVersions = [&m, &take](const auto& record) {
    take(record);
    m.setPv(versionNumber(record.pv()));
    m.setBv(versionNumber(record.bv()));
  };
  if (auto r = modules->wifi()) {
    takeVersions(*r);
  } else if (auto r = modules->nbIot()) {
    takeVersions(*r);
  } else if (auto r = modules->bluetooth()) {
    take(*r);
    m.setPv(versionNumber(r->pv()));
  } else if (auto r = modules->gprs()) {
    takeVersions(*r);
  } else if (auto r = modules->zigbee()) {
    take(*r);
  } else if (auto r = modules->infrared()) {
    take(*r);
  } else if (auto r = modules->subpieces()) {
    take(*r);
  } else if (auto r = modules->smesh()) {
    take(*r);
  }
}

void applyPanel(VanyxSmartDeviceModel& m, const Value& json) {
  if (const Value* u = records_detail::nonEmptyDictionary(json, "uiInfo")) {
    records_detail::applyPanelInfo(m, *u);
    m.setContent(vanyxsdk_toString(entry(*u, "content")));
    m.setFileSize(vanyxsdk_toString(entry(*u, "fileSize")));
    m.setFileMd5(vanyxsdk_toString(entry(*u, "fileMd5")));
    m.setRnBizPack(vanyxsdk_toInt(entry(*u, "rnBizPack")));
    VanyxSmartUIComponentList components;
    ModelCodec<VanyxSmartUIComponentList>::read(entry(*u, "uiComponentList"), components, ModelForm::Cloud,
                                                JsonKind::Any);
    m.setUiComponentList(std::move(components));
  }
  records_detail::applyTopLevelPanelReference(m, json);
}

void applySchema(VanyxSmartDeviceModel& m, const Value& json) {
  if (const Value* info = records_detail::nonEmptyDictionary(json, "schemaInfo")) {
    m.setSchema(vanyxsdk_toString(entry(*info, "schema")));
    m.setSchemaExt(vanyxsdk_toString(entry(*info, "schemaExt")));
  }
  VanyxSmartSchemaModelList list;
  if (auto parsed = vanyxsdk_objectFromJSONString(m.schema())) {
    if (auto models = vanyxSchemaModelsFromJSON(*parsed)) list = std::move(*models);
  }
  m.setSchemaArray(std::move(list));
  if (json.contains("sSchema")) m.setStandSchemaModel(VanyxSmartStandSchemaModel::modelWithJSONOrText(json["sSchema"]));
}

void applyMeshMeta(VanyxSmartDeviceModel& m, const Value& json) {
  const Value* ext = model_mapper::valueForKeyPath(json, "meta.meshCategoryExt");
  std::string hex = ext ? vanyxsdk_toString(*ext) : std::string();
  m.setMeshCategoryExt(vanyxsdk_dataFromHexString(hex.empty() ? "0000" : hex));
  const Value* relay = model_mapper::valueForKeyPath(json, "meta.meshNodeRelayStatus");
  m.setIsRelayOpen(relay ? vanyxsdk_toBool(*relay) : true);
  const Value* proxy = model_mapper::valueForKeyPath(json, "meta.meshNodeProxyStatus");
  m.setIsProxyOpen(proxy ? vanyxsdk_toBool(*proxy) : true);
}

}  // namespace

bool VanyxSmartDeviceModel::transformFromDictionary(const Value& json) {
  const auto& h = hooks();
  if (json.contains("id")) {
    if (!json.contains("devId")) setDevId(vanyxsdk_toString(json["id"]));
    if (!json.contains("productId")) setProductId(vanyxsdk_toString(json["id"]));
  }
  setProductVer(json.contains("productVer") ? vanyxsdk_toString(json["productVer"]) : std::string("1.0.0"));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (originJson_.isNull()) originJson_ = VanyxPackedValue(json);
  }
  applyPanel(*this, json);
  records_detail::applyShortcut(*this, json);
  applySchema(*this, json);
  if (json.contains("lat")) setLatitude(vanyxsdk_toString(json["lat"]));
  if (json.contains("lon")) setLongitude(vanyxsdk_toString(json["lon"]));
  if (vanyxsdk_toBool(entry(json, "virtual"))) setGwType("v");

  mergeCachedDps(*this);
  if (!isSupportVanyxModelDevice() && h.filterDps) setDps(h.filterDps(dps(), devId(), schemaArray()));

  if (json.contains("meshId")) setParentId(vanyxsdk_toString(json["meshId"]));
  markUpgrading(*this, json);
  applyMainModule(*this);
  // Uses the type in place before this transform derives it again.
  setIsNewFirmware(bv() >= 3.0 || deviceType() == 1);
  records_detail::applyMeshCategory(*this, json);
  vanyxDeriveDeviceType(*this, json);
  if (isVirtualDevice() && pv() == 0) setPv(2.0);
  applyMeshMeta(*this, json);
  return true;
}

}  // namespace vanyx
