// The per-chip module records of a device ("moduleMap"): firmware and protocol versions, online and
// upgrade state of its Wi-Fi, NB-IoT, Bluetooth, MCU, GPRS, Zigbee, infrared, sub-piece and mesh modules,
// and VanyxSmartDeviceModuleModel, which holds one record of each kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/model.h"

namespace vanyx {

// Shared field meanings: isOnline (the module is online), verSw (module firmware version), bv and pv
// (base firmware and protocol versions as decimal text), cadv (gateway component version), cdv (component
// version), type (module type), upgradeStatus (2 while an upgrade is in progress).

#define VANYX_DEVICE_WIFI_MODEL_PROPERTIES(X)        \
  X(bool, isOnline, setIsOnline, Any)                \
  X(std::string, bv, setBv, Any)                     \
  X(std::string, pv, setPv, Any)                     \
  X(std::string, verSw, setVerSw, Any)               \
  X(std::string, cadv, setCadv, Any)                 \
  X(std::string, cdv, setCdv, Any)                   \
  X(std::string, type, setType, Any)                 \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any)

#define VANYX_DEVICE_NBIOT_MODEL_PROPERTIES(X)      \
  X(bool, isOnline, setIsOnline, Any)               \
  X(std::string, bv, setBv, Any)                    \
  X(std::string, pv, setPv, Any)                    \
  X(std::string, verSw, setVerSw, Any)              \
  X(std::string, type, setType, Any)                \
  X(int64_t, upgradeStatus, setUpgradeStatus, Any)

#define VANYX_DEVICE_BLUETOOTH_MODEL_PROPERTIES(X)   \
  X(bool, isOnline, setIsOnline, Any)                \
  X(std::string, verSw, setVerSw, Any)               \
  X(std::string, pv, setPv, Any)                     \
  X(std::string, type, setType, Any)                 \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any)

#define VANYX_DEVICE_MCU_MODEL_PROPERTIES(X)         \
  X(bool, isOnline, setIsOnline, Any)                \
  X(std::string, verSw, setVerSw, Any)               \
  X(std::string, bv, setBv, Any)                     \
  X(std::string, pv, setPv, Any)                     \
  X(std::string, type, setType, Any)                 \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any)

#define VANYX_DEVICE_GPRS_MODEL_PROPERTIES(X)        \
  X(bool, isOnline, setIsOnline, Any)                \
  X(std::string, bv, setBv, Any)                     \
  X(std::string, pv, setPv, Any)                     \
  X(std::string, verSw, setVerSw, Any)               \
  X(std::string, type, setType, Any)                 \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any)

#define VANYX_DEVICE_INFRARED_MODEL_PROPERTIES(X)    \
  X(bool, isOnline, setIsOnline, Any)                \
  X(std::string, verSw, setVerSw, Any)               \
  X(std::string, cadv, setCadv, Any)                 \
  X(std::string, cdv, setCdv, Any)                   \
  X(std::string, type, setType, Any)                 \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any)

// Zigbee, sub-piece and mesh module records carry only these.
#define VANYX_DEVICE_PLAIN_MODULE_PROPERTIES(X)      \
  X(bool, isOnline, setIsOnline, Any)                \
  X(std::string, verSw, setVerSw, Any)               \
  X(std::string, type, setType, Any)                 \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any)

#define VANYX_DECLARE_MODULE_RECORD(Class, LIST)            \
  class Class : public VanyxModel<Class> {                  \
   public:                                                  \
    LIST(VANYX_DECLARE_PROPERTY)                            \
    static const ModelSchema<Class>& modelSchema();         \
  };

VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceWifiModel, VANYX_DEVICE_WIFI_MODEL_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceNBIoTModel, VANYX_DEVICE_NBIOT_MODEL_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceBluetoothModel, VANYX_DEVICE_BLUETOOTH_MODEL_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceMcuModel, VANYX_DEVICE_MCU_MODEL_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceGprsModel, VANYX_DEVICE_GPRS_MODEL_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceZigbeeModel, VANYX_DEVICE_PLAIN_MODULE_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceInfraredModel, VANYX_DEVICE_INFRARED_MODEL_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceSubpiecesModel, VANYX_DEVICE_PLAIN_MODULE_PROPERTIES)
VANYX_DECLARE_MODULE_RECORD(VanyxSmartDeviceSMeshModel, VANYX_DEVICE_PLAIN_MODULE_PROPERTIES)

#undef VANYX_DECLARE_MODULE_RECORD

// Nested records are shared between copies of a device record and never changed once set: to change one,
// copy it, change the copy and set it.
#define VANYX_DEVICE_MODULE_MODEL_PROPERTIES(X)                                     \
  X(std::shared_ptr<const VanyxSmartDeviceWifiModel>, wifi, setWifi, Any)           \
  X(std::shared_ptr<const VanyxSmartDeviceNBIoTModel>, nbIot, setNbIot, Any)        \
  X(std::shared_ptr<const VanyxSmartDeviceBluetoothModel>, bluetooth, setBluetooth, Any) \
  X(std::shared_ptr<const VanyxSmartDeviceMcuModel>, mcu, setMcu, Any)              \
  X(std::shared_ptr<const VanyxSmartDeviceGprsModel>, gprs, setGprs, Any)           \
  X(std::shared_ptr<const VanyxSmartDeviceZigbeeModel>, zigbee, setZigbee, Any)     \
  X(std::shared_ptr<const VanyxSmartDeviceInfraredModel>, infrared, setInfrared, Any) \
  X(std::shared_ptr<const VanyxSmartDeviceSubpiecesModel>, subpieces, setSubpieces, Any) \
  X(std::shared_ptr<const VanyxSmartDeviceSMeshModel>, smesh, setSmesh, Any)

class VanyxSmartDeviceModuleModel : public VanyxModel<VanyxSmartDeviceModuleModel> {
 public:
  VANYX_DEVICE_MODULE_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartDeviceModuleModel>& modelSchema();
};

}  // namespace vanyx
