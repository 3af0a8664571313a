// The beacon fields of an advertisement model: the quick-beacon frame it was made from, the collected
// activation adverts of a version 1 device, the shared-device and quick-beacon flags, the JSON text of the
// adverts that the cloud activation sends, and the two factories of beacon models. The fields live in the
// model's attachment record, each read and replaced as a whole under its lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxBAdverstingQuickFrame;

// Protocol type of beacon devices.
inline constexpr uint32_t kVanyxBLETypeBeacon = 10;

std::shared_ptr<VanyxBAdverstingQuickFrame> quickFrame(const VanyxBLEAdvModel& model);
// A null frame is ignored: the previous one stays.
void setQuickFrame(VanyxBLEAdvModel& model, std::shared_ptr<VanyxBAdverstingQuickFrame> frame);
// A dictionary from packet number ("0", "1", "2") to the packet's hex text, or a shared device's one advert
// frame as hex text; null when none was set.
Value advertisingObject(const VanyxBLEAdvModel& model);
// A null value is ignored: the previous one stays.
void setAdvertisingObject(VanyxBLEAdvModel& model, Value object);
bool isSharedDevice(const VanyxBLEAdvModel& model);
void setIsSharedDevice(VanyxBLEAdvModel& model, bool shared);
bool isBeacon2(const VanyxBLEAdvModel& model);
void setIsBeacon2(VanyxBLEAdvModel& model, bool beacon2);

// The compact JSON text of the advertising object as an array: a text gives an array of that text; a
// dictionary the values under "0", "1" and "2" in that order (missing keys skipped). None when there is no
// object, a dictionary holds none of the three keys, or the object is of another kind.
std::optional<std::string> JSONFromAdvertisingObject(const VanyxBLEAdvModel& model);

// The pairing state of the model (ble_adv_model_activate.cpp), kept in the same record for the model's
// lifetime: made by `create` on first use.
std::shared_ptr<void> beaconActivationSlot(VanyxBLEAdvModel& model, const std::function<std::shared_ptr<void>()>& create);
// None before the first pairing.
std::shared_ptr<void> beaconActivationSlot(const VanyxBLEAdvModel& model);

// A beacon model of a version 1 device: mac and uuid the MAC, bleType 10, not active.
std::shared_ptr<VanyxBLEAdvModel> modelWithMacId(const std::string& mac);
// A beacon model of a quick beacon: mac and uuid the frame's MAC, the frame kept, bleType 10, not active,
// isBeacon2 set. A null frame gives a model without MAC.
std::shared_ptr<VanyxBLEAdvModel> modelQuickWithFrame(std::shared_ptr<VanyxBAdverstingQuickFrame> frame);

}  // namespace vanyx
