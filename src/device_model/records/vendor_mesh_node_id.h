// A vendor mesh node's id in its two written forms. A device record of the vendor mesh (device type 6) holds
// it as decimal text of at least two digits ("05", "10", "200"); mesh gateways and the cloud's raw records
// name the same node in hexadecimal ("05", "0a", "c8"). Every reader and writer of a record's id goes through
// here: nodes 1 to 9 read the same in both radixes, so a reader that takes the wrong one fails only for the
// others, and reaches another node instead of none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanyx {

// The node byte (1 to 255) that a record's id names. None for an empty text, a text that is not all decimal
// digits, or a number that is no node byte: such a record names no node, never some other one.
std::optional<uint32_t> vanyxVendorMeshNodeOfRecordId(std::string_view recordNodeId);

// The node's 16-bit mesh address (its byte in the high half), as command frames and the device cache name
// it; none as above.
std::optional<uint32_t> vanyxVendorMeshAddressOfRecordId(std::string_view recordNodeId);

// The record's text for a node byte: at least two decimal digits.
std::string vanyxVendorMeshRecordIdOfNode(uint32_t node);

// The record's text for an id in hexadecimal, as a record arrives from the cloud: the value of its leading
// hex digits (0 when none), written as at least two decimal digits.
std::string vanyxVendorMeshRecordIdOfHexId(std::string_view hexNodeId);

// The gateways' text for the node a record's id names: two lower-case hex digits; none as above.
std::optional<std::string> vanyxVendorMeshGatewayIdOfRecordId(std::string_view recordNodeId);

// Whether a gateway's hexadecimal id (either letter case) names the node of a record's id. An id of either
// side that names no node matches nothing.
bool vanyxVendorMeshIdsNameOneNode(std::string_view recordNodeId, std::string_view gatewayNodeId);

}  // namespace vanyx
