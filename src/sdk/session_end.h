// The end of a signed-in session, as every road that must not outlive it sees it: pairing runs, firmware
// updates, and the device, group, home and room objects a host keeps. The account layer ends the session
// synchronously, before sign-out answers and before "kNotificationLogout" is posted, so a road ended here
// reports nothing after sign-out's answer and sends nothing for the signed-out user.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "foundation/error.h"
#include "sdk/signed_out_error.h"

namespace vanyx {

inline constexpr std::string_view kVanyxSignedOutMessage = "the user signed out";
VanyxError vanyxsdk_signedOutError();

// The current session's number. It changes at every session end, so an object that noted it when it was
// made can tell that its session is over: `vanyxsdk_sessionEnded(noted)`. Safe from any thread.
uint64_t vanyxsdk_sessionNumber();
bool vanyxsdk_sessionEnded(uint64_t notedNumber);

// Registers `action` to run at every session end until the token is removed. Actions run on the thread that
// ends the session (the account layer's answer, usually the main queue), in the order they were added, after
// the session number changed; an action must not block, and it may add or remove actions (those take effect
// from the next session end). Safe from any thread.
using VanyxSessionEndToken = uint64_t;
VanyxSessionEndToken vanyxsdk_addSessionEndAction(std::function<void()> action);
// After it returns the action does not start again; one already running on another thread may still finish.
void vanyxsdk_removeSessionEndAction(VanyxSessionEndToken token);

// Ends the current session: changes the number, then runs the registered actions. Called by the account
// layer only (sign-out, a session the cloud ended, a sign-in as another user).
void vanyxsdk_endSession();

}  // namespace vanyx
