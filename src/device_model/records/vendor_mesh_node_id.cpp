/*
 * Converts vendor mesh node ids between the decimal text of records and the hexadecimal text of
 * gateways, and matches records against either. Both readers go through nodeOfText, which differs
 * only in radix and yields a number from 1 to 255 or none. VanyxGatewayNodeId builds on these
 * functions and falls back to plain text comparison for other device types.
 */
#include "device_model/records/vendor_mesh_node_id.h"

#include <fmt/format.h>

#include <charconv>

#include "device_model/records/device_model.h"
#include "foundation/sdk_util.h"

namespace vanyx {

namespace {

constexpr uint32_t kVendorMeshLastNode = 0xFF;

// A whole text in `base` naming a node byte; a sign, a space or a trailing character makes it none.
std::optional<uint32_t> nodeOfText(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character it cannot use, so "0x0a" in base 16 ends at the "x"
  // and is refused here, as is a number too large for 32 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value == 0 || value > kVendorMeshLastNode) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> vanyxVendorMeshNodeOfRecordId(std::string_view recordNodeId) {
  // Only the text vanyxVendorMeshRecordIdOfNode writes: two digits, or more without a leading zero. A longer
  // text ("0005", "0010") is another kind of record's id.
  const bool recordForm = recordNodeId.size() == 2 || (recordNodeId.size() > 2 && recordNodeId.front() != '0');
  if (!recordForm) return std::nullopt;
  // "00" and "256" pass the form check and are refused by the range check in nodeOfText.
  return nodeOfText(recordNodeId, 10);
}

std::optional<uint32_t> vanyxVendorMeshAddressOfRecordId(std::string_view recordNodeId) {
  const auto node = vanyxVendorMeshNodeOfRecordId(recordNodeId);
  if (!node) return std::nullopt;
  // Node 10 gives 0x0A00.
  return *node << 8;
}

std::string vanyxVendorMeshRecordIdOfNode(uint32_t node) { return fmt::format("{:02}", node); }

std::string vanyxVendorMeshRecordIdOfHexId(std::string_view hexNodeId) {
  // "c8" becomes "200", and "0a" becomes "10".
  return vanyxVendorMeshRecordIdOfNode(VanyxSDKUtil::vanyxsdk_getIntValueByHex(hexNodeId));
}

std::optional<uint32_t> vanyxVendorMeshNodeOfGatewayId(std::string_view gatewayNodeId) {
  return nodeOfText(gatewayNodeId, 16);
}

std::optional<std::string> vanyxVendorMeshGatewayIdOfRecordId(std::string_view recordNodeId) {
  const auto node = vanyxVendorMeshNodeOfRecordId(recordNodeId);
  if (!node) return std::nullopt;
  return fmt::format("{:02x}", *node);
}

bool vanyxVendorMeshIdsNameOneNode(std::string_view recordNodeId, std::string_view gatewayNodeId) {
  const auto mine = vanyxVendorMeshNodeOfRecordId(recordNodeId);
  // The first test matters: two empty optionals compare equal, so without it two ids that name no
  // node would match.
  return mine && mine == vanyxVendorMeshNodeOfGatewayId(gatewayNodeId);
}

bool vanyxVendorMeshRecordIsNode(const VanyxSmartDeviceModel& record, std::string_view meshId, uint32_t node) {
  // An empty meshId is refused up front, otherwise it would match records that have no mesh id.
  if (record.deviceType() != kVanyxDeviceTypeVendorMesh || meshId.empty() || record.meshId() != meshId) return false;
  // An empty optional equals no number, so an id out of record form fails even for node 0.
  return vanyxVendorMeshNodeOfRecordId(record.nodeId()) == node;
}

VanyxGatewayNodeId VanyxGatewayNodeId::ofRecord(const VanyxSmartDeviceModel& record) {
  std::string nodeId = record.nodeId();
  if (record.deviceType() != kVanyxDeviceTypeVendorMesh) return VanyxGatewayNodeId(std::move(nodeId));
  // The empty text stands for no node, and names() matches it to nothing.
  return VanyxGatewayNodeId(vanyxVendorMeshGatewayIdOfRecordId(nodeId).value_or(std::string()));
}

VanyxGatewayNodeId VanyxGatewayNodeId::fromGateway(std::string text) { return VanyxGatewayNodeId(std::move(text)); }

bool VanyxGatewayNodeId::names(const VanyxSmartDeviceModel& record) const {
  if (text_.empty()) return false;
  if (record.deviceType() == kVanyxDeviceTypeVendorMesh) return vanyxVendorMeshIdsNameOneNode(record.nodeId(), text_);
  return record.nodeId() == text_;
}

std::optional<VanyxGatewayNodeId> VanyxGatewayNodeId::vendorMeshForm() const {
  const auto node = vanyxVendorMeshNodeOfGatewayId(text_);
  if (!node) return std::nullopt;
  // Rewriting the number evens out case and padding: "A" and "0A" both become "0a", which the
  // text-based operator== needs.
  return VanyxGatewayNodeId(fmt::format("{:02x}", *node));
}

}  // namespace vanyx
