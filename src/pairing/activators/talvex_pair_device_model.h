// VanyxTalvexPairDeviceModel: what one assisting (already paired) device has reported during a Talvex
// activator's life: the uuids of the new devices it found and the security level each reported. Kept per
// assisting device so that a device chosen after a scan can be added later.
//
// Used on the main queue by its activator; no lock.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxTalvexPairDeviceModel {
 public:
  explicit VanyxTalvexPairDeviceModel(std::string devId) : devId_(std::move(devId)) {}

  const std::string& devId() const { return devId_; }
  std::set<std::string>& scanUUIDs() { return scanUUIDs_; }
  const std::set<std::string>& scanUUIDs() const { return scanUUIDs_; }
  // uuid to the security level as the device reported it.
  Value& slRelation() { return slRelation_; }
  const Value& slRelation() const { return slRelation_; }

  // The uuids of `others` this device reported, without duplicates, in the order of `others`.
  std::vector<std::string> validUUIDsWithOther(const std::vector<std::string>& others) const;
  // The security levels recorded for these uuids (as their JSON values); uuids without a level add none.
  std::vector<Value> SLsWithUUIDs(const std::vector<std::string>& uuids) const;

 private:
  std::string devId_;
  std::set<std::string> scanUUIDs_;
  Value slRelation_ = Value::object();
};

}  // namespace vanyx
