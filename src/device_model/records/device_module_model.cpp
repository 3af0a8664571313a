#include "device_model/records/device_module_model.h"

#include "foundation/model_mapper.h"

namespace vanyx {

#define VANYX_DEFINE_MODULE_SCHEMA(Class, LIST)                                     \
  const ModelSchema<Class>& Class::modelSchema() {                                  \
    using Self = Class;                                                             \
    static const auto schema = ModelSchema<Self>() LIST(VANYX_REGISTER_PROPERTY);   \
    return schema;                                                                  \
  }                                                                                 \
  template class VanyxModel<Class>;

VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceWifiModel, VANYX_DEVICE_WIFI_MODEL_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceNBIoTModel, VANYX_DEVICE_NBIOT_MODEL_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceBluetoothModel, VANYX_DEVICE_BLUETOOTH_MODEL_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceMcuModel, VANYX_DEVICE_MCU_MODEL_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceGprsModel, VANYX_DEVICE_GPRS_MODEL_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceZigbeeModel, VANYX_DEVICE_PLAIN_MODULE_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceInfraredModel, VANYX_DEVICE_INFRARED_MODEL_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceSubpiecesModel, VANYX_DEVICE_PLAIN_MODULE_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceSMeshModel, VANYX_DEVICE_PLAIN_MODULE_PROPERTIES)
VANYX_DEFINE_MODULE_SCHEMA(VanyxSmartDeviceModuleModel, VANYX_DEVICE_MODULE_MODEL_PROPERTIES)

#undef VANYX_DEFINE_MODULE_SCHEMA

}  // namespace vanyx
