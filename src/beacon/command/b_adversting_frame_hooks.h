// What a version 1 frame asks of the beacon cloud requests (cloud/), which sit above the frame codecs: the
// beacon module installs the hook when it starts. Until then the binding query answers as a failed request.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/error.h"

namespace vanyx {

struct VanyxBAdverstingFrameHooks {
  using BindingStatusResult = std::function<void(bool success, bool isBound, const std::optional<VanyxError>& error)>;
  // Asks the cloud whether the device of the advert (its uuid, its MAC and the advert as hex text) is bound;
  // `result` gets the answer once, on the main queue. Default: (false, false, none) posted to the main queue.
  std::function<void(const std::string& uuid, const std::string& mac, const std::string& encryptValue,
                     BindingStatusResult result)>
      queryDeviceBindingStatus;
};

// The installed hooks (a copy); empty members are filled with the defaults.
VanyxBAdverstingFrameHooks vanyxBAdverstingFrameHooks();
void vanyxInstallBAdverstingFrameHooks(VanyxBAdverstingFrameHooks hooks);

}  // namespace vanyx
