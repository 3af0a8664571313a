// The beacon facts of a device record's cloud "meta" dictionary: VanyxDeviceMetaObject (the category text
// and "beaconData") and VanyxBeaconDataObject (generation, protocol version, flag byte, quick-beacon mesh
// and node ids), with the typed questions the subsystem asks of them. Malformed meta never fails: what
// cannot be read is left unset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// The content of "beaconData". Values are kept as the JSON gives them (a number stays a number), so each
// question below says how it reads a field that is not text.
class VanyxBeaconDataObject {
 public:
  // Flag bits (the `flag` text read as a hex number).
  static constexpr uint32_t kSharedDeviceBit = 0x10;
  static constexpr uint32_t kLowPowerBit = 0x20;
  static constexpr uint32_t kOTASupportedBit = 0x40;
  static constexpr uint32_t kOneWayBit = 0x80;  // set: the device cannot listen to the phone

  // A new object from a dictionary; none for anything else.
  static std::shared_ptr<VanyxBeaconDataObject> modelWithJSON(const Value& json);
  // Sets the fields named by the dictionary's keys; other keys (and a non-dictionary) are ignored.
  void initWithJSON(const Value& json);

  const Value& pv() const { return pv_; }                      // "pv": protocol version, two hex digits
  const Value& flag() const { return flag_; }                  // "flag": flag byte as hex text
  const Value& meshId() const { return meshId_; }              // "meshId"
  const Value& beaconNodeId() const { return beaconNodeId_; }  // "beaconNodeId": node id (hex text)
  const Value& beaconVer() const { return beaconVer_; }        // "beaconVer": "2" for quick beacons

  // The flag text read as an unsigned hex number (blanks and "0x" skipped, reading stops at the first
  // non-digit, no leading digit gives 0); none unless `flag` is a non-empty text.
  std::optional<uint32_t> numberValueOfFlag() const;
  // False when there is no flag value.
  bool isSharedDevice() const;
  bool isLowPower() const;
  bool isOTASupported() const;
  bool isTwoWayCommunication() const;

 private:
  bool flagBit(uint32_t mask, bool whenSet) const;

  Value pv_;
  Value flag_;
  Value meshId_;
  Value beaconNodeId_;
  Value beaconVer_;
};

class VanyxDeviceMetaObject {
 public:
  // A new object from a dictionary; none for anything else.
  static std::shared_ptr<VanyxDeviceMetaObject> modelWithJSON(const Value& json);
  // Sets "beaconCategory" and "beaconData" (see setValue); other keys are ignored.
  void initWithJSON(const Value& json);
  // "beaconData" must be JSON text of an object, parsed into beaconData(); any other value (a dictionary
  // included), text that does not parse or JSON that is no object leave beaconData() unset. Keys that are
  // no field are ignored.
  void setValue(const Value& value, const std::string& key);

  const Value& beaconCategory() const { return beaconCategory_; }
  const std::shared_ptr<VanyxBeaconDataObject>& beaconData() const { return beaconData_; }

  // beaconData's pv is the text "00" or "01", its flag value exists and the one-way bit is clear.
  bool isTwoWayBeacon() const;
  // beaconData's beaconVer, as text (a number 2 reads "2"), is "2".
  bool isBeaconVer2() const;

 private:
  Value beaconCategory_;
  std::shared_ptr<VanyxBeaconDataObject> beaconData_;
};

// A new meta object from the record's `meta` when it is a dictionary; none otherwise. Parsed on each call.
std::shared_ptr<VanyxDeviceMetaObject> getMetaObject(const VanyxSmartDeviceModel& device);

}  // namespace vanyx
