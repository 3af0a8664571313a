// The cloud's answer to "which devices registered with this token" ("vanyx.m.device.list.token") as the
// records the pairing drivers and services work with: every dictionary of "successDevices" and of
// "errorDevices", in order, each failed one with its error (the cloud code mapped by the error table). Any
// other shape gives empty lists.
#pragma once

#include <vector>

#include "foundation/value.h"
#include "pairing/pairing_models.h"

namespace vanyx {

struct VanyxPairedDeviceList {
  std::vector<VanyxSmartPairSuccessDevice> successDevices;
  std::vector<VanyxSmartPairErrorDevice> errorDevices;
  bool empty() const { return successDevices.empty() && errorDevices.empty(); }
};

VanyxPairedDeviceList vanyxsdk_pairedDeviceList(const Value& answer);

}  // namespace vanyx
