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

VanyxDeviceMacIndex::VanyxDeviceMacIndex() : watch_(std::make_shared<VanyxDeviceRelationWatch>()) {}

// Records that outlive the index hold an expired watch, which they drop at their next hand-over.
VanyxDeviceMacIndex::~VanyxDeviceMacIndex() = default;

void VanyxDeviceMacIndex::link(const Member& member) {
  if (member.mac.empty()) return;
  byMac_[member.mac].emplace(member.position, member.record);
}

void VanyxDeviceMacIndex::unlink(const Member& member) {
  if (member.mac.empty()) return;
  auto it = byMac_.find(member.mac);
  if (it == byMac_.end()) return;
  it->second.erase(member.position);
  if (it->second.empty()) byMac_.erase(it);
}

void VanyxDeviceMacIndex::refresh(Member& member, const VanyxSmartDeviceModel& record) {
  std::string mac = vanyxsdk_matchingMac(record.mac()).value_or(std::string());
  if (mac == member.mac) return;
  unlink(member);
  member.mac = std::move(mac);
  link(member);
}

void VanyxDeviceMacIndex::stored(const DevicePtr& previous, const DevicePtr& model) {
  if (!model) return;
  if (previous == model) {
    if (auto it = members_.find(model.get()); it != members_.end()) {
      refresh(it->second, *model);
      return;
    }
  }
  uint64_t position = nextPosition_;
  if (previous) {
    if (auto it = members_.find(previous.get()); it != members_.end()) {
      position = it->second.position;  // a replaced record keeps its id's place
      unlink(it->second);
      members_.erase(it);
    }
    previous->unwatchRelations(watch_.get());
  }
  if (position == nextPosition_) ++nextPosition_;
  // Watched before its MAC is read: a change in between is noted and applied by the next catch-up.
  model->watchRelations(watch_);
  Member member{vanyxsdk_matchingMac(model->mac()).value_or(std::string()), position, model};
  link(member);
  members_.insert_or_assign(model.get(), std::move(member));
}

void VanyxDeviceMacIndex::removed(const DevicePtr& model) {
  if (!model) return;
  if (auto it = members_.find(model.get()); it != members_.end()) {
    unlink(it->second);
    members_.erase(it);
  }
  model->unwatchRelations(watch_.get());
}

void VanyxDeviceMacIndex::cleared(const Store& store) {
  for (const auto& [devId, model] : store) {
    if (model) model->unwatchRelations(watch_.get());
  }
  members_.clear();
  byMac_.clear();
  watch_->take();  // notes of records no longer held
}

void VanyxDeviceMacIndex::catchUp() {
  for (const VanyxSmartDeviceModel* noted : watch_->take()) {
    auto it = members_.find(noted);
    if (it == members_.end()) continue;  // no longer stored
    if (auto record = it->second.record.lock()) refresh(it->second, *record);
  }
}

VanyxDeviceMacIndex::DevicePtr VanyxDeviceMacIndex::find(const std::string& matchingMac) const {
  auto it = byMac_.find(matchingMac);
  if (it == byMac_.end() || it->second.empty()) return nullptr;
  return it->second.rbegin()->second.lock();
}

}  // namespace vanyx
