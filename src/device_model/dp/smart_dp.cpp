#include "device_model/dp/smart_dp.h"

#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "foundation/value_convert.h"
#include "foundation/json.h"

namespace vanyx {

namespace {
std::string entryText(const Value& dict, const std::string& key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : vanyxsdk_toString(*it);
}

// The first function rule of the standard schema that relates to the DP id.
std::shared_ptr<const VanyxSmartFunctionSchemaModel> relatedRule(const VanyxSmartDpDataSourceProtocol& source,
                                                                 const VanyxSmartSchemaModel& schema) {
  auto stand = source.standSchemaModel();
  if (!stand) return nullptr;
  const int64_t dpId = vanyxsdk_toInt(Value(schema.dpId()));
  for (const auto& rule : stand->functionSchemaList()) {
    if (!rule || !rule->relationDpIdMaps().is_object()) continue;
    for (const auto& [role, id] : rule->relationDpIdMaps().items()) {
      if (id.is_number() && vanyxsdk_toInt(id) == dpId) return rule;
    }
  }
  return nullptr;
}
}  // namespace

std::string vanyxsdk_dpTextKey(const std::string& text) {
  std::string key = text;
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

VanyxSmartDp::VanyxSmartDp(std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource,
                           std::shared_ptr<const VanyxSmartSchemaModel> schemaModel, bool quickOp)
    : dataSource_(std::move(dataSource)), schema_(std::move(schemaModel)), quickOp_(quickOp) {
  smartDpType_ = smartDpTypeFromDpDataSource(*dataSource_, *schema_);
}

int64_t VanyxSmartDp::smartDpTypeFromDpDataSource(const VanyxSmartDpDataSourceProtocol& dataSource,
                                                  const VanyxSmartSchemaModel& schema) {
  auto property = schema.property();
  const std::string type = property ? property->type() : std::string();
  if (type == "bool") return 0;
  if (type == "enum") return 1;
  if (type == "value") return 2;
  if (type == "string" && (schema.code().starts_with("colour_data") ||
                           standardCodeFromDpDataSource(dataSource, schema).starts_with("colour_data"))) {
    return 3;
  }
  return 4;
}

std::string VanyxSmartDp::standardCodeFromDpDataSource(const VanyxSmartDpDataSourceProtocol& dataSource,
                                                       const VanyxSmartSchemaModel& schema) {
  auto rule = relatedRule(dataSource, schema);
  return rule ? rule->standardCode() : std::string();
}

std::string VanyxSmartDp::strategyCodeFromDpDataSource(const VanyxSmartDpDataSourceProtocol& dataSource,
                                                       const VanyxSmartSchemaModel& schema) {
  auto rule = relatedRule(dataSource, schema);
  return rule ? rule->strategyCode() : std::string();
}

const std::string& VanyxSmartDp::standardDpCode() const {
  if (!standardDpCode_) standardDpCode_ = standardCodeFromDpDataSource(*dataSource_, *schema_);
  return *standardDpCode_;
}

const std::string& VanyxSmartDp::strategyCode() const {
  if (!strategyCode_) strategyCode_ = strategyCodeFromDpDataSource(*dataSource_, *schema_);
  return *strategyCode_;
}

const Value& VanyxSmartDp::schemaExtArray() const {
  if (!schemaExtArray_) {
    Value parsed = vanyxsdk_objectFromJSONString(dataSource_->schemaExt()).value_or(Value());
    schemaExtArray_ = parsed.is_array() ? parsed : Value::array();
  }
  return *schemaExtArray_;
}

int64_t VanyxSmartDp::dpId() const { return vanyxsdk_toInt(Value(schema_->dpId())); }

Value VanyxSmartDp::curDpValue() const {
  const Value dps = dataSource_->dps();
  if (!dps.is_object()) return Value();
  auto it = dps.find(schema_->dpId());
  return it == dps.end() ? Value() : *it;
}

std::string VanyxSmartDp::displayText(const std::string& key) const {
  const std::string text = entryText(dataSource_->displayMsgs(), key);
  return text.empty() ? key : text;
}

std::string VanyxSmartDp::titleStatus() const {
  const std::string name = entryText(dataSource_->dpName(), schema_->dpId());
  if (!name.empty()) return name;
  return displayText(vanyxsdk_dpTextKey(prefix() + "dp_" + code()));
}

std::string VanyxSmartDp::unit() const {
  const Value msgs = dataSource_->displayMsgs();
  const std::string other = quickOp_ ? "" : "quickop_";
  for (const std::string& p : {prefix(), other}) {
    const std::string text = entryText(msgs, vanyxsdk_dpTextKey(p + "dp_" + code() + "_unit"));
    if (!text.empty()) return text;
  }
  auto property = schema_->property();
  return property ? property->unit() : std::string();
}

VanyxSmartDpValueDisplay VanyxSmartDp::valueDisplayWithDpValue(const Value& v) const {
  VanyxSmartDpValueDisplay display;
  display.smartDp = this;
  display.dpValue = v;
  auto property = schema_->property();
  const std::string type = property ? property->type() : std::string();
  if (type == "bool" || type == "enum") {
    if (v.is_null()) return display;
    const std::string suffix = type == "bool" ? (vanyxsdk_toBool(v) ? "on" : "off") : vanyxsdk_toString(v);
    display.displayValue = displayText(vanyxsdk_dpTextKey(prefix() + "dp_" + code() + "_" + suffix));
    return display;
  }
  if (type == "string") {
    display.displayUnit = vanyxsdk_toString(v);
    return display;
  }
  if (type != "value") return display;

  std::string inputType;
  for (const auto& ext : schemaExtArray()) {
    if (!ext.is_object() || vanyxsdk_toInt(ext.value("id", Value())) != dpId()) continue;
    inputType = vanyxsdk_toString(ext.value("inputType", Value()));
    if (!inputType.empty()) break;
  }
  double min = property->min();
  double max = property->max();
  double x = vanyxsdk_toDouble(v);
  if (standardDpCode().starts_with("temp_value") && code() == "color_temp_control" &&
      strategyCode().starts_with("zm_matter_")) {
    // A colour temperature kept in mireds: shown as its inverse. Zero stays zero instead of dividing by it.
    auto inverse = [](double d) { return d == 0 ? 0.0 : 1000000.0 / d; };
    const double oldMin = min;
    min = inverse(max);
    max = inverse(oldMin);
    x = inverse(x);
  }
  if (inputType == "percent" || inputType == "percent1") {
    // With min equal to max there is no range to place the value in: the one possible value counts as the
    // top of the range and anything below it as the bottom (instead of dividing by zero).
    const double ratio = max == min ? (x >= max ? 1.0 : 0.0) : (x - min) / (max - min);
    const double shown = inputType == "percent" ? ratio * 100 : ratio * 99 + 1;
    display.displayValue = fmt::format("{:.0f}", shown);
    display.displayUnit = "%";
    return display;
  }
  const std::string u = unit();
  const int64_t scale = property->scale();
  if (scale < 1) {
    display.displayValue = vanyxsdk_toString(v);
    if (!u.empty()) display.displayUnit = " " + u;
  } else {
    const double scaled = static_cast<double>(vanyxsdk_toInt(v)) / std::pow(10.0, static_cast<double>(scale));
    display.displayValue = fmt::format("{:.{}f}", scaled, static_cast<int>(std::min<int64_t>(scale, 20)));
    display.displayUnit = u;
  }
  return display;
}

std::optional<Value> VanyxSmartDp::publishCommands(const Value& value) const {
  if (value.is_null() || schema_->dpId().empty()) return std::nullopt;
  return Value{{schema_->dpId(), value}};
}

}  // namespace vanyx
