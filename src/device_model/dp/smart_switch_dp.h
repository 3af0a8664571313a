// VanyxSmartSwitchDp: the switch DPs of a device or group as one on/off control.
#pragma once

#include <memory>
#include <optional>

#include "foundation/value.h"
#include "device_model/dp/smart_dp_data_source.h"

namespace vanyx {

class VanyxSmartSwitchDp {
 public:
  explicit VanyxSmartSwitchDp(std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource);

  const std::shared_ptr<const VanyxSmartDpDataSourceProtocol>& dpDataSource() const { return dataSource_; }
  // True when every switch DP that has a schema is write-only ("wr"); false without switch DPs.
  bool writeOnlySwitch() const { return writeOnlySwitch_; }
  bool switchStatus() const { return dataSource_->switchDpsValue(); }
  // {switch DP id: on} for every switch DP; none without switch DPs.
  std::optional<Value> publishSwitchCommands(bool on) const;

 private:
  void setup();

  std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource_;
  bool writeOnlySwitch_ = false;
};

}  // namespace vanyx
