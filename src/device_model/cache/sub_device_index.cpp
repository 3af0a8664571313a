#include "device_model/cache/sub_device_index.h"

#include <algorithm>

#include "device_model/records/device_model.h"

namespace vanyx {

VanyxSubDeviceIndex::VanyxSubDeviceIndex() : watch_(std::make_shared<VanyxDeviceRelationWatch>()) {}

// Records that outlive the index hold an expired watch, which they drop at their next hand-over.
VanyxSubDeviceIndex::~VanyxSubDeviceIndex() = default;

void VanyxSubDeviceIndex::link(const Member& member) {
  if (member.parentId.empty()) return;
  Gateway& gateway = gateways_[member.parentId];
  gateway.subDevices.emplace(member.position, member.record);
  auto& positions = gateway.byNodeId[member.nodeId];
  positions.insert(std::upper_bound(positions.begin(), positions.end(), member.position), member.position);
}

void VanyxSubDeviceIndex::unlink(const Member& member) {
  if (member.parentId.empty()) return;
  auto gateway = gateways_.find(member.parentId);
  if (gateway == gateways_.end()) return;
  gateway->second.subDevices.erase(member.position);
  if (auto node = gateway->second.byNodeId.find(member.nodeId); node != gateway->second.byNodeId.end()) {
    std::erase(node->second, member.position);
    if (node->second.empty()) gateway->second.byNodeId.erase(node);
  }
  if (gateway->second.subDevices.empty()) gateways_.erase(gateway);
}

void VanyxSubDeviceIndex::refresh(Member& member, const VanyxSmartDeviceModel& record) {
  std::string parentId = record.parentId();
  std::string nodeId = record.nodeId();
  if (parentId == member.parentId && nodeId == member.nodeId) return;
  unlink(member);
  member.parentId = std::move(parentId);
  member.nodeId = std::move(nodeId);
  link(member);
}

void VanyxSubDeviceIndex::stored(const DevicePtr& previous, const DevicePtr& model) {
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
  // Watched before its fields are read: a change in between is noted and applied by the next catch-up.
  model->watchRelations(watch_);
  Member member{model->parentId(), model->nodeId(), position, model};
  link(member);
  members_.insert_or_assign(model.get(), std::move(member));
}

void VanyxSubDeviceIndex::removed(const DevicePtr& model) {
  if (!model) return;
  if (auto it = members_.find(model.get()); it != members_.end()) {
    unlink(it->second);
    members_.erase(it);
  }
  model->unwatchRelations(watch_.get());
}

void VanyxSubDeviceIndex::cleared(const Store& store) {
  for (const auto& [devId, model] : store) {
    if (model) model->unwatchRelations(watch_.get());
  }
  members_.clear();
  gateways_.clear();
  watch_->take();  // notes of records no longer held
}

void VanyxSubDeviceIndex::catchUp() {
  for (const VanyxSmartDeviceModel* noted : watch_->take()) {
    auto it = members_.find(noted);
    if (it == members_.end()) continue;  // no longer stored
    if (auto record = it->second.record.lock()) refresh(it->second, *record);
  }
}

VanyxSubDeviceIndex::DevicePtr VanyxSubDeviceIndex::find(const std::string& gwId, const std::string& nodeId) const {
  auto gateway = gateways_.find(gwId);
  if (gateway == gateways_.end()) return nullptr;
  auto node = gateway->second.byNodeId.find(nodeId);
  if (node == gateway->second.byNodeId.end() || node->second.empty()) return nullptr;
  auto member = gateway->second.subDevices.find(node->second.front());
  return member == gateway->second.subDevices.end() ? nullptr : member->second.lock();
}

std::vector<VanyxSubDeviceIndex::DevicePtr> VanyxSubDeviceIndex::subDevicesOf(const std::string& gwId) const {
  std::vector<DevicePtr> list;
  auto gateway = gateways_.find(gwId);
  if (gateway == gateways_.end()) return list;
  list.reserve(gateway->second.subDevices.size());
  for (const auto& [position, weak] : gateway->second.subDevices) {
    if (auto model = weak.lock()) list.push_back(std::move(model));
  }
  return list;
}

}  // namespace vanyx
