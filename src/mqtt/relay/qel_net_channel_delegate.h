// What the relay channel asks of, and tells, the device side (the relay facade). Every operation has a
// default that takes no part.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartQelNetChannel;

class VanyxSmartQelNetChannelDelegate {
 public:
  virtual ~VanyxSmartQelNetChannelDelegate() = default;

  // True when `devId` is a cached relay-capable device: only such devices are recorded behind other phones.
  virtual bool isQelNetDevice(const std::string& /*devId*/) { return false; }
  // Another phone's view of one device (a direct-device entry).
  virtual void syncDevicStatusWithData(const Value& /*entry*/) {}
  // The direct-device entries of this phone; none when the delegate does not keep them.
  virtual std::optional<Value> requireDirectlyConnectedDevice() { return std::nullopt; }
  // These devices lost (or may have lost) their relay route.
  virtual void updateOnlineWithDevice(const std::set<std::string>& /*devIds*/) {}
  // A relayed DP command; true when this phone carried it out (it reaches the device directly).
  virtual bool entryDidReceivePublishData(VanyxSmartQelNetChannel& /*channel*/, const Value& /*item*/) {
    return false;
  }
  // A relayed DP report of a device already checked with isQelNetDevice.
  virtual void entryDidReceiveReportData(VanyxSmartQelNetChannel& /*channel*/, const Value& /*item*/) {}
};

}  // namespace vanyx
