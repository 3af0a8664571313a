#include "testbed/cloud/world_users.h"

#include <map>
#include <mutex>

#include "foundation/crypto/compare.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/random.h"

namespace vanyx::testbed {
namespace {

constexpr char kLoginApi[] = "vanyx.m.user.email.password.login";
constexpr char kLogoutApi[] = "vanyx.m.user.loginout";
constexpr char kVersion[] = "1.0";

// The cloud keeps a salted digest of each password, never the password.
Bytes passwordDigest(const Bytes& salt, const std::string& password) {
  Bytes input = salt;
  input.insert(input.end(), password.begin(), password.end());
  return vanyxsdk_sha256Data(input);
}

std::string textAt(const Value& data, const char* key) {
  if (!data.is_object()) return {};
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct WorldUsers::Store {
  struct Account {
    User user;  // password cleared
    Bytes salt;
    Bytes digest;
  };
  std::mutex mutex;
  std::map<std::string, Account> byLogin;      // countryCode + "|" + email
  std::map<std::string, std::string> sessions;  // sid -> uid
  SessionListener sessionListener;

  CloudReply login(const CloudCall& call) {
    std::string key = textAt(call.postData, "countryCode") + "|" + textAt(call.postData, "email");
    std::string password = textAt(call.postData, "passwd");
    std::lock_guard lock(mutex);
    auto it = byLogin.find(key);
    if (it == byLogin.end() ||
        !vanyxsdk_constantTimeEquals(passwordDigest(it->second.salt, password), it->second.digest)) {
      return CloudReply::fail(kWrongPasswordCode, "the account or the password is wrong");
    }
    const User& user = it->second.user;
    std::string sid = vanyxsdk_hexString(vanyxsdk_randomBytes(16));
    sessions[sid] = user.uid;
    if (sessionListener) sessionListener(user, sid);
    return CloudReply::ok({{"uid", user.uid},
                           {"sid", sid},
                           {"ecode", user.ecode},
                           {"partnerIdentity", user.partnerIdentity},
                           {"email", user.email},
                           {"domain", user.domain}});
  }

  CloudReply logout(const CloudCall& call) {
    auto sid = call.query.find("sid");
    std::lock_guard lock(mutex);
    if (sid == call.query.end() || sessions.erase(sid->second) == 0) {
      return CloudReply::fail("USER_SESSION_INVALID", "session invalid");
    }
    return CloudReply::ok(true);
  }
};

WorldUsers::WorldUsers(TestCloud& cloud) : store_(std::make_shared<Store>()), cloud_(cloud) {
  cloud.on(kLoginApi, kVersion, [store = store_](const CloudCall& call) { return store->login(call); });
  cloud.on(kLogoutApi, kVersion, [store = store_](const CloudCall& call) { return store->logout(call); });
}

Value WorldUsers::domainFor(const TestCloud& cloud, const std::string& mqttHost, const std::string& regionCode) {
  std::string api = "https://" + cloud.apiHost();
  return {{"regionCode", regionCode}, {"mobileApiUrl", api},       {"gwApiUrl", api + "/gw.json"},
          {"mobileMqttUrl", mqttHost}, {"mobileMqttsUrl", mqttHost}, {"gwMqttUrl", mqttHost}};
}

void WorldUsers::addUser(User user) {
  if (user.domain.is_null()) user.domain = domainFor(cloud_, "127.0.0.1", "EU");
  Store::Account account;
  account.salt = vanyxsdk_randomBytes(16);
  account.digest = passwordDigest(account.salt, user.password);
  user.password.clear();
  std::string key = user.countryCode + "|" + user.email;
  account.user = std::move(user);
  std::lock_guard lock(store_->mutex);
  store_->byLogin[key] = std::move(account);
}

void WorldUsers::setSessionListener(SessionListener listener) {
  std::lock_guard lock(store_->mutex);
  store_->sessionListener = std::move(listener);
}

bool WorldUsers::isSessionLive(const std::string& sid) const {
  std::lock_guard lock(store_->mutex);
  return store_->sessions.count(sid) > 0;
}

void WorldUsers::endSessions(const std::string& uid) {
  std::lock_guard lock(store_->mutex);
  std::erase_if(store_->sessions, [&](const auto& entry) { return entry.second == uid; });
}

std::vector<std::string> WorldUsers::removalsAndSignOuts(const TestCloud& cloud) {
  std::vector<std::string> lines;
  for (const auto& call : cloud.calls()) {
    const std::string api = sdkApiName(call.apiName);
    if (api == "vanyx.m.device.reset") {
      const Value& post = call.postData;
      lines.push_back("reset " + (post.is_object() ? post.value("devId", std::string()) : std::string()));
    }
    if (api == kLogoutApi) lines.push_back("sign-out");
  }
  return lines;
}

size_t WorldUsers::liveSessionCount() const {
  std::lock_guard lock(store_->mutex);
  return store_->sessions.size();
}

}  // namespace vanyx::testbed
