// The home side's questions about a device record (is it a gateway, does it speak Bluetooth, is it known
// only locally) and its home operations. Free functions over the shared record; each reads the record's
// fields once through its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device_model/records/device_model.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxHomeService;

// The cached record of a device id; null for an empty id (the cache is not asked) or an unknown one.
std::shared_ptr<VanyxSmartDeviceModel> vanyxsdk_deviceModelWithDeviceID(const std::string& devId);

bool vanyxsdk_isGateway(const VanyxSmartDeviceModel& model);               // deviceType 4, 7, 9 or 11
bool vanyxsdk_isHasBLECapability(const VanyxSmartDeviceModel& model);      // capability bit 10
bool vanyxsdk_isHasVanyxMeshCapbility(const VanyxSmartDeviceModel& model); // bit 11
bool vanyxsdk_isHasSigmeshCapability(const VanyxSmartDeviceModel& model);  // bit 15
bool vanyxsdk_isHasBeaconCapbility(const VanyxSmartDeviceModel& model);    // bit 21
bool vanyxsdk_ishasBluetoothCapability(const VanyxSmartDeviceModel& model);
// meta["ext_module_in"] read as an integer is 1.
bool vanyxsdk_isExtModuleActive(const VanyxSmartDeviceModel& model);
bool vanyxsdk_isBluetoothExt(const VanyxSmartDeviceModel& model);
// A Bluetooth extension module, or Bluetooth capability on a device that is not a gateway.
bool vanyxsdk_isAssociateWithBluetooth(const VanyxSmartDeviceModel& model);
// meta["isSupportDirectlyDevice"] read as a boolean.
bool vanyxsdk_isLocalDevice(const VanyxSmartDeviceModel& model);
// meta["hotspotName"] as text.
std::string vanyxsdk_ssidName(const VanyxSmartDeviceModel& model);

// Files the record under the home through the home cache (which stores it in the core cache).
void vanyxsdk_addToHome(const std::shared_ptr<VanyxSmartDeviceModel>& model, int64_t homeId);
// The record's own home service, made on first use and kept for the record's lifetime.
std::shared_ptr<VanyxHomeService> vanyxsdk_homeServiceOfDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model);
// Fetches the device's local configuration through the record's home service.
void vanyxsdk_updateLocalDeviceConfigWithDevId(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                               const std::string& devId, VanyxSuccessDict success,
                                               VanyxFailureError failure);

// Fetches the device's record from the cloud and files it under the home (the device object's home
// extension); success runs on the main queue once the cache holds the record. `userInfo` goes to the fetch
// unchanged (its "gid", when 1 or more, names the home asked); failures reach `failure` unchanged.
void vanyxsdk_syncDeviceInfoWithDevId(const std::string& devId, int64_t homeId, const Value& userInfo,
                                      VanyxSuccessHandler success, VanyxFailureError failure);

}  // namespace vanyx
