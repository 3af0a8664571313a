// VanyxRecordIndex: what every index of the device store keeps alike: which stored records are members,
// each id's place in store order (kept while the id stays stored, so a replaced record keeps its place), and
// the watch through which records note changes of the fields an index keys them by. A subclass says which
// fields those are (keysOf) and where a member is linked. Not thread-safe by itself: the core cache guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/records/relation_watch.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxRecordIndex {
 public:
  using DevicePtr = std::shared_ptr<VanyxSmartDeviceModel>;
  using Store = std::unordered_map<std::string, DevicePtr>;

  VanyxRecordIndex(const VanyxRecordIndex&) = delete;
  VanyxRecordIndex& operator=(const VanyxRecordIndex&) = delete;
  virtual ~VanyxRecordIndex();

  // The store's writes, with the store locked exclusively. `model` is now stored under its id in place of
  // `previous` (null when the id was not stored; the same record when it is stored again).
  void stored(const DevicePtr& previous, const DevicePtr& model);
  void removed(const DevicePtr& model);
  // Every record of `store` is about to leave it.
  void cleared(const Store& store);

  // Moves the records whose keyed fields changed since the last call; with the store locked (shared is
  // enough) and the index's readers serialised.
  void catchUp();
  // Reads every member's keyed fields again (what they are keyed by changed for all of them).
  void refreshAll();

 protected:
  VanyxRecordIndex();

  struct Member {
    std::vector<std::string> keys;  // what keysOf gave when the member was last linked
    uint64_t position = 0;          // the id's place in store order: kept while the id stays stored
    // Weak, so that the index never keeps a removed record alive; while a record is a member the store
    // holds it.
    std::weak_ptr<VanyxSmartDeviceModel> record;
  };
  // The fields `record` is keyed by, read from it now.
  virtual std::vector<std::string> keysOf(const VanyxSmartDeviceModel& record) const = 0;
  virtual void link(const Member& member) = 0;
  virtual void unlink(const Member& member) = 0;
  // Drops every link (the members are dropped by the base).
  virtual void unlinkAll() = 0;

 private:
  // Reads the record's keyed fields again and moves it when they changed.
  void refresh(Member& member, const VanyxSmartDeviceModel& record);

  std::shared_ptr<VanyxDeviceRelationWatch> watch_;
  std::unordered_map<const VanyxSmartDeviceModel*, Member> members_;
  uint64_t nextPosition_ = 0;
};

}  // namespace vanyx
