#include "device_model/records/vendor_mesh_node_id.h"

#include <fmt/format.h>

#include <charconv>

#include "foundation/sdk_util.h"

namespace vanyx {

namespace {

constexpr uint32_t kVendorMeshLastNode = 0xFF;

// A whole text in `base` naming a node byte; a sign, a space or a trailing character makes it none.
std::optional<uint32_t> nodeOfText(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value == 0 || value > kVendorMeshLastNode) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> vanyxVendorMeshNodeOfRecordId(std::string_view recordNodeId) {
  return nodeOfText(recordNodeId, 10);
}

std::optional<uint32_t> vanyxVendorMeshAddressOfRecordId(std::string_view recordNodeId) {
  const auto node = vanyxVendorMeshNodeOfRecordId(recordNodeId);
  if (!node) return std::nullopt;
  return *node << 8;
}

std::string vanyxVendorMeshRecordIdOfNode(uint32_t node) { return fmt::format("{:02}", node); }

std::string vanyxVendorMeshRecordIdOfHexId(std::string_view hexNodeId) {
  return vanyxVendorMeshRecordIdOfNode(VanyxSDKUtil::vanyxsdk_getIntValueByHex(hexNodeId));
}

std::optional<std::string> vanyxVendorMeshGatewayIdOfRecordId(std::string_view recordNodeId) {
  const auto node = vanyxVendorMeshNodeOfRecordId(recordNodeId);
  if (!node) return std::nullopt;
  return fmt::format("{:02x}", *node);
}

bool vanyxVendorMeshIdsNameOneNode(std::string_view recordNodeId, std::string_view gatewayNodeId) {
  const auto mine = vanyxVendorMeshNodeOfRecordId(recordNodeId);
  return mine && mine == nodeOfText(gatewayNodeId, 16);
}

}  // namespace vanyx
