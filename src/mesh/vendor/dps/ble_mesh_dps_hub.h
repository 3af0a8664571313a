// VanyxBLEMeshDPSHub: the one owner of the vendor mesh DP codecs (base, light, electrician, actuator,
// sensor, searched in that order). It picks the codec of a DP dictionary or of a report's product type,
// queues DP commands on the local mesh link or sends them through the mesh gateway as raw bytes, and writes
// decoded reports into the device cache. VanyxBleMeshParseService is the manager's way in for received
// frames. Node ids are two lower-case hex digits, as pairing registers them and gateways send them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "mesh/vendor/dps/ble_mesh_base_device_dp.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxBLEMeshDPSHub {
 public:
  static VanyxBLEMeshDPSHub& sharedInstance();
  VanyxBLEMeshDPSHub();

  const std::vector<std::unique_ptr<VanyxBLEMeshBaseDeviceDP>>& deviceDPS() const { return deviceDPS_; }
  // The product type text of the first codec that accepts the dictionary; none when no codec does.
  std::optional<std::string> checkPcc(const Value& dps) const;
  // "01", "02", "04", "08", "10"; none for another product type.
  static std::optional<std::string> productStr(uint32_t product);
  // The one command of a DP dictionary for a node (its id: one or two hex digits; "ffff": every node) or a
  // group (`isGroup`: its address in decimal), with the pcc set; none when no codec accepts the dictionary,
  // no encoder yields a command, or the node id does not read.
  VanyxBLEMeshCommandPtr commandWithNodeId(const std::string& nodeId, const std::string& pcc, const Value& dps,
                                           bool isGroup) const;
  // Queues that command on the manager's paced queue; nothing happens without one.
  void sendCommandWithNodeId(const std::string& nodeId, const std::string& pcc, const Value& dps, bool isGroup);
  // Sends its raw bytes through the current mesh's gateway; the outcome is only logged.
  void sendRawWithNodeId(const std::string& nodeId, const std::string& pcc, const Value& dps, bool isGroup);
  // A DB or EB report into the device cache, by the codec of byte 9.
  void parseReceivedData(const Bytes& frame);
  // One entry of an online-state report into the device cache, by the codec of `product`.
  void parseReceivedOnlineStateData(const Bytes& frame, uint32_t product, bool isFirst);
  // The codec of a product type, or none.
  const VanyxBLEMeshBaseDeviceDP* codecForProduct(uint32_t product) const;

 private:
  std::vector<std::unique_ptr<VanyxBLEMeshBaseDeviceDP>> deviceDPS_;
};

class VanyxBleMeshParseService {
 public:
  static void parseReceivedDataWithBytes(const Bytes& frame);
  // Both entries of an online-state report; a first device without a product type drops the whole report.
  static void parseReceivedOnlineStateDataWithBytes(const Bytes& frame);
  // The device of the current mesh home with this node byte (0: none).
  static std::shared_ptr<VanyxSmartDeviceModel> getModelByAddress(uint32_t nodeByte);
  // Characters 2-3 of the device's pcc as hex; 0 for a shorter or unreadable one.
  static uint32_t bigType(const VanyxSmartDeviceModel& device);
};

}  // namespace vanyx
