// VanyxDeviceMacIndex: the cached devices by their MAC in its matching form (lower case, no colons), so that
// a beacon advert names its device without a scan of every cached device. Each MAC is put in that form once,
// when its record is stored or its MAC changes (records note MAC changes to the index's watch, as they note
// gateway and node id changes): no lookup lower-cases a record's MAC. Not thread-safe by itself: the core
// cache guards it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "device_model/records/relation_watch.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// A record's MAC in the form lookups by MAC compare: lower case with the colons removed; none for an empty
// MAC.
std::optional<std::string> vanyxsdk_matchingMac(std::string_view mac);

class VanyxDeviceMacIndex {
 public:
  using DevicePtr = std::shared_ptr<VanyxSmartDeviceModel>;
  using Store = std::unordered_map<std::string, DevicePtr>;

  VanyxDeviceMacIndex();
  ~VanyxDeviceMacIndex();
  VanyxDeviceMacIndex(const VanyxDeviceMacIndex&) = delete;
  VanyxDeviceMacIndex& operator=(const VanyxDeviceMacIndex&) = delete;

  // The store's writes, with the store locked exclusively. `model` is now stored under its id in place of
  // `previous` (null when the id was not stored; the same record when it is stored again).
  void stored(const DevicePtr& previous, const DevicePtr& model);
  void removed(const DevicePtr& model);
  // Every record of `store` is about to leave it.
  void cleared(const Store& store);

  // Moves the records whose MAC changed since the last call; with the store locked (shared is enough) and
  // the index's readers serialised.
  void catchUp();

  // Of the devices whose MAC in matching form equals `matchingMac` exactly, the one whose id was stored last
  // (a device paired again under a new id keeps its MAC); null when none.
  DevicePtr find(const std::string& matchingMac) const;

 private:
  struct Member {
    std::string mac;  // in matching form; empty when the record has none
    uint64_t position = 0;  // the id's place in store order: kept while the id stays stored
    // Weak, so that the index never keeps a removed record alive; while a record is a member the store
    // holds it.
    std::weak_ptr<VanyxSmartDeviceModel> record;
  };
  void link(const Member& member);
  void unlink(const Member& member);
  void refresh(Member& member, const VanyxSmartDeviceModel& record);

  std::shared_ptr<VanyxDeviceRelationWatch> watch_;
  std::unordered_map<const VanyxSmartDeviceModel*, Member> members_;
  std::unordered_map<std::string, std::map<uint64_t, std::weak_ptr<VanyxSmartDeviceModel>>> byMac_;  // by position
  uint64_t nextPosition_ = 0;
};

}  // namespace vanyx
