// The light codec: colour, brightness, white temperature, modes and scenes to the light commands; DB, EB and
// online-state reports back to DPs. A DB report in scene mode asks the node for its scene 0.5 s later.
#pragma once

#include "mesh/vendor/dps/ble_mesh_base_device_dp.h"

namespace vanyx {

class VanyxBLEMeshLightDP : public VanyxBLEMeshBaseDeviceDP {
 public:
  VanyxBLEMeshLightDP();
  uint32_t product() const override { return kVanyxBLEMeshProductLight; }
  std::optional<VanyxBLEMeshDPModel> parseDataToDP(const Bytes& frame) const override { return parseReport(frame); }
  std::optional<VanyxBLEMeshDPModel> parseOnlineStateDataToDP(const Bytes& frame, bool isFirst) const override;

  // The colour command (09, R, G, B, warm, cool, num, step, valid); none when a field is outside 0-255.
  static VanyxBLEMeshCommandPtr colourCommand(int64_t r, int64_t g, int64_t b, int64_t warm, int64_t cool,
                                              int64_t num, int64_t step, int64_t valid);
  // Set: called at once, in place of the scene query a DB report in scene mode schedules (tests, fuzzing).
  // Default (none): the query 0.5 s later, through the manager when logged in and the node is online, else
  // as raw bytes through the gateway.
  static void setSceneQueryForTesting(std::function<void(uint32_t address)> query);

 protected:
  std::optional<VanyxBLEMeshDPModel> parseDB(const Bytes& frame) const override;
  std::optional<VanyxBLEMeshDPModel> parseEB(const Bytes& frame) const override;

 private:
  static VanyxBLEMeshCommandPtr encodeBrightness(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeTemperature(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeRgb(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeWarmCool(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeMode(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeScene(const Value& dps, int dpId);
};

// The scene query of one node, as a DB report in scene mode sets off (0.5 s after it, on the main queue).
void vanyxsdk_vmeshQueryLightScene(uint32_t address);

}  // namespace vanyx
