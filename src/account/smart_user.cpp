/*
 * Holds the signed-in user's record and carries out sign-in, sign-out and session resume around
 * it. Sign-in and resume fill record_, signOutLocally empties it, and each then brings the cloud
 * environment into line before the notifications are posted. The lock covers just the access to
 * record_; the store, the cloud and the notifications are used after its release, so a listener
 * can call the getters. Sign-out is tied to a session id, so a late answer about an old session
 * leaves a newer one alone.
 */
#include "account/smart_user.h"

#include "foundation/host_completion.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "sdk/user_notifications.h"
#include "account/user_session_store.h"
#include "cloud_api/cloud_call.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_request.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/redact.h"
#include "sdk/env_config.h"
#include "sdk/session_end.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

// The domain is compared as well as the code, since a code number has its meaning only within its
// domain.
bool isSessionGone(const VanyxError& error) {
  return error.domain == kVanyxErrorDomain &&
         (error.code == VanyxErrorCodeUserSessionInvalid || error.code == VanyxErrorCodeUserSessionLoss);
}

}  // namespace

// One request object serves both sign-in and sign-out. Their handlers capture a plain this, so the
// user object must outlive its calls.
VanyxSmartUser::VanyxSmartUser() : request_(std::make_unique<VanyxSmartRequest>()) {}

VanyxSmartUser& VanyxSmartUser::sharedInstance() {
  static NeverDestroyed<VanyxSmartUser> instance;
  return *instance;
}

bool VanyxSmartUser::isLogin() const {
  std::lock_guard lock(mutex_);
  return record_.has_value();
}

// Returns a copy taken under one lock. Separate getter calls may straddle a sign-in and mix two
// users, so take the record when several fields must match.
std::optional<VanyxSmartUserRecord> VanyxSmartUser::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

std::string VanyxSmartUser::uid() const {
  std::lock_guard lock(mutex_);
  return record_ ? record_->uid : std::string();
}

// Empty means signed out; loginOut relies on this to tell whether there is a session to end.
std::string VanyxSmartUser::sid() const {
  std::lock_guard lock(mutex_);
  return record_ ? record_->sid : std::string();
}

std::string VanyxSmartUser::ecode() const {
  std::lock_guard lock(mutex_);
  return record_ ? record_->ecode : std::string();
}

std::string VanyxSmartUser::partnerIdentity() const {
  std::lock_guard lock(mutex_);
  return record_ ? record_->partnerIdentity : std::string();
}

std::string VanyxSmartUser::email() const {
  std::lock_guard lock(mutex_);
  return record_ ? record_->email : std::string();
}

std::string VanyxSmartUser::regionCode() const {
  std::lock_guard lock(mutex_);
  return record_ ? record_->regionCode() : std::string();
}

Value VanyxSmartUser::domain() const {
  std::lock_guard lock(mutex_);
  return record_ ? record_->domain : Value();
}

std::string VanyxSmartUser::gwHost() const {
  // Goes through domain(), which locks for itself. Signed out, that gives a null value, which is
  // not an object, so the host is empty.
  Value record = domain();
  return record.is_object() ? VanyxSmartDomainConfigurable::fromJson(record).gwApiUrl : std::string();
}

// The SDK's MQTT configuration reads the user's domain through the hook the account module installs.
std::string VanyxSmartUser::mbHost() const { return VanyxEnvConfig::sharedInstance().mqttConfig().mbHost; }
uint16_t VanyxSmartUser::port() const { return VanyxEnvConfig::sharedInstance().mqttConfig().port; }
bool VanyxSmartUser::useSSL() const { return VanyxEnvConfig::sharedInstance().mqttConfig().useSSL; }
bool VanyxSmartUser::useQUIC() const { return VanyxEnvConfig::sharedInstance().mqttConfig().useQUIC; }

// Serves both directions: a session id after sign-in or resume, an empty one after sign-out.
void VanyxSmartUser::applySessionToCloud(const std::string& sid) {
  VanyxCloudEnvironment::shared().setSessionId(sid);
  VanyxSmartSDK::sharedInstance().refreshCloudEnvironment();
}

void VanyxSmartUser::loginByEmail(const std::string& countryCode, const std::string& email,
                                  const std::string& password, VanyxSuccessHandler success,
                                  VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VANYX_LOGI(kVanyxSmartUserLogModule, "signing in {} (password {})", email, vanyxsdk_redactSecret(password));
  Value postData = {{"countryCode", countryCode}, {"email", email}, {"passwd", password}};
  request_->requestWithApiName(
      kEmailPasswordLoginApi, postData, kApiVersion,
      [this, success, failure](const Value& result) {
        VanyxError why;
        auto record = VanyxSmartUserRecord::fromJson(result, &why);
        // An answer that does not parse counts as a failed sign-in: record_, the store and the
        // cloud session stay as they were.
        if (!record) {
          if (failure) failure(VanyxCloudCall::systemError("sign-in answer: " + why.message));
          return;
        }
        signIn(std::move(*record));
        // Called last, so the record is stored and the login notification posted before success is
        // invoked.
        if (success) success();
      },
      [failure](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartUserLogModule, "sign-in failed: {} {}", error.code, error.failureReason());
        if (failure) failure(error);
      });
}

