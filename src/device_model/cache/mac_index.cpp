#include "device_model/cache/mac_index.h"

#include <algorithm>

#include "device_model/records/device_model.h"
#include "foundation/text_util.h"

namespace vanyx {

std::optional<std::string> vanyxsdk_matchingMac(std::string_view mac) {
  if (mac.empty()) return std::nullopt;
  std::string formatted = vanyxsdk_asciiLower(mac);
  std::erase(formatted, ':');
  return formatted;
}

std::vector<std::string> VanyxDeviceMacIndex::keysOf(const VanyxSmartDeviceModel& record) const {
  return {vanyxsdk_matchingMac(record.mac()).value_or(std::string())};
}

void VanyxDeviceMacIndex::link(const Member& member) {
  const std::string& mac = member.keys.front();
  if (mac.empty()) return;
  byMac_[mac].emplace(member.position, member.record);
}

void VanyxDeviceMacIndex::unlink(const Member& member) {
  const std::string& mac = member.keys.front();
  if (mac.empty()) return;
  auto it = byMac_.find(mac);
  if (it == byMac_.end()) return;
  it->second.erase(member.position);
  if (it->second.empty()) byMac_.erase(it);
}

void VanyxDeviceMacIndex::unlinkAll() { byMac_.clear(); }

VanyxDeviceMacIndex::DevicePtr VanyxDeviceMacIndex::find(const std::string& matchingMac) const {
  auto it = byMac_.find(matchingMac);
  if (it == byMac_.end() || it->second.empty()) return nullptr;
  return it->second.rbegin()->second.lock();
}

}  // namespace vanyx
