// The account tests' shared set-up: a started SDK against the test cloud with a user store, a log of the
// account notifications, and blocking wrappers of sign-in and sign-out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/channel_reg_entry_protocol.h"
#include "account/smart_user.h"
#include "sdk/user_notifications.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/smart_httpdns.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "mqtt/channel/mqtt_channel.h"
#include "platform/mqtt/mqtt_session.h"
#include "sdk/module_router.h"
#include "sdk/smart_sdk.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {

// Records the account notifications in the order they arrive, and whether each arrived on the main queue.
class AccountNotificationLog {
 public:
  AccountNotificationLog() {
    for (auto name : {kNotificationLoginSuccess, kNotificationLogout, VanyxSmartUserNotificationUserSessionInvalid}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        names_.push_back(n.name);
        allOnMain_ = allOnMain_ && isMainThread();
      }));
    }
  }
  // The names so far, once the main queue has run what was queued.
  std::vector<std::string> names() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return names_;
  }
  bool allOnMain() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return allOnMain_;
  }
  void clear() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    names_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  bool allOnMain_ = true;
  std::vector<ObserverToken> tokens_;
};

class AccountTest : public ::testing::Test {
 protected:
  static constexpr const char* kEmail = "alice@example.org";
  static constexpr const char* kPassword = "correct horse battery";
  static constexpr const char* kUid = "eu1600000000000aliceuid";
  static constexpr const char* kUserMqttHost = "mqtt-eu.test.vanyx.example";

  void SetUp() override {
    testbed::WorldUsers::User alice;
    alice.email = kEmail;
    alice.password = kPassword;
    alice.uid = kUid;
    alice.domain = testbed::WorldUsers::domainFor(fixture.cloud(), kUserMqttHost, "EU");
    world.addUser(alice);
  }

  VanyxSmartUser& user() { return VanyxSmartUser::sharedInstance(); }

  // Signs in and waits for the outcome: none on success, else the error.
  std::optional<VanyxError> signIn(const std::string& email = kEmail, const std::string& password = kPassword) {
    std::promise<std::optional<VanyxError>> outcome;
    user().loginByEmail("49", email, password, [&] { outcome.set_value(std::nullopt); },
                        [&](const VanyxError& error) { outcome.set_value(error); });
    return wait(outcome);
  }

  std::optional<VanyxError> signOut() {
    std::promise<std::optional<VanyxError>> outcome;
    user().loginOut([&] { outcome.set_value(std::nullopt); }, [&](const VanyxError& error) { outcome.set_value(error); });
    return wait(outcome);
  }

  // Starts a TLS broker named as the user's broker host, then the SDK pointed at it, and has HTTP DNS resolve
  // that host to loopback: the broker's certificate is still checked for the name. Undo the DNS part with
  // stopUserBrokerDns().
  std::unique_ptr<testbed::TestBroker> startSdkWithUserBroker(testbed::BrokerOptions options = {}) {
    options.hostName = kUserMqttHost;
    auto broker = std::make_unique<testbed::TestBroker>(options);
    fixture.pointBrokerAt(kUserMqttHost, broker->port());
    fixture.startSdk();
    fixture.cloud().setDnsAnswer(kUserMqttHost, {"127.0.0.1"});
    VanyxCloudEnvironment::shared().setHttpDnsHost(fixture.cloud().apiHost());
    auto& dns = VanyxSmartHTTPDNS::sharedInstance();
    dns.setEnabled(true);
    std::promise<std::optional<VanyxError>> refreshed;
    dns.refreshWithHosts({kUserMqttHost}, [&](std::optional<VanyxError> e) { refreshed.set_value(e); });
    auto error = refreshed.get_future().get();
    EXPECT_FALSE(error) << error->message;
    auto& channel = VanyxSmartMQTTChannel::sharedInstance();
    channel.setUseSystemTrustStore(false);
    channel.setTrustedCertificateFiles({broker->caCertPath()});
    return broker;
  }
  static void stopUserBrokerDns() {
    VanyxSmartHTTPDNS::sharedInstance().setEnabled(false);
    VanyxSmartHTTPDNS::sharedInstance().reset();
  }

  // Has the cloud let every session it issues into `broker` before it answers the sign-in, as the real cloud
  // and the demo world do: the MQTT login a sign-in starts then connects at its first attempt.
  void letEverySessionIntoBroker(testbed::TestBroker& broker) {
    world.setSessionListener([&broker](const testbed::WorldUsers::User& signedIn, const std::string& sid) {
      auto& sdk = VanyxSmartSDK::sharedInstance();
      broker.addUsersLive({{VanyxSmartCore::mqttUserNameWithAccessId(sdk.appKey(), sdk.secretKey(), signedIn.ecode,
                                                                     signedIn.partnerIdentity, sid),
                            VanyxSmartCore::mqttPasswordWithAccessId(sdk.appKey(), sdk.secretKey(), signedIn.ecode,
                                                                     signedIn.partnerIdentity, sid)}});
    });
  }

  // Lets the signed-in session's MQTT login into `broker` (as the cloud does for its broker) and starts the
  // MQTT login again through the registration entry. The attempt made at sign-in is refused, and its
  // refusal, handled on the main queue, degrades the user's broker address and arms the back-off. Starting
  // again before that refusal was handled let it degrade the address after it had been restored, and the
  // new login then found no address to connect to: the sign-in's attempt is waited for to end, and its
  // handling to run, first. (A test that expects no session sees its own failure afterwards.)
  void letSessionIntoBroker(testbed::TestBroker& broker) {
    auto record = user().record();
    ASSERT_TRUE(record);
    auto& sdk = VanyxSmartSDK::sharedInstance();
    auto& channel = VanyxSmartMQTTChannel::sharedInstance();
    ASSERT_TRUE(testbed::waitUntil([&] {
      const int state = channel.connectState();
      return state == MqttSessionStatusError || state == MqttSessionStatusConnected;
    })) << "the sign-in started no MQTT login";
    channel.internalQueue()->sync([] {});
    testbed::drainMainQueue();
    // The broker keeps running while it learns the login, so nothing under way is cut.
    broker.addUsersLive({{VanyxSmartCore::mqttUserNameWithAccessId(sdk.appKey(), sdk.secretKey(), record->ecode,
                                                                   record->partnerIdentity, record->sid),
                          VanyxSmartCore::mqttPasswordWithAccessId(sdk.appKey(), sdk.secretKey(), record->ecode,
                                                                   record->partnerIdentity, record->sid)}});
    if (channel.isConnected()) return;
    auto entry = VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartChannelRegEntryProtocol>(
        kVanyxSmartChannelRegEntryProtocol);
    ASSERT_NE(entry, nullptr);
    VanyxSmartHTTPDNS::sharedInstance().setDegradationWithHost(kUserMqttHost, false);
    entry->registMQTT();
    testbed::waitUntil([&] { return channel.isConnected(); });
  }

  static std::optional<VanyxError> wait(std::promise<std::optional<VanyxError>>& outcome) {
    auto future = outcome.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no outcome";
      return VanyxError("timeout", -1, "no outcome");
    }
    return future.get();
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers world{fixture.cloud()};
  AccountNotificationLog log;
};

}  // namespace vanyx
