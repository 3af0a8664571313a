// The version 1 pairing of one beacon device, on its advertisement model: the cloud registers the device
// from its collected activation adverts, the new record is fetched and its beacon protocol checked, and a
// two-way device that is not shared is handed its beacon key by the caller's key-sending operation. A
// device that was registered but not completed is removed again (cloud reset and device removal). The
// pairing state lives with the model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxSmartDeviceModel;

inline constexpr int64_t kVanyxBActivateStepCancel = 1;
inline constexpr int64_t kVanyxBActivateStepDeviceInfo = 2;
inline constexpr int64_t kVanyxBActivateStepCloud = 3;
inline constexpr int64_t kVanyxBActivateStepKey = 4;
// A second pairing of a model that is still pairing.
inline constexpr int64_t kVanyxBActivateBusyCode = 5;
inline constexpr std::string_view kVanyxBActivateBusyMessage = "beacon has a active";

// (beacon key, device id, done, failed): exactly one of the two callbacks must run.
using VanyxBSendBeaconKeyBlock =
    std::function<void(const std::string& beaconKey, const std::string& deviceId, std::function<void()> done,
                       std::function<void(const VanyxError&)> failed)>;
using VanyxBActivateResult = std::function<void(bool success, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                const std::optional<VanyxError>& error)>;
using VanyxBStopActivatingBlock =
    std::function<void(const std::optional<std::string>& deviceId, const std::optional<std::string>& mac)>;

// Runs the whole pairing; `result` runs exactly once: with the device, with the step's error, with error 5
// "beacon has a active" at once when the model is still pairing, or with the BLE error 100
// "VANYX_BLE_CONFIG_CANCEL" when the pairing is stopped. Results run on the thread of the answer that ends
// the pairing (the main queue for cloud answers).
void activateDevice(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId, VanyxBSendBeaconKeyBlock sendKey,
                    VanyxBActivateResult result);
// Only while pairing: events (failure step 1, cancel), `block` with the device id and the MAC, the half-paired
// device removed, the pairing's result given the cancel error. A stop while the cloud activation is in
// flight keeps reading its answer: a device it registered (and the home did not hold before) is removed then.
// Sign-out waits for that answer and for the removal (sdk/session_end.h), so its closing stops a pairing
// this way too.
void stopActivatingWithBlock(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxBStopActivatingBlock& block);
// The same end at the end of the signed-in session (a run the closing did not stop: the cloud ended the
// session, or the run started during the sign-out), except that nothing more reaches the cloud: the cloud
// activation in flight is cancelled and no device is removed (there is no session to do it with).
void endActivatingAtSessionEnd(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxBStopActivatingBlock& block);
// Removes the device the model's current run registered, in the cloud (factory reset) and through its device
// object; nothing when the run has no device yet or the home held that device before the run (a re-pairing).
void removeDeviceIfActivateBeaconFailed(const std::shared_ptr<VanyxBLEAdvModel>& model);

bool isActivating(const VanyxBLEAdvModel& model);
// The device id the current or last run's cloud activation returned (cleared when a run starts).
std::optional<std::string> activatingDeviceId(const VanyxBLEAdvModel& model);

}  // namespace vanyx
