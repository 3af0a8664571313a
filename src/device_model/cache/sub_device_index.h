// VanyxSubDeviceIndex: the cached devices grouped by the gateway that reaches them (parentId), and within a
// gateway by node id, so that a gateway's report names its sub-device without a scan of every cached device.
// Kept current with each write of the device store (stored, removed, cleared) and with each change of a
// stored record's gateway or node id, which the record notes to the index's watch (catchUp applies them):
// no read ever rebuilds it. Not thread-safe by itself: the core cache guards it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/records/relation_watch.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxSubDeviceIndex {
 public:
  using DevicePtr = std::shared_ptr<VanyxSmartDeviceModel>;
  using Store = std::unordered_map<std::string, DevicePtr>;

  VanyxSubDeviceIndex();
  ~VanyxSubDeviceIndex();
  VanyxSubDeviceIndex(const VanyxSubDeviceIndex&) = delete;
  VanyxSubDeviceIndex& operator=(const VanyxSubDeviceIndex&) = delete;

  // The store's writes, with the store locked exclusively. `model` is now stored under its id in place of
  // `previous` (null when the id was not stored; the same record when it is stored again).
  void stored(const DevicePtr& previous, const DevicePtr& model);
  void removed(const DevicePtr& model);
  // Every record of `store` is about to leave it.
  void cleared(const Store& store);

  // Moves the records whose gateway or node id changed since the last call; with the store locked (shared is
  // enough) and the index's readers serialised.
  void catchUp();

  // The first device, in the order the ids were first stored, whose gateway is `gwId` and whose node id is
  // `nodeId`; null when none. `gwId` must not be empty (devices without a gateway are not indexed).
  DevicePtr find(const std::string& gwId, const std::string& nodeId) const;
  // Every device whose gateway is `gwId`, in the order their ids were first stored; empty when none. `gwId`
  // must not be empty.
  std::vector<DevicePtr> subDevicesOf(const std::string& gwId) const;

 private:
  struct Member {
    std::string parentId;
    std::string nodeId;
    uint64_t position = 0;  // the id's place in store order: kept while the id stays stored
    // Weak, so that the index never keeps a removed record alive; while a record is a member the store
    // holds it.
    std::weak_ptr<VanyxSmartDeviceModel> record;
  };
  struct Gateway {
    std::map<uint64_t, std::weak_ptr<VanyxSmartDeviceModel>> subDevices;  // by position
    std::unordered_map<std::string, std::vector<uint64_t>> byNodeId;      // node id -> positions, ascending
  };
  void link(const Member& member);
  void unlink(const Member& member);
  // Reads the record's relation fields again and moves it when they changed.
  void refresh(Member& member, const VanyxSmartDeviceModel& record);

  std::shared_ptr<VanyxDeviceRelationWatch> watch_;
  std::unordered_map<const VanyxSmartDeviceModel*, Member> members_;
  std::unordered_map<std::string, Gateway> gateways_;
  uint64_t nextPosition_ = 0;
};

}  // namespace vanyx
