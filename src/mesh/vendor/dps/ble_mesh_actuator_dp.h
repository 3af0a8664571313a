// The actuator codec (alarms and actuators) and the sensor codec (reports only). Both read the EB report's
// two DP entries the same way; a two-byte value is big-endian, as the actuator's command side writes it.
#pragma once

#include "mesh/vendor/dps/ble_mesh_base_device_dp.h"

namespace vanyx {

class VanyxBLEMeshActuatorDP : public VanyxBLEMeshBaseDeviceDP {
 public:
  VanyxBLEMeshActuatorDP();
  uint32_t product() const override { return kVanyxBLEMeshProductActuator; }
  std::optional<VanyxBLEMeshDPModel> parseDataToDP(const Bytes& frame) const override { return parseReport(frame); }
  // The alarm command of a dictionary of at most two DPs; `characterMode` sends first characters (DP 150).
  static VanyxBLEMeshCommandPtr setAlarm(const Value& dps, bool characterMode);
  // The two DP entries of an EB report (bytes 10-14 and 15-19).
  static VanyxBLEMeshDPModel parseEntries(const Bytes& frame);

 protected:
  std::optional<VanyxBLEMeshDPModel> parseDB(const Bytes& frame) const override;
  std::optional<VanyxBLEMeshDPModel> parseEB(const Bytes& frame) const override { return parseEntries(frame); }
};

class VanyxBLEMeshSensorDP : public VanyxBLEMeshBaseDeviceDP {
 public:
  // Sensors take no DP commands.
  VanyxBLEMeshSensorDP() { setDps({}); }
  uint32_t product() const override { return kVanyxBLEMeshProductSensor; }
  std::optional<VanyxBLEMeshDPModel> parseDataToDP(const Bytes& frame) const override { return parseReport(frame); }

 protected:
  std::optional<VanyxBLEMeshDPModel> parseDB(const Bytes& frame) const override;
  std::optional<VanyxBLEMeshDPModel> parseEB(const Bytes& frame) const override {
    return VanyxBLEMeshActuatorDP::parseEntries(frame);
  }
};

}  // namespace vanyx
