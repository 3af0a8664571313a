#include "device_model/dp/smart_dp_data_source.h"

#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"

namespace vanyx {

std::shared_ptr<VanyxSmartDpDataSource> VanyxSmartDpDataSource::createWithTargetInfo(
    std::shared_ptr<VanyxSmartDeviceModel> device) {
  auto source = std::make_shared<VanyxSmartDpDataSource>();
  source->device_ = std::move(device);
  return source;
}

std::shared_ptr<VanyxSmartDpDataSource> VanyxSmartDpDataSource::createWithTargetInfo(
    std::shared_ptr<VanyxSmartGroupModel> group) {
  auto source = std::make_shared<VanyxSmartDpDataSource>();
  source->isGroup_ = group != nullptr;
  source->group_ = std::move(group);
  return source;
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxSmartDpDataSource::deviceModel() const {
  std::lock_guard lock(mutex_);
  if (!device_ && group_) {
    device_ = VanyxSmartDeviceModel::modelWithJSON(group_->productInfo());
    if (device_) {
      device_->setDpName(group_->dpName());
      device_->setDps(group_->dps());
    }
  }
  return device_;
}

Value VanyxSmartDpDataSource::dps() const {
  if (isGroup_) return group_->dps();
  auto d = deviceModel();
  return d ? d->dps() : Value();
}

Value VanyxSmartDpDataSource::dpName() const {
  if (isGroup_) return group_->dpName();
  auto d = deviceModel();
  return d ? d->dpName() : Value();
}

VanyxSmartSchemaModelList VanyxSmartDpDataSource::schemaArray() const {
  if (isGroup_) return group_->schemaArray();
  auto d = deviceModel();
  return d ? d->schemaArray() : VanyxSmartSchemaModelList{};
}

std::shared_ptr<const VanyxSmartStandSchemaModel> VanyxSmartDpDataSource::standSchemaModel() const {
  if (isGroup_) return group_->standSchemaModel();
  auto d = deviceModel();
  return d ? d->standSchemaModel() : nullptr;
}

bool VanyxSmartDpDataSource::switchDpsValue() const {
  auto d = deviceModel();
  if (!d) return false;
  if (isGroup_) d->setDps(group_->dps());
  return d->switchDpsValue();
}

Value VanyxSmartDpDataSource::switchDps() const {
  auto d = deviceModel();
  return d ? d->switchDps() : Value();
}

Value VanyxSmartDpDataSource::displayDps() const {
  auto d = deviceModel();
  return d ? d->displayDps() : Value();
}

Value VanyxSmartDpDataSource::quickOpDps() const {
  auto d = deviceModel();
  return d ? d->quickOpDps() : Value();
}

Value VanyxSmartDpDataSource::displayMsgs() const {
  auto d = deviceModel();
  return d ? d->displayMsgs() : Value();
}

std::string VanyxSmartDpDataSource::schemaExt() const {
  auto d = deviceModel();
  return d ? d->schemaExt() : std::string();
}

}  // namespace vanyx
