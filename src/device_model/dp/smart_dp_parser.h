// VanyxSmartDpParser: the entry of the DP value helpers: for a device or group it hands out one
// VanyxSmartDp per DP (a VanyxSmartLightDp for colour DPs), the display and quick-operation lists, and one
// VanyxSmartSwitchDp for the switch DPs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "device_model/dp/smart_dp.h"
#include "device_model/dp/smart_switch_dp.h"

namespace vanyx {

class VanyxSmartDpParser {
 public:
  explicit VanyxSmartDpParser(std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource)
      : dataSource_(std::move(dataSource)) {}
  static std::shared_ptr<VanyxSmartDpParser> createWithTargetInfo(std::shared_ptr<VanyxSmartDeviceModel> device);
  static std::shared_ptr<VanyxSmartDpParser> createWithTargetInfo(std::shared_ptr<VanyxSmartGroupModel> group);

  const std::shared_ptr<const VanyxSmartDpDataSourceProtocol>& dpDataSource() const { return dataSource_; }
  // One DP per schema entry, in schema order; the display list; the quick-operation list. Each made once.
  const std::vector<std::shared_ptr<VanyxSmartDp>>& allDp() const;
  const std::vector<std::shared_ptr<VanyxSmartDp>>& displayDp() const;
  const std::vector<std::shared_ptr<VanyxSmartDp>>& operableDp() const;
  // The switch control when the product has switch DPs; none otherwise.
  std::shared_ptr<VanyxSmartSwitchDp> switchDp() const;
  std::shared_ptr<VanyxSmartDp> smartDpWithDpId(const Value& dpId, bool quickOp) const;
  // The standard codes of the function rules, in rule order, each once.
  std::vector<std::string> standardDpCodes() const;

  static std::shared_ptr<VanyxSmartDp> smartDpWithDpDataSource(
      const std::shared_ptr<const VanyxSmartDpDataSourceProtocol>& dataSource,
      const std::shared_ptr<const VanyxSmartSchemaModel>& schema, bool quickOp);
  // For each DP id, in order, the DP of the first schema with that id (compared as integers); ids without
  // a schema are skipped.
  static std::vector<std::shared_ptr<VanyxSmartDp>> smartDpListWithDpDataSource(
      const std::shared_ptr<const VanyxSmartDpDataSourceProtocol>& dataSource, const Value& dpIds, bool quickOp);

  // The DPs of a device model or group model for the given DP ids / for one id.
  static std::vector<std::shared_ptr<VanyxSmartDp>> smartDpListWithTargetInfo(
      std::shared_ptr<VanyxSmartDeviceModel> device, const Value& dpIds, bool quickOp);
  static std::shared_ptr<VanyxSmartDp> smartDpWithTargetInfo(std::shared_ptr<VanyxSmartDeviceModel> device,
                                                             const Value& dpId, bool quickOp);

 private:
  std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource_;
  mutable std::mutex mutex_;  // guards the lists made on first use
  mutable std::optional<std::vector<std::shared_ptr<VanyxSmartDp>>> allDp_, displayDp_, operableDp_;
  mutable std::shared_ptr<VanyxSmartSwitchDp> switchDp_;
};

}  // namespace vanyx
