// VanyxSmartMeshUtils: the small reads and conversions shared by the mesh stack and its manager (capability
// codes, the mesh's cached devices, the maker's MAC prefixes, the Mesh Proxy service, node ids), the byte
// and text operations the mesh layers use, and VanyxSIGMeshDpActionModel, one step of a batch of DP
// commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxBLEPeripheral;

class VanyxSmartMeshUtils {
 public:
  // Capability code: position 2 is "2" (DPs travel in vendor messages); needs 4 characters.
  static bool needUseVendorToPublishDps(std::string_view pcc);
  // Capability code: position 3 has bit 3 set (low-power node); needs 4 characters.
  static bool isLowPowerNodeIdWithPcc(std::string_view pcc);
  // The answer of the cached device of that node id; a node no cached device carries counts as low-power.
  static bool isLowPowerNodeIdWithNodeId(const std::string& nodeId, const std::string& meshId);
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> getMeshDeviceListByMeshId(const std::string& meshId);
  // True when a character lies outside printable ASCII (0x20 to 0x7E).
  static bool containConfusionString(std::string_view text);
  // True when the MAC (no separators) begins with one of the maker's prefixes (a setting, empty by default).
  static bool isVanyxDeviceByMac(std::string_view mac);

  // The mesh category extension of a device's meta ("meshCategoryExt"), "0000" when absent.
  static std::string meshCategoryExt(const VanyxSmartDeviceModel& device);
  static bool isSupportAutoBindAppKeyAndGroupModel(const VanyxSmartDeviceModel& device);
  static bool isSupportAutoBindAppKeyAndGroupModelByMeshCategoryExt(const std::optional<std::string>& ext);
  static bool isSupportSendGroupId(std::string_view ext);
  static bool isSupportRecoverByMeshCategoryExt(const std::optional<std::string>& ext);
  static bool isSupportTidAndNewQueryOpcode(const VanyxSmartDeviceModel& device);

  // True when one of the peripheral's discovered services is the Mesh Proxy Service "1828".
  static bool has1828Service(const VanyxBLEPeripheral& peripheral);

  // The conversions of VanyxBLEUtils, one implementation for both.
  static std::optional<std::string> addZeroToFront(std::string_view text, size_t length);
  static std::optional<std::string> addZeroToBack(std::string_view text, size_t length);
  static std::optional<std::string> addZero(std::string_view text, size_t length, bool isFront);
  static std::string ToHex(uint32_t number);
  static std::string dataTransfromBigOrSmall(std::string_view hex);
  static std::string binaryToHexString(std::string_view binary);

  // Node ids. A SIG mesh node id is the node's unicast address as 4 lower-case hex digits; it accepts fewer
  // digits and either letter case and answers none for text that is no such number, so every comparison of
  // node ids goes through one form. (Vendor mesh node ids: device_model/records/vendor_mesh_node_id.h.)
  static std::optional<std::string> sigMeshNodeId(std::string_view text);
  static std::string sigMeshNodeIdFromAddress(const Bytes& address);
};

// The data preceded by zero bytes up to `length`; none when the data is not shorter.
std::optional<Bytes> vanyxsdk_leftPad(const Bytes& data, size_t length);
// Digit pairs as bytes (VanyxBLEBeaconWiFiAdvFrame's reading).
std::optional<Bytes> vanyxsdk_convertHexStrToData(std::string_view hex);
// The substring of a range, or the empty text when it passes the end.
std::string safeSubstringWithRange(std::string_view text, size_t location, size_t length);

class VanyxSIGMeshDpActionModel {
 public:
  std::shared_ptr<VanyxSmartDeviceModel> deviceModel;
  Value dp = Value::object();
  VanyxSuccessHandler success;
  VanyxFailureError failure;

  // The pause after this step in milliseconds: 200 when the stored value is not positive.
  int64_t delayMills() const { return delayMills_ > 0 ? delayMills_ : 200; }
  void setDelayMills(int64_t mills) { delayMills_ = mills; }

 private:
  int64_t delayMills_ = 0;
};

}  // namespace vanyx
