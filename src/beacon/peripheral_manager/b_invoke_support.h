// Small pieces every device operation of the peripheral manager shares: answering a refused request on
// the main queue, the cached records an operation reads, and the addresses it derives from them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_adversting_task.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;

namespace binvoke {

// Answers (false, null, error) through `result` on the main queue (at once when already there).
void fail(const VanyxBTaskHandler& result, VanyxError error);
// The error of the beacon domain with a message.
VanyxError error(int64_t code, std::string message);

// An id that is present and not empty.
inline bool present(const std::optional<std::string>& text) { return text && !text->empty(); }
inline std::string textOf(const std::optional<std::string>& text) { return text.value_or(std::string(kVanyxBNullText)); }

std::shared_ptr<VanyxSmartDeviceModel> device(const std::optional<std::string>& devId);
// The group by its id text (a decimal number); null when the text is no number or the group is not cached.
std::shared_ptr<VanyxSmartGroupModel> group(const std::optional<std::string>& groupId);
// Whether the record says quick beacon (beaconVer "2" in its meta).
bool isQuickBeacon(const VanyxSmartDeviceModel& device);
// The quick-beacon node address of the device (its meta's beaconNodeId as text); empty when none.
std::string nodeAddress(const VanyxSmartDeviceModel& device);
// The group's one-byte local address (its localId read as hex), none outside 1-254.
std::optional<uint8_t> groupAddress(const VanyxSmartGroupModel& group);
// Whether the group's beacon version is 2 (a quick-beacon group).
bool isQuickGroup(const VanyxSmartGroupModel& group);
// A version 1 group command's MAC: "FFFFFFFFFF" and the address as two hex digits.
std::string groupPseudoMac(uint8_t address);
// A quick-beacon group command's destination: "FF" and the address as two hex digits.
std::string quickGroupDestination(uint8_t address);

}  // namespace binvoke
}  // namespace vanyx
