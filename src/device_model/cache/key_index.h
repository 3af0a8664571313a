// VanyxDeviceKeyIndex: the cached devices by a key that a higher subsystem reads off a record (the beacon
// side: a quick beacon's node id, read from its meta), so that its lookups never walk or parse every cached
// device. The key is read once when a record is stored and again only when the record notes a change of its
// meta (records note it to the index's watch, as they note MAC changes); a key function installed later keys
// the stored records then. Not thread-safe by itself: the core cache guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/cache/record_index.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// A record's key; none for a record that has none.
using VanyxDeviceKeyFunction = std::function<std::optional<std::string>(const VanyxSmartDeviceModel&)>;

class VanyxDeviceKeyIndex : public VanyxRecordIndex {
 public:
  // Keys every stored record again with `keyOf` (empty: no record has a key).
  void setKeyFunction(VanyxDeviceKeyFunction keyOf);
  // Of the devices with this key, the one stored first; null when none.
  DevicePtr find(const std::string& key) const;

 private:
  std::vector<std::string> keysOf(const VanyxSmartDeviceModel& record) const override;
  void link(const Member& member) override;
  void unlink(const Member& member) override;
  void unlinkAll() override;

  VanyxDeviceKeyFunction keyOf_;
  std::unordered_map<std::string, std::map<uint64_t, std::weak_ptr<VanyxSmartDeviceModel>>> byKey_;  // by position
};

}  // namespace vanyx
