// The post data of "vanyx.m.dm.device.active", the cloud registration of a device that is activated over BLE
// alone (plug-and-play): built from the device's session, the information record it answered to the query
// (command 26) and the pairing token. Every road that activates such a device (the single plug-and-play
// activation and the multi-device pairing) sends exactly this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ble/frame/scan/dev_info_models.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/value.h"

namespace vanyx {

// The activation API and its version.
inline constexpr std::string_view kVanyxPlugPlayActiveApi = "vanyx.m.dm.device.active";
inline constexpr std::string_view kVanyxPlugPlayActiveApiVersion = "1.0";

// The post data: "uuid", "devId", "token", "encryptedAuthKey" (the session's authKey), "productKey",
// "firmwareKey", the five versions, "devAttribute", "modules" and "options" (each pretty-printed JSON text)
// and, for a session that supports the second secure channel, "btScyChannel" {"enable": 1, "version": "1.0"}.
// An entry whose value is absent is left out: a text the record does not carry (no record at all when the
// device's answer was too short: the numbers and flags inside "modules" and "options" are then 0 and false)
// and an empty token or authKey. "options" carries "communicatePriority" only when it is not empty, and
// "share" 1 for a device several users share (businessType 1), else 0.
Value vanyxPlugPlayActivePostParam(const VanyxBLEDeviceFields& session,
                                   const std::optional<VanyxBLEPlugPlayDevInfo>& info, const std::string& token);
// The same from a session object (no session: as one with every field empty).
Value vanyxPlugPlayActivePostParam(const VanyxBLEDevicePtr& session, const std::optional<VanyxBLEPlugPlayDevInfo>& info,
                                   const std::string& token);

}  // namespace vanyx
