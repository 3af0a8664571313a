// VanyxSmartDpDataSource: what the DP value helpers read of a device or a group: its DPs and DP names, the
// product's schema, schema extension, display texts, shortcut lists and standard schema. For a group, a
// device record is built once from the group's product data and answers the product-side questions.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/value.h"
#include "device_model/records/schema_model.h"
#include "device_model/records/stand_schema_model.h"

namespace vanyx {

class VanyxSmartDevice;
class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;

// The questions a DP helper asks; an app may answer them from its own data.
class VanyxSmartDpDataSourceProtocol {
 public:
  virtual ~VanyxSmartDpDataSourceProtocol() = default;
  virtual Value dps() const = 0;
  virtual VanyxSmartSchemaModelList schemaArray() const = 0;
  virtual bool switchDpsValue() const = 0;
  virtual Value switchDps() const = 0;
  virtual Value displayDps() const = 0;
  virtual Value quickOpDps() const = 0;
  virtual Value dpName() const = 0;
  virtual Value displayMsgs() const = 0;
  virtual std::string schemaExt() const = 0;
  virtual std::shared_ptr<const VanyxSmartStandSchemaModel> standSchemaModel() const = 0;
};

class VanyxSmartDpDataSource : public VanyxSmartDpDataSourceProtocol {
 public:
  // A data source for a device model, a device object, a group model; a null target gives an empty source
  // whose every answer is empty.
  static std::shared_ptr<VanyxSmartDpDataSource> createWithTargetInfo(std::shared_ptr<VanyxSmartDeviceModel> device);
  // Defined with the device object (device/smart_device.cpp), which this layer does not see.
  static std::shared_ptr<VanyxSmartDpDataSource> createWithTargetInfo(const VanyxSmartDevice& device);
  static std::shared_ptr<VanyxSmartDpDataSource> createWithTargetInfo(std::shared_ptr<VanyxSmartGroupModel> group);

  // The device's record; for a group, the record built once from the group's product data (with the
  // group's DP names and DPs of that moment).
  std::shared_ptr<VanyxSmartDeviceModel> deviceModel() const;
  const std::shared_ptr<VanyxSmartGroupModel>& groupMedel() const { return group_; }
  bool isGroup() const { return isGroup_; }

  Value dps() const override;
  VanyxSmartSchemaModelList schemaArray() const override;
  // For a group the group's current DPs are copied into the built record first.
  bool switchDpsValue() const override;
  Value switchDps() const override;
  Value displayDps() const override;
  Value quickOpDps() const override;
  Value dpName() const override;
  Value displayMsgs() const override;
  std::string schemaExt() const override;
  std::shared_ptr<const VanyxSmartStandSchemaModel> standSchemaModel() const override;

 private:
  mutable std::mutex mutex_;  // guards the record built for a group
  mutable std::shared_ptr<VanyxSmartDeviceModel> device_;
  std::shared_ptr<VanyxSmartGroupModel> group_;
  bool isGroup_ = false;
};

}  // namespace vanyx
