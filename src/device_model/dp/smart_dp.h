// VanyxSmartDp: a ready-made reading of one DP of a device or group for display and simple control: its
// title, its current value as display text and unit, and the command that sets it.
// VanyxSmartDpValueDisplay: one value's display text and unit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"
#include "device_model/dp/smart_dp_data_source.h"

namespace vanyx {

class VanyxSmartDp;

class VanyxSmartDpValueDisplay {
 public:
  const VanyxSmartDp* smartDp = nullptr;  // the DP it belongs to (valid while that DP lives)
  Value dpValue;
  std::string displayValue;
  std::string displayUnit;
  // displayValue followed by displayUnit.
  std::string dpValueDisplayStr() const { return displayValue + displayUnit; }
};

// smartDpType: 0 bool, 1 enum, 2 value, 3 colour (a "string" DP whose code, or else standard code, begins
// with "colour_data"), 4 any other.
class VanyxSmartDp {
 public:
  VanyxSmartDp(std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource,
               std::shared_ptr<const VanyxSmartSchemaModel> schemaModel, bool quickOp);
  virtual ~VanyxSmartDp() = default;

  static int64_t smartDpTypeFromDpDataSource(const VanyxSmartDpDataSourceProtocol& dataSource,
                                             const VanyxSmartSchemaModel& schema);
  // The standard code / strategy code of the first function rule that relates to the DP id; empty when none.
  static std::string standardCodeFromDpDataSource(const VanyxSmartDpDataSourceProtocol& dataSource,
                                                  const VanyxSmartSchemaModel& schema);
  static std::string strategyCodeFromDpDataSource(const VanyxSmartDpDataSourceProtocol& dataSource,
                                                  const VanyxSmartSchemaModel& schema);

  const std::shared_ptr<const VanyxSmartDpDataSourceProtocol>& dpDataSource() const { return dataSource_; }
  const std::shared_ptr<const VanyxSmartSchemaModel>& schemaModel() const { return schema_; }
  bool quickOp() const { return quickOp_; }
  int64_t smartDpType() const { return smartDpType_; }
  const std::string& standardDpCode() const;  // computed once
  const std::string& strategyCode() const;    // computed once
  const Value& schemaExtArray() const;        // computed once; an empty array when it does not parse

  int64_t dpId() const;
  std::string dpType() const { return schema_->type(); }
  std::string name() const { return schema_->name(); }
  std::string iconname() const { return schema_->iconname(); }
  std::string unit() const;
  Value curDpValue() const;
  std::string titleStatus() const;
  std::string valueStatus() const { return valueStatusWithDpValue(curDpValue()); }
  std::string valueStatusWithDpValue(const Value& value) const {
    return valueDisplayWithDpValue(value).dpValueDisplayStr();
  }
  VanyxSmartDpValueDisplay valueDisplayWithDpValue(const Value& value) const;
  // {DP id: value}; none when the value is null.
  std::optional<Value> publishCommands(const Value& value) const;

 protected:
  std::string prefix() const { return quickOp_ ? "quickop_" : ""; }
  std::string displayText(const std::string& key) const;  // the text for the key, or the key itself

 private:
  std::string code() const { return schema_->code(); }

  std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource_;
  std::shared_ptr<const VanyxSmartSchemaModel> schema_;
  bool quickOp_;
  int64_t smartDpType_;
  mutable std::optional<std::string> standardDpCode_;
  mutable std::optional<std::string> strategyCode_;
  mutable std::optional<Value> schemaExtArray_;
};

// A DP's lower-case display-text key.
std::string vanyxsdk_dpTextKey(const std::string& text);

}  // namespace vanyx

