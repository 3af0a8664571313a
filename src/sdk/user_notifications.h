// The signed-in session's process-wide notifications, posted by the account layer and observed by every
// subsystem below and above it. Each is posted through VanyxSDKNotification (asynchronously on the main
// queue) with no object.
#pragma once

#include <string_view>

namespace vanyx {

// After every successful sign-in, and at start-up when a stored session is resumed.
inline constexpr std::string_view kNotificationLoginSuccess = "kNotificationLoginSuccess";
// At sign-out and whenever the session ends (also right after a session-invalid notification): every
// subsystem drops its per-user state.
inline constexpr std::string_view kNotificationLogout = "kNotificationLogout";
// The cloud (or the broker) ended the signed-in session; the user is already cleared when it is posted.
inline constexpr std::string_view VanyxSmartUserNotificationUserSessionInvalid =
    "VanyxSmartUserNotificationUserSessionInvalid";

}  // namespace vanyx
