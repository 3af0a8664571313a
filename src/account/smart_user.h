// VanyxSmartUser: the app's signed-in user: who it is, its cloud session and the hosts of its region. Signs
// in and out through the cloud, keeps the session encrypted across restarts (VanyxUserSessionStore) and tells
// the rest of the SDK through "kNotificationLoginSuccess" and "kNotificationLogout".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/user_record.h"
#include "foundation/blocks.h"
#include "foundation/never_destroyed.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartRequest;

class VanyxSmartUser {
 public:
  // Sign-in with e-mail and password. Post data {"countryCode", "email", "passwd"}; the answer is a user
  // record (account/user_record.h).
  static constexpr std::string_view kEmailPasswordLoginApi = "vanyx.m.user.email.password.login";
  // Sign-out of the session the call carries; no post data, answer true.
  static constexpr std::string_view kLogoutApi = "vanyx.m.user.loginout";
  static constexpr std::string_view kApiVersion = "1.0";

  static VanyxSmartUser& sharedInstance();

  // Whether a user is signed in.
  bool isLogin() const;
  // The signed-in user's values; empty texts when nobody is signed in.
  std::string uid() const;
  std::string sid() const;
  std::string ecode() const;
  std::string partnerIdentity() const;
  std::string email() const;
  // The user's two-character region code (the domain record's "regionCode").
  std::string regionCode() const;
  // The user's hosts: the domain record ("mobileApiUrl", "mobileMqttsUrl", "mobileMqttUrl", "gwApiUrl", ...);
  // null when nobody is signed in.
  Value domain() const;
  // The API address that devices are given at pairing (the domain record's "gwApiUrl").
  std::string gwHost() const;
  // The broker settings in use: the user's broker host ("mobileMqttsUrl", else "mobileMqttUrl"; the region's
  // when nobody is signed in), port, TLS and QUIC from the SDK's MQTT configuration.
  std::string mbHost() const;
  uint16_t port() const;
  bool useSSL() const;
  bool useQUIC() const;
  // The whole record; none when nobody is signed in.
  std::optional<VanyxSmartUserRecord> record() const;

  // Signs in with e-mail and password. On success the user is filled, its session stored, the cloud hosts
  // switch to the user's domain record, "kNotificationLoginSuccess" is posted and then `success` runs. On
  // failure (the cloud's code through the error table, e.g. a wrong password; 2001 for an answer that is no
  // usable user record) the state is left as it was. Blocks run on the main queue; either may be empty.
  // Signing in as another user than the one signed in first signs that one out ("kNotificationLogout").
  void loginByEmail(const std::string& countryCode, const std::string& email, const std::string& password,
                    VanyxSuccessHandler success, VanyxFailureError failure);

  // Signs out: takes back what unfinished pairing runs registered (the session's closing, sdk/session_end.h;
  // bounded), tells the cloud, then clears the user and the stored session, switches the hosts back to the
  // region's and posts "kNotificationLogout". The local sign-out happens whatever the cloud answers (a phone
  // without network must still be able to sign out); `failure` then reports that the cloud could not be told.
  // A session the cloud already holds invalid counts as success. With nobody signed in: success at once.
  void loginOut(VanyxSuccessHandler success, VanyxFailureError failure);

  // The session ended on the other side (cloud codes 1510/1509, or the broker): clears the user and the
  // stored session, then posts "VanyxSmartUserNotificationUserSessionInvalid" and "kNotificationLogout".
  // Nothing is posted when nobody was signed in.
  void sessionInvalid();

  // Resumes the stored session without a network call and posts "kNotificationLoginSuccess". Answers false
  // (leaving nobody signed in) when there is none or it does not open; start-up calls it.
  bool restoreStoredSession();

  // Drops the user from memory (not from the stored session) and cancels calls in flight (tests).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSmartUser>;
  VanyxSmartUser();
  void signIn(VanyxSmartUserRecord record);
  // Clears the user when it still holds `sid` (any session when `sid` is empty); answers whether it did.
  bool signOutLocally(const std::string& sid);
  // Sign-out's second stage, after the closing (sdk/session_end.h): the cloud call, then the local sign-out.
  void tellCloudOfSignOut(const std::string& sid, VanyxSuccessHandler success, VanyxFailureError failure);
  static void applySessionToCloud(const std::string& sid);

  mutable std::mutex mutex_;
  std::optional<VanyxSmartUserRecord> record_;
  std::unique_ptr<VanyxSmartRequest> request_;
};

}  // namespace vanyx
