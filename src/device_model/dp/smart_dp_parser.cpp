#include "device_model/dp/smart_dp_parser.h"

#include <algorithm>

#include "foundation/value_convert.h"
#include "device_model/dp/smart_light_dp.h"

namespace vanyx {

std::shared_ptr<VanyxSmartDpParser> VanyxSmartDpParser::createWithTargetInfo(
    std::shared_ptr<VanyxSmartDeviceModel> device) {
  return std::make_shared<VanyxSmartDpParser>(VanyxSmartDpDataSource::createWithTargetInfo(std::move(device)));
}

std::shared_ptr<VanyxSmartDpParser> VanyxSmartDpParser::createWithTargetInfo(std::shared_ptr<VanyxSmartGroupModel> group) {
  return std::make_shared<VanyxSmartDpParser>(VanyxSmartDpDataSource::createWithTargetInfo(std::move(group)));
}

std::shared_ptr<VanyxSmartDp> VanyxSmartDpParser::smartDpWithDpDataSource(
    const std::shared_ptr<const VanyxSmartDpDataSourceProtocol>& dataSource,
    const std::shared_ptr<const VanyxSmartSchemaModel>& schema, bool quickOp) {
  if (!dataSource || !schema) return nullptr;
  if (VanyxSmartDp::smartDpTypeFromDpDataSource(*dataSource, *schema) == 3) {
    return std::make_shared<VanyxSmartLightDp>(dataSource, schema, quickOp);
  }
  return std::make_shared<VanyxSmartDp>(dataSource, schema, quickOp);
}

std::vector<std::shared_ptr<VanyxSmartDp>> VanyxSmartDpParser::smartDpListWithDpDataSource(
    const std::shared_ptr<const VanyxSmartDpDataSourceProtocol>& dataSource, const Value& dpIds, bool quickOp) {
  std::vector<std::shared_ptr<VanyxSmartDp>> list;
  if (!dataSource || !dpIds.is_array()) return list;
  const auto schema = dataSource->schemaArray();
  for (const auto& id : dpIds) {
    const int64_t wanted = vanyxsdk_toInt(id);
    auto it = std::find_if(schema.begin(), schema.end(),
                           [&](const auto& s) { return s && vanyxsdk_toInt(Value(s->dpId())) == wanted; });
    if (it != schema.end()) list.push_back(smartDpWithDpDataSource(dataSource, *it, quickOp));
  }
  return list;
}

std::vector<std::shared_ptr<VanyxSmartDp>> VanyxSmartDpParser::smartDpListWithTargetInfo(
    std::shared_ptr<VanyxSmartDeviceModel> device, const Value& dpIds, bool quickOp) {
  return smartDpListWithDpDataSource(VanyxSmartDpDataSource::createWithTargetInfo(std::move(device)), dpIds, quickOp);
}

std::shared_ptr<VanyxSmartDp> VanyxSmartDpParser::smartDpWithTargetInfo(std::shared_ptr<VanyxSmartDeviceModel> device,
                                                                       const Value& dpId, bool quickOp) {
  auto list = smartDpListWithTargetInfo(std::move(device), Value::array({dpId}), quickOp);
  return list.empty() ? nullptr : list.front();
}

const std::vector<std::shared_ptr<VanyxSmartDp>>& VanyxSmartDpParser::allDp() const {
  std::lock_guard lock(mutex_);
  if (!allDp_) {
    allDp_.emplace();
    for (const auto& s : dataSource_->schemaArray()) {
      if (auto dp = smartDpWithDpDataSource(dataSource_, s, false)) allDp_->push_back(dp);
    }
  }
  return *allDp_;
}

const std::vector<std::shared_ptr<VanyxSmartDp>>& VanyxSmartDpParser::displayDp() const {
  std::lock_guard lock(mutex_);
  if (!displayDp_) displayDp_ = smartDpListWithDpDataSource(dataSource_, dataSource_->displayDps(), false);
  return *displayDp_;
}

const std::vector<std::shared_ptr<VanyxSmartDp>>& VanyxSmartDpParser::operableDp() const {
  std::lock_guard lock(mutex_);
  if (!operableDp_) operableDp_ = smartDpListWithDpDataSource(dataSource_, dataSource_->quickOpDps(), true);
  return *operableDp_;
}

std::shared_ptr<VanyxSmartSwitchDp> VanyxSmartDpParser::switchDp() const {
  std::lock_guard lock(mutex_);
  if (!switchDp_) {
    const Value ids = dataSource_->switchDps();
    if (ids.is_array() && !ids.empty()) switchDp_ = std::make_shared<VanyxSmartSwitchDp>(dataSource_);
  }
  return switchDp_;
}

std::shared_ptr<VanyxSmartDp> VanyxSmartDpParser::smartDpWithDpId(const Value& dpId, bool quickOp) const {
  auto list = smartDpListWithDpDataSource(dataSource_, Value::array({dpId}), quickOp);
  return list.empty() ? nullptr : list.front();
}

std::vector<std::string> VanyxSmartDpParser::standardDpCodes() const {
  std::vector<std::string> codes;
  auto stand = dataSource_->standSchemaModel();
  if (!stand) return codes;
  for (const auto& rule : stand->functionSchemaList()) {
    if (!rule || rule->standardCode().empty()) continue;
    if (std::find(codes.begin(), codes.end(), rule->standardCode()) == codes.end()) codes.push_back(rule->standardCode());
  }
  return codes;
}

}  // namespace vanyx
