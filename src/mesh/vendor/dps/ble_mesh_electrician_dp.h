// The electrician codec (switches and sockets of up to six sub-switches): sub-switch states, countdowns and
// timers to commands; DB, EB and online-state reports back to DPs.
#pragma once

#include "mesh/vendor/dps/ble_mesh_base_device_dp.h"

namespace vanyx {

class VanyxBLEMeshElectricianDP : public VanyxBLEMeshBaseDeviceDP {
 public:
  VanyxBLEMeshElectricianDP();
  uint32_t product() const override { return kVanyxBLEMeshProductElectrician; }
  std::optional<VanyxBLEMeshDPModel> parseDataToDP(const Bytes& frame) const override { return parseReport(frame); }
  std::optional<VanyxBLEMeshDPModel> parseOnlineStateDataToDP(const Bytes& frame, bool isFirst) const override;

  // Each hex digit (either case) as four bit digits, after a leading "0" for an odd length.
  static std::string hexToBinaryString(std::string_view hex);
  // The bit digits, padded on the left to a multiple of four, as upper-case hex digits; groups that are not
  // bit digits are skipped.
  static std::string binaryToHexString(std::string_view binary);

 protected:
  std::optional<VanyxBLEMeshDPModel> parseDB(const Bytes& frame) const override;
  std::optional<VanyxBLEMeshDPModel> parseEB(const Bytes& frame) const override;

 private:
  static VanyxBLEMeshCommandPtr encodeCountdown(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeSubSwitchState(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeTimer(const Value& dps);
  static VanyxBLEMeshCommandPtr encodeTimerQuery(const Value& dps);
};

}  // namespace vanyx
