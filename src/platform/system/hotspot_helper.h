// The helper for joining a device's Wi-Fi hotspot. On a host whose NetworkManager is on the system bus the
// SDK's NetworkManager helper (platform/net/network_manager.h) is the default; a host may install its own;
// without either the pairing layer reports the join as failed.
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

// The installed helper, else the NetworkManager helper when NetworkManager is there, else null.
std::shared_ptr<VanyxHotspotHelper> vanyxsdk_hotspotHelper();
// Installs the host's helper; null goes back to the default.
void vanyxsdk_setHotspotHelper(std::shared_ptr<VanyxHotspotHelper> helper);

}  // namespace vanyx
