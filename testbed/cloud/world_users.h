// WorldUsers: the test cloud's accounts. Installs the sign-in and sign-out APIs on a TestCloud, issues a
// session id per sign-in and remembers which sessions are live. Each user carries the domain record the
// cloud hands out with it (by default pointing at the test cloud itself).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldUsers {
 public:
  // The cloud's code for a wrong e-mail or password (the same for both, so that the answer does not tell
  // which accounts exist).
  static constexpr const char* kWrongPasswordCode = "USER_PASSWD_WRONG";

  struct User {
    std::string countryCode = "49";
    std::string email;
    std::string password;
    std::string uid;
    std::string ecode = "ecode00000000001";
    std::string partnerIdentity = "p1000000";
    Value domain;  // null: domainFor(cloud, "127.0.0.1", "EU")
  };

  // Installs "vanyx.m.user.email.password.login" and "vanyx.m.user.loginout" (version "1.0") on `cloud`.
  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldUsers(TestCloud& cloud);

  void addUser(User user);
  // Called for every session the cloud issues, before the sign-in is answered: a world that runs a broker
  // lets the session's MQTT credentials in here, as the real cloud does.
  using SessionListener = std::function<void(const User& user, const std::string& sid)>;
  void setSessionListener(SessionListener listener);
  // A domain record whose API addresses are the cloud's and whose brokers are `mqttHost`.
  static Value domainFor(const TestCloud& cloud, const std::string& mqttHost, const std::string& regionCode);

  // Whether a session id was issued and neither signed out nor ended.
  bool isSessionLive(const std::string& sid) const;
  // Ends every session of the user on the cloud's side.
  void endSessions(const std::string& uid);
  size_t liveSessionCount() const;
  // The device removals ("vanyx.m.device.reset", as "reset <devId>") and the sign-outs ("sign-out") among the
  // cloud's calls since they were last cleared, in the order they arrived.
  static std::vector<std::string> removalsAndSignOuts(const TestCloud& cloud);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
  const TestCloud& cloud_;
};

}  // namespace vanyx::testbed
