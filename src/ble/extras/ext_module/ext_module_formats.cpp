#include "ble/extras/ext_module/ext_module_formats.h"

#include "foundation/byte_reader.h"
#include "foundation/hex.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr uint8_t kExtEntryNbInfo = 1;
constexpr uint8_t kExtEntryPlugState = 2;
constexpr uint8_t kExtEntryPriority = 3;
constexpr uint8_t kExtEntryBindState = 5;
constexpr uint8_t kExtEntryAutoReport = 7;
constexpr uint8_t kExtActivationCommand = 1;
constexpr size_t kExtJsonLimit = 0xFFFF;

bool extIsActivatable(int64_t moduleType) {
  return moduleType == VanyxBleExtModuleTypeNBIoT || moduleType == VanyxBleExtModuleTypeWiFi ||
         moduleType == VanyxBleExtModuleTypeCat1;
}

}  // namespace

std::shared_ptr<VanyxSmartExtenModuleModel> vanyxsdk_extenModuleModelWithData(const Bytes& data) {
  if (data.size() < 3 || data[0] == 0) return nullptr;
  auto model = std::make_shared<VanyxSmartExtenModuleModel>();
  auto module = std::make_shared<VanyxSmartExtenModule>();
  model->setIncludeEmtInfo(data[0]);
  module->setEmt(data[1]);
  module->setN_tld(data[2]);
  ByteReader reader(data);
  reader.skip(3);
  for (size_t entry = 0; entry < data[2]; ++entry) {
    auto type = reader.u8();
    auto length = reader.u16be();
    auto value = length ? reader.bytes(*length) : std::nullopt;
    if (!value) break;
    if (value->empty()) continue;
    switch (*type) {
      case kExtEntryNbInfo:
        if (module->emt() == VanyxBleExtModuleTypeNBIoT) module->setNbJsonStr(std::string(value->begin(), value->end()));
        break;
      case kExtEntryPlugState: module->setState((*value)[0]); break;
      case kExtEntryPriority: module->setCommunicatePriority(vanyxsdk_hexString(*value)); break;
      case kExtEntryBindState: module->setBindState((*value)[0]); break;
      case kExtEntryAutoReport: module->setAutoReport((*value)[0]); break;
      default: break;
    }
  }
  model->setModule(module);
  return model;
}

std::optional<Value> VanyxBleExtModuleFormats::activationParams(int64_t moduleType,
                                                                const VanyxSmartExtenModuleReport& report,
                                                                const std::string& ssid, const std::string& password) {
  if (!extIsActivatable(moduleType)) return std::nullopt;
  Value params = report.JSONParams();
  if (moduleType == VanyxBleExtModuleTypeNBIoT) {
    params["d"] = report.devId();
    params["s"] = report.secKey();
    params.erase("devId");
    params.erase("secKey");
  } else if (moduleType == VanyxBleExtModuleTypeWiFi) {
    params["ssid"] = ssid;
    params["pwd"] = password;
  }
  return params;
}

std::optional<Bytes> VanyxBleExtModuleFormats::activationPayload(int64_t moduleType, const Value& params) {
  if (!extIsActivatable(moduleType)) return std::nullopt;
  const std::string text = params.dump(-1, ' ', false, Value::error_handler_t::replace);
  if (text.size() > kExtJsonLimit) return std::nullopt;
  Bytes payload{static_cast<uint8_t>(moduleType), kExtActivationCommand, static_cast<uint8_t>(text.size() >> 8),
                static_cast<uint8_t>(text.size())};
  payload.insert(payload.end(), text.begin(), text.end());
  return payload;
}

Value VanyxBleExtModuleFormats::reportPostData(const std::string& devId, const Bytes& record, bool automatic,
                                               int64_t reportType) {
  const Bytes body = record.empty() ? Bytes{} : Bytes(record.begin() + 1, record.end());
  const Value options{{"bleDeviceReportData", vanyxsdk_hexString(body)}, {"triggerType", automatic ? 1 : 2}};
  return Value{{"devId", devId}, {"options", options.dump()}, {"type", reportType}};
}

std::shared_ptr<VanyxSmartExtenModuleReport> VanyxBleExtModuleFormats::reportWithResult(const Value& result) {
  if (!result.is_object()) return nullptr;
  auto report = std::make_shared<VanyxSmartExtenModuleReport>();
  auto text = [&result](const char* key) {
    const Value v = result.value(key, Value());
    return v.is_null() ? std::string() : vanyxsdk_toString(v);
  };
  report->setDevId(text("devId"));
  report->setSecKey(text("secKey"));
  report->setLocalKey(text("localKey"));
  report->setEnv(text("env"));
  report->setRegion(text("region"));
  return report;
}

}  // namespace vanyx
