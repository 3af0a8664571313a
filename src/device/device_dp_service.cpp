/*
 * Remembers when each DP value was stored and lays the recent ones back over a refreshed BLE
 * record. saveDpsWithDevId stamps the values, filterServerBleDps merges and prunes them, and one
 * mutex guards the whole table.
 */
#include "device/device_dp_service.h"

#include "foundation/never_destroyed.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"

namespace vanyx {
namespace {
constexpr double kRecentWriteSeconds = 3.0;
}

VanyxDeviceDpService& VanyxDeviceDpService::sharedInstance() {
  static NeverDestroyed<VanyxDeviceDpService> instance;
  return *instance;
}

void VanyxDeviceDpService::saveDpsWithDevId(const std::string& devId, const Value& dps) {
  if (!dps.is_object()) return;
  std::lock_guard lock(lock_);
  auto& table = devIdListDic_[devId];
  const double now = Clock::wallSecondsSince1970();
  for (const auto& [dpId, value] : dps.items()) {
    table[dpId] = VanyxDeviceDpServiceModel{Value{{dpId, value}}, now};
  }
}

Value VanyxDeviceDpService::filterServerBleDps(VanyxSmartDeviceModel& model) {
  std::lock_guard lock(lock_);
  auto it = devIdListDic_.find(model.devId());
  if (it == devIdListDic_.end() || it->second.empty()) return model.dps();
  // For other device types this returns before any pruning, so their entries stay until clear or a
  // newer value of the same DP.
  if (model.deviceType() != 1) return model.dps();
  const double now = Clock::wallSecondsSince1970();
  Value recent = Value::object();
  for (auto entry = it->second.begin(); entry != it->second.end();) {
    // An age of 2.9 s is kept, one of exactly 3.0 s is erased. A kept entry is not used up, so
    // each refresh within that time applies it again.
    if (now - entry->second.dpsTime < kRecentWriteSeconds) {
      for (const auto& [dpId, value] : entry->second.dps.items()) recent[dpId] = value;
      ++entry;
    } else {
      entry = it->second.erase(entry);
    }
  }
  if (!recent.empty()) {
    Value dps = model.dps().is_object() ? model.dps() : Value::object();
    // Record {"1": false, "2": 5} with a recent {"1": true} becomes {"1": true, "2": 5}.
    for (const auto& [dpId, value] : recent.items()) dps[dpId] = value;
    model.setDps(dps);
  }
  return model.dps();
}

void VanyxDeviceDpService::clear() {
  std::lock_guard lock(lock_);
  devIdListDic_.clear();
}

std::map<std::string, VanyxDeviceDpServiceModel> VanyxDeviceDpService::entries(const std::string& devId) const {
  std::lock_guard lock(lock_);
  auto it = devIdListDic_.find(devId);
  return it == devIdListDic_.end() ? std::map<std::string, VanyxDeviceDpServiceModel>{} : it->second;
}

}  // namespace vanyx
