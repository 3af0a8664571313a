// The host's helper for joining a device's Wi-Fi hotspot. Linux offers the SDK no way to join a network of
// its own, so a host that can do it installs a helper; without one the pairing layer reports the join as
// failed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/error.h"

namespace vanyx {

// The helper's error code for a network that is already joined (treated as success).
inline constexpr int64_t kVanyxHotspotAlreadyJoined = 13;

class VanyxHotspotHelper {
 public:
  using Completion = std::function<void(const std::optional<VanyxError>& error)>;
  virtual ~VanyxHotspotHelper() = default;
  // Joins the network and calls `completion` once, with none on success. Any thread.
  virtual void connectWifiWithSSID(const std::string& ssid, const std::string& password, Completion completion) = 0;
  // The same for the first network whose name starts with `prefix`.
  virtual void connectWifiWithSSIDPrefix(const std::string& prefix, const std::string& password,
                                         Completion completion) = 0;
  virtual void disconnectWifiWithSSID(const std::string& ssid) = 0;
};

// The installed helper, or null.
std::shared_ptr<VanyxHotspotHelper> vanyxsdk_hotspotHelper();
void vanyxsdk_setHotspotHelper(std::shared_ptr<VanyxHotspotHelper> helper);

}  // namespace vanyx
