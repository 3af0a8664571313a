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
#include <vector>

#include "device_model/cache/record_index.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// A record's MAC in the form lookups by MAC compare: lower case with the colons removed; none for an empty
// MAC.
std::optional<std::string> vanyxsdk_matchingMac(std::string_view mac);

class VanyxDeviceMacIndex : public VanyxRecordIndex {
 public:
  // Of the devices whose MAC in matching form equals `matchingMac` exactly, the one whose id was stored last
  // (a device paired again under a new id keeps its MAC); null when none.
  DevicePtr find(const std::string& matchingMac) const;

 private:
  // One key: the MAC in matching form, empty when the record has none.
  std::vector<std::string> keysOf(const VanyxSmartDeviceModel& record) const override;
  void link(const Member& member) override;
  void unlink(const Member& member) override;
  void unlinkAll() override;

  std::unordered_map<std::string, std::map<uint64_t, std::weak_ptr<VanyxSmartDeviceModel>>> byMac_;  // by position
};

}  // namespace vanyx