// The uid decides whether this is a change of user. With u1/s1 held, signing in u1/s2 just
// replaces the record, while u2/s3 first ends s1 and posts the logout, then posts the login.
void VanyxSmartUser::signIn(VanyxSmartUserRecord record) {
  std::string previous;
  {
    std::lock_guard lock(mutex_);
    // Stays empty when nobody is signed in or the uid is the same. That case must not reach
    // signOutLocally, where an empty id matches any session.
    if (record_ && record_->uid != record.uid) previous = record_->sid;
  }
  // Another user's per-user state goes before the new user's arrives.
  if (!previous.empty() && signOutLocally(previous)) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
  }
  {
    std::lock_guard lock(mutex_);
    // Copied rather than moved, because the store, the cloud and the log still read record below.
    record_ = record;
  }
  VanyxUserSessionStore::save(record);
  applySessionToCloud(record.sid);
  VANYX_LOGI(kVanyxSmartUserLogModule, "signed in as {} (region {})", record.uid, record.regionCode());
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLoginSuccess);
}

// An empty sid matches whichever user is signed in. With s2 held, "s1" returns false and changes
// nothing, while "s2" or "" ends the session. Test and reset share one lock, so when two callers
// race to end a session just one gets true, and callers post the logout on that result.
bool VanyxSmartUser::signOutLocally(const std::string& sid) {
  {
    std::lock_guard lock(mutex_);
    if (!record_ || (!sid.empty() && record_->sid != sid)) return false;
    record_.reset();
  }
  // Reached only after a record was removed, so a stale sid cannot wipe the stored session of a
  // newer sign-in.
  VanyxUserSessionStore::clear();
  applySessionToCloud({});
  // Every road of the signed-out user ends here, before sign-out answers: nothing it runs reports or
  // sends for that user afterwards.
  vanyxsdk_endSession();
  return true;
}

void VanyxSmartUser::loginOut(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // This copy names the session through the later steps, each of which compares it with the one
  // then in use.
  const std::string sid = this->sid();
  if (sid.empty()) {
    // The store may still hold a session that was never resumed; clearing it keeps the next
    // start-up from signing that user in.
    VanyxUserSessionStore::clear();
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
    return;
  }
  // What the user's unfinished pairing runs registered leaves the home first, while the cloud still takes
  // the session's calls; the cloud hears of the sign-out once that was answered.
  vanyxsdk_closeSession([this, sid, success, failure] { tellCloudOfSignOut(sid, success, failure); });
}

void VanyxSmartUser::tellCloudOfSignOut(const std::string& sid, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (this->sid() != sid) {
    // Signed out (or in as another user) meanwhile: the session asked about has gone already, and the
    // call would carry the one in use now.
    if (success) mainQueue()->async(success);
    return;
  }
  request_->requestWithApiName(
      kLogoutApi, nullptr, kApiVersion,
      [this, sid, success](const Value&) {
        // False when sessionInvalid() or another sign-out got there first, so the logout is not
        // posted twice for one session.
        if (signOutLocally(sid)) VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
        // Queued, also on the main queue, so the host hears the last answers of the roads the session end
        // stopped (reported at once or queued) before sign-out's own.
        if (success) mainQueue()->async(success);
      },
      [this, sid, success, failure](const VanyxError& error) {
        // A dead session has already been handled by sessionInvalid(); either way the user is signed out.
        if (signOutLocally(sid)) VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
        // A session the cloud no longer knows is what sign-out wanted, so this error is answered
        // as success.
        if (isSessionGone(error)) {
          if (success) mainQueue()->async(success);
          return;
        }
        // For other errors the host hears a failure although the local session is gone; it must
        // not take that to mean the user is still signed in.
        VANYX_LOGW(kVanyxSmartUserLogModule, "signed out locally; the cloud was not told: {} {}", error.code, error.message);
        if (failure) mainQueue()->async([failure, error] { failure(error); });
      });
}

void VanyxSmartUser::sessionInvalid() {
  // The empty id ends whatever session is current. With nobody signed in, the store is cleared and
  // nothing is posted, so a repeated report from the cloud stays silent.
  if (!signOutLocally({})) {
    VanyxUserSessionStore::clear();
    return;
  }
  VANYX_LOGW(kVanyxSmartUserLogModule, "the session was ended by the cloud; signed out");
  // Posted before the general logout, so listeners learn the reason first.
  VanyxSDKNotification::vanyxsdk_postNotificationName(VanyxSmartUserNotificationUserSessionInvalid);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
}

bool VanyxSmartUser::restoreStoredSession() {
  VanyxError why;
  auto record = VanyxUserSessionStore::load(&why);
  if (!record) {
    VANYX_LOGI(kVanyxSmartUserLogModule, "no session resumed: {}", why.message);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Replaces the record without the change-of-user steps in signIn, which suits start-up, when
    // no earlier user is held. Nothing is saved, as the record has just come from the store.
    record_ = *record;
  }
  applySessionToCloud(record->sid);
  VANYX_LOGI(kVanyxSmartUserLogModule, "resumed the session of {}", record->uid);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLoginSuccess);
  return true;
}

void VanyxSmartUser::resetForTesting() {
  // Cancelled before the lock is taken, because the request's handlers lock mutex_ themselves. The
  // store and the cloud's session id are not touched here.
  request_->cancel();
  std::lock_guard lock(mutex_);
  record_.reset();
}

}  // namespace vanyx
