// VanyxSmartVanyxLinkActivator: adds a link device from a scanned QR code: the cloud parses the code, binds
// the device it names to a home, and the device's record is fetched into the local caches. Every call makes
// its own cloud service; blocks run on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// The QR-code actions that bind a link device.
inline constexpr std::string_view kVanyxLinkBindActionName = "device_net_conn_bind_vanyxlink";
inline constexpr std::string_view kVanyxLinkBindActionNameAlternative = "device_net_conn_bind_zelvolink";

// The device a QR-code parse answer names: its uuid, or the 1501 error when the answer carries another
// action or no uuid.
struct VanyxLinkQRCodeDevice {
  std::string uuid;
  std::optional<VanyxError> error;
};
VanyxLinkQRCodeDevice vanyxsdk_linkDeviceOfQRCodeAnswer(const Value& answer);
// The device id of a link bind answer; empty when there is none.
std::string vanyxsdk_linkDeviceIdOfBindAnswer(const Value& answer);

class VanyxSmartVanyxLinkActivator {
 public:
  using DeviceSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;

  // Parse, bind, sync. Success receives the cached record of the new device. A code of another action
  // fails with 1501 "The QRCode is NOT used to bind VanyxLink device."; a parse answer without a device
  // uuid, a bind answer without a device id, or a device that did not reach the cache fail with 1501
  // before anything further is asked. Cloud and sync failures pass through unchanged.
  void bindVanyxLinkDeviceWithQRCode(const std::string& code, int64_t homeId, DeviceSuccess success,
                                     VanyxFailureError failure);

  // The flow's two cloud steps: the uuid of the code's device, and the id of the device bound to the home.
  static void _parseQRCode(const std::string& code, VanyxSuccessString success, VanyxFailureError failure);
  static void _bindWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessString success,
                            VanyxFailureError failure);
};

}  // namespace vanyx
