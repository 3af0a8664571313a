// The end of a signed-in session, as every road that must not outlive it sees it: pairing runs, firmware
// updates, and the device, group, home and room objects a host keeps. The account layer ends the session
// synchronously, before sign-out answers and before "kNotificationLogout" is posted, so a road ended here
// reports nothing after sign-out's answer and sends nothing for the signed-out user.
//
// A sign-out has a stage before that end, while the cloud still hears the user's session: the closing. A
// pairing run that registered a device in the home and has not finished takes the device back then, and
// the account layer tells the cloud of the sign-out only once those take-backs answered, so the user finds
// no half-paired device on signing in again. A session the cloud ended has no closing (nothing can reach
// the cloud for it any more).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/clock.h"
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
// the session number changed; an action must not block, and it may add or remove actions: one it adds runs
// from the next session end, one it removes does not start in this run. Safe from any thread.
using VanyxSessionEndToken = uint64_t;
VanyxSessionEndToken vanyxsdk_addSessionEndAction(std::function<void()> action);
// After it returns the action does not start again; one already running on another thread may still finish.
void vanyxsdk_removeSessionEndAction(VanyxSessionEndToken token);

// Ends the current session: changes the number, then runs the registered actions. Called by the account
// layer only (sign-out, a session the cloud ended, a sign-in as another user).
void vanyxsdk_endSession();

// A cloud call that sign-out waits for: a take-back under way, or a registration a stopped run still reads
// the answer of (to take back what it registered). Made by vanyxsdk_holdSignOut(); the hold ends once, at
// release() or when the object goes. Safe from any thread.
class VanyxSignOutHold {
 public:
  VanyxSignOutHold();
  ~VanyxSignOutHold();
  VanyxSignOutHold(const VanyxSignOutHold&) = delete;
  VanyxSignOutHold& operator=(const VanyxSignOutHold&) = delete;
  void release();

 private:
  std::atomic<bool> released_{false};
};
std::shared_ptr<VanyxSignOutHold> vanyxsdk_holdSignOut();

// Registers `action` to run at the start of every sign-out, before the cloud is told, until the token is
// removed: the road ends its run as the session end would and takes back what the run registered, holding
// sign-out (above) for each cloud call that still has to answer. Same rules as the session-end actions.
VanyxSessionEndToken vanyxsdk_addSessionClosingAction(std::function<void()> action);
void vanyxsdk_removeSessionClosingAction(VanyxSessionEndToken token);
// For a closing action of a road that lives on the main queue: runs `work` there (at once when already
// there) and holds sign-out until it ran.
void vanyxsdk_closeOnMain(std::function<void()> work);

// How long sign-out waits for the holds at most: one cloud call's time-out. A sign-out without network
// still ends; what had not answered by then stays as the cloud left it.
inline constexpr Duration kVanyxSessionClosingWait = std::chrono::seconds(30);

// Runs the closing actions, then `then` once no hold is left: at once when none is, else on the main queue
// when the last one ends or kVanyxSessionClosingWait passed on the SDK clock, whichever comes first; `then`
// runs once. Called by the account layer only, when the user signs out.
void vanyxsdk_closeSession(std::function<void()> then);

}  // namespace vanyx
