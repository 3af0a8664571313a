// Records of a plug-in communication module of a BLE device (for example an NB-IoT module): the module
// information the device reports, its NB-IoT parameters, and the report of its keys and environment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/model.h"

namespace vanyx {

// NB-IoT parameters, built from JSON text; `imei` comes from the key "i" and `hbt` from "h".
#define VANYX_EXTEN_NB_TLD_PROPERTIES(X)  \
  X(std::string, pv, setPv, Any)          \
  X(std::string, bv, setBv, Any)          \
  X(std::string, sv, setSv, Any)          \
  X(std::string, imei, setImei, Any)      \
  X(std::string, hbt, setHbt, Any)        \
  X(std::string, apn, setApn, Any)        \
  X(std::string, opt, setOpt, Any)

class VanyxSmartExtenNBTLD : public VanyxModel<VanyxSmartExtenNBTLD> {
 public:
  VANYX_EXTEN_NB_TLD_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartExtenNBTLD>& modelSchema();
};

// emt: module type (1 carries NB-IoT parameters in nbJsonStr); n_tld: number of type-length-data entries.
#define VANYX_EXTEN_MODULE_PROPERTIES(X)        \
  X(int64_t, emt, setEmt, Any)                  \
  X(int64_t, n_tld, setN_tld, Any)              \
  X(int64_t, type, setType, Any)                \
  X(int64_t, length, setLength, Any)            \
  X(int64_t, state, setState, Any)              \
  X(int64_t, bindState, setBindState, Any)      \
  X(Value, otaChannels, setOtaChannels, Array)  \
  X(int64_t, autoReport, setAutoReport, Any)

class VanyxSmartExtenModule {
 public:
  VANYX_EXTEN_MODULE_PROPERTIES(VANYX_DECLARE_PROPERTY)

  // NB-IoT parameters as JSON text; setting it also sets `content` (none when the text is not a JSON object).
  const std::string& nbJsonStr() const { return nbJsonStr_; }
  void setNbJsonStr(std::string text);
  const std::shared_ptr<const VanyxSmartExtenNBTLD>& content() const { return content_; }

  // The communication priority list in the "|"-separated form; the setter takes the device's hexadecimal
  // text and stores separateCommunicatePriority of it.
  const std::string& communicatePriority() const { return communicatePriority_; }
  void setCommunicatePriority(std::string_view hex) { communicatePriority_ = separateCommunicatePriority(hex); }

  // Each two-character pair of `hex`, through popPrefixZero, followed by "|"; a single trailing character is
  // dropped and then one trailing "|" is removed. "0102" gives "1|2", "0300" gives "3|".
  static std::string separateCommunicatePriority(std::string_view hex);
  // Text that begins with "0" loses every "0"; other text is answered unchanged.
  static std::string popPrefixZero(std::string_view text);

 private:
  std::string nbJsonStr_;
  std::shared_ptr<const VanyxSmartExtenNBTLD> content_;
  std::string communicatePriority_;
};

class VanyxSmartExtenModuleModel {
 public:
  // Non-zero when the module packet carries module information.
  int64_t includeEmtInfo() const { return includeEmtInfo_; }
  void setIncludeEmtInfo(int64_t value) { includeEmtInfo_ = value; }
  const std::shared_ptr<VanyxSmartExtenModule>& module() const { return module_; }
  void setModule(std::shared_ptr<VanyxSmartExtenModule> value) { module_ = std::move(value); }

 private:
  int64_t includeEmtInfo_ = 0;
  std::shared_ptr<VanyxSmartExtenModule> module_;
};

#define VANYX_EXTEN_MODULE_REPORT_PROPERTIES(X)  \
  X(std::string, devId, setDevId, Any)           \
  X(std::string, secKey, setSecKey, Any)         \
  X(std::string, localKey, setLocalKey, Any)     \
  X(std::string, env, setEnv, Any)               \
  X(std::string, region, setRegion, Any)

// The module's keys and environment as reported to the cloud.
class VanyxSmartExtenModuleReport {
 public:
  VANYX_EXTEN_MODULE_REPORT_PROPERTIES(VANYX_DECLARE_PROPERTY)

  // A new dictionary with "devId", "secKey", "localKey", "env" and "region", empty text for missing fields.
  Value JSONParams() const;
  // The pretty-printed JSON text of JSONParams with both keys replaced by a redacted form, so the record
  // can be logged; none when it cannot be written (text that is not UTF-8).
  std::optional<std::string> description() const;
};

}  // namespace vanyx
