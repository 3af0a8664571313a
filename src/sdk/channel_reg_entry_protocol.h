// The channel registration entry that the account layer serves: the messaging and LAN layers start their
// channels for the signed-in user through it, so they find it by protocol name and never include the account
// layer. Found through the module router under kVanyxSmartChannelRegEntryProtocol; the
// router answers the shared instance.
#pragma once

#include "sdk/module_router.h"

namespace vanyx {

inline constexpr const char* kVanyxSmartChannelRegEntryProtocol = "VanyxSmartChannelRegEntry";

class VanyxSmartChannelRegEntryProtocol : public VanyxSmartModuleProtocol {
 public:
  // Starts the MQTT login for the signed-in user (nothing when signed out).
  virtual void registMQTT() = 0;
  // Hands the signed-in user's id to the LAN service through the device-core entry.
  virtual void registSocket() = 0;
  // Both answer whether a user is signed in.
  virtual bool disconnect() = 0;
  virtual bool reconnect() = 0;
};

}  // namespace vanyx
