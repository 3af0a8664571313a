// A vendor mesh node's id in its two written forms. A device record of the vendor mesh (device type 6) holds
// it as decimal text of at least two digits ("05", "10", "200"); mesh gateways and the cloud's raw records
// name the same node in hexadecimal ("05", "0a", "c8"). Every reader and writer of a record's id goes through
// here: nodes 1 to 9 read the same in both radixes, so a reader that takes the wrong one fails only for the
// others, and reaches another node instead of none. Records of other kinds hold ids that read alike (a SIG
// mesh record's four hex digits, "0005" or "0010"), so a reader that looks for a node among a home's records
// asks here whether a record is that node's, never compares ids itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vanyx {

class VanyxSmartDeviceModel;

inline constexpr uint64_t kVanyxDeviceTypeVendorMesh = 6;  // the device type of a vendor mesh record

// The node byte (1 to 255) that a record's id names. None for a text not in record form (decimal digits, two
// of them or more without a leading zero: "05", "10", "200", never "5", "005" or "0010") or a number that is
// no node byte: such a record names no node, never some other one.
std::optional<uint32_t> vanyxVendorMeshNodeOfRecordId(std::string_view recordNodeId);

// The node's 16-bit mesh address (its byte in the high half), as command frames and the device cache name
// it; none as above.
std::optional<uint32_t> vanyxVendorMeshAddressOfRecordId(std::string_view recordNodeId);

// The record's text for a node byte: at least two decimal digits.
std::string vanyxVendorMeshRecordIdOfNode(uint32_t node);

// The record's text for an id in hexadecimal, as a record arrives from the cloud: the value of its leading
// hex digits (0 when none), written as at least two decimal digits.
std::string vanyxVendorMeshRecordIdOfHexId(std::string_view hexNodeId);

// The node byte (1 to 255) that a gateway's hexadecimal id (either letter case) names; none for an empty
// text, a text that is not all hex digits, or a number that is no node byte.
std::optional<uint32_t> vanyxVendorMeshNodeOfGatewayId(std::string_view gatewayNodeId);

// The gateways' text for the node a record's id names: two lower-case hex digits; none as above.
std::optional<std::string> vanyxVendorMeshGatewayIdOfRecordId(std::string_view recordNodeId);

// Whether a gateway's hexadecimal id (either letter case) names the node of a record's id. An id of either
// side that names no node matches nothing.
bool vanyxVendorMeshIdsNameOneNode(std::string_view recordNodeId, std::string_view gatewayNodeId);

// Whether `record` is the vendor mesh record of mesh `meshId` for node byte `node`. A record of another kind
// or of another mesh, or whose id is not in record form, is no vendor node's.
bool vanyxVendorMeshRecordIsNode(const VanyxSmartDeviceModel& record, std::string_view meshId, uint32_t node);

// The id by which a gateway names one of its sub-devices in every frame it sends or takes ("cid" of commands,
// queries and reports, node lists of online and offline reports, firmware progress): a vendor mesh record's
// node as two lower-case hex digits, any other record's id as it stands. Made only from a record or from
// what a gateway wrote, so a record's own id text never reaches a gateway's frame or a comparison with one:
// for a vendor mesh node the two texts differ from node 10 on ("10" in the record, "0a" to the gateway,
// whose "10" is node 16).
class VanyxGatewayNodeId {
 public:
  // The id gateways name `record` by; empty when the record has no id or a vendor mesh record's id names
  // no node (such a record is reached through no gateway).
  static VanyxGatewayNodeId ofRecord(const VanyxSmartDeviceModel& record);
  // An id as a gateway wrote it in a frame.
  static VanyxGatewayNodeId fromGateway(std::string text);

  // The text a frame carries.
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Whether this id names `record`: for a vendor mesh record the same node byte (either letter case of the
  // hex digits), for any other record the same text. An empty id names no record.
  bool names(const VanyxSmartDeviceModel& record) const;
  // The form a vendor mesh record of this node is filed under (two lower-case hex digits) when the text
  // names a node byte in hex; none otherwise.
  std::optional<VanyxGatewayNodeId> vendorMeshForm() const;

  friend bool operator==(const VanyxGatewayNodeId&, const VanyxGatewayNodeId&) = default;

 private:
  explicit VanyxGatewayNodeId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vanyx
