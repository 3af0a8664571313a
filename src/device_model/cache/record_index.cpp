#include "device_model/cache/record_index.h"

#include "device_model/records/device_model.h"

namespace vanyx {

VanyxRecordIndex::VanyxRecordIndex() : watch_(std::make_shared<VanyxDeviceRelationWatch>()) {}

// Records that outlive the index hold an expired watch, which they drop at their next hand-over.
VanyxRecordIndex::~VanyxRecordIndex() = default;

void VanyxRecordIndex::refresh(Member& member, const VanyxSmartDeviceModel& record) {
  std::vector<std::string> keys = keysOf(record);
  if (keys == member.keys) return;
  unlink(member);
  member.keys = std::move(keys);
  link(member);
}

void VanyxRecordIndex::stored(const DevicePtr& previous, const DevicePtr& model) {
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
  Member member{keysOf(*model), position, model};
  link(member);
  members_.insert_or_assign(model.get(), std::move(member));
}

void VanyxRecordIndex::removed(const DevicePtr& model) {
  if (!model) return;
  if (auto it = members_.find(model.get()); it != members_.end()) {
    unlink(it->second);
    members_.erase(it);
  }
  model->unwatchRelations(watch_.get());
}

void VanyxRecordIndex::cleared(const Store& store) {
  for (const auto& [devId, model] : store) {
    if (model) model->unwatchRelations(watch_.get());
  }
  members_.clear();
  unlinkAll();
  watch_->take();  // notes of records no longer held
}

void VanyxRecordIndex::catchUp() {
  for (const VanyxSmartDeviceModel* noted : watch_->take()) {
    auto it = members_.find(noted);
    if (it == members_.end()) continue;  // no longer stored
    if (auto record = it->second.record.lock()) refresh(it->second, *record);
  }
}

void VanyxRecordIndex::refreshAll() {
  for (auto& [pointer, member] : members_) {
    if (auto record = member.record.lock()) refresh(member, *record);
  }
}

}  // namespace vanyx
