// The calls that pass between the device control layer and the Matter kit, a module outside the SDK.
//
// Registration: the kit registers a VanyxSmartDeviceClass (device_class_registry.h) whose
// canHandleMatterMessage answers for Matter devices (asked with true and the record's isOriginMatter) and
// whose deviceWithDeviceId makes the kit's subclass of VanyxSmartDevice.
// DP commands: the Matter DP engine pipeline calls the kit object's publishDps(dps, 2, success, failure) and
// relies on exactly one of the two callbacks; on failure it hands the command to the next pipeline.
// Removal: remove() of a device whose record has isOriginMatter calls the kit object's remove() with the
// app's callbacks.
// State: the kit writes online, local-online, controllable and node id of its devices into
// VanyxMatterHandleService (matter_handle_service.h), which the device records read through their hooks
// (online rules matterIsOnline and matterIsLocalOnline, record hooks matterCanControl and matterNodeId).
// Connecting a Matter device is refused with 3010 without asking the kit.
#pragma once

#include "device/device_class_registry.h"
#include "device/smart_device.h"

namespace vanyx {

// Whether a record counts as a Matter device for the kit lookup: isOriginMatter or isVanyxWIFIMatterDevice,
// or device type 16 with Matter support.
bool vanyxIsMatterDevice(const VanyxSmartDeviceModel& model);

}  // namespace vanyx
