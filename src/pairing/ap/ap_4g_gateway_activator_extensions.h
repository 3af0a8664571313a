// VanyxAP4GGatewayActivatorExtensions: the hotspot extensions of a 4G gateway run, with one more block that
// receives the gateway's message (none once the mobile settings were written, else its answer).
#pragma once

#include <functional>
#include <optional>

#include "pairing/ap/ap_activator_extensions.h"

namespace vanyx {

class VanyxAP4GGatewayActivatorExtensions : public VanyxAPActivatorExtensions {
 public:
  using GatewayMessageBlock = std::function<void(const std::optional<Value>& message)>;

  using VanyxAPActivatorExtensions::VanyxAPActivatorExtensions;

  void add4GGatewayDeviceMsgExtensionsBlock(GatewayMessageBlock block) { didRecive4GGatewayMsgBlock_ = std::move(block); }
  // Calls the gateway message block when one is set.
  void activatorExtensionsDidRecive4GGatewayDeviceMsg(const std::optional<Value>& message) {
    if (didRecive4GGatewayMsgBlock_) didRecive4GGatewayMsgBlock_(message);
  }

 private:
  GatewayMessageBlock didRecive4GGatewayMsgBlock_;
};

}  // namespace vanyx
