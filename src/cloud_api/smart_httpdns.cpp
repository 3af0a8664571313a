#include "cloud_api/smart_httpdns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "cloud_api/cloud_environment.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "platform/http/http_session.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

bool isAddressLiteral(const std::string& text) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The host part of "host[:port]" (an IPv6 literal in brackets keeps its brackets off).
std::string hostOnly(const std::string& hostAndPort) {
  if (!hostAndPort.empty() && hostAndPort.front() == '[') return hostAndPort.substr(1, hostAndPort.find(']') - 1);
  return hostAndPort.substr(0, hostAndPort.find(':'));
}

}  // namespace

struct VanyxSmartHTTPDNS::Impl : std::enable_shared_from_this<Impl> {
  struct Record {
    std::vector<std::string> addresses;
    std::string chosen;
    bool degraded = false;
    MonoTime expires;
  };
  mutable std::mutex mutex;
  bool enabled = false;
  std::map<std::string, Record> records;
  std::set<std::string> refreshing;

  void fetch(std::vector<std::string> hosts, std::function<void(std::optional<VanyxError>)> completion);
};

VanyxSmartHTTPDNS& VanyxSmartHTTPDNS::sharedInstance() {
  static NeverDestroyed<VanyxSmartHTTPDNS> instance;
  return *instance;
}

VanyxSmartHTTPDNS::VanyxSmartHTTPDNS() : impl_(std::make_shared<Impl>()) {
  HttpSession::shared()->setResolver([](const std::string& host, uint16_t) -> std::optional<std::string> {
    // The service's own host always resolves normally.
    if (host == hostOnly(VanyxCloudEnvironment::shared().httpDnsHost())) return std::nullopt;
    return VanyxSmartHTTPDNS::sharedInstance().getIpWithHost(host);
  });
}

bool VanyxSmartHTTPDNS::isEnabled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->enabled;
}

void VanyxSmartHTTPDNS::setEnabled(bool enabled) {
  std::lock_guard lock(impl_->mutex);
  impl_->enabled = enabled;
}

std::optional<std::string> VanyxSmartHTTPDNS::getIpWithHost(const std::string& host) {
  bool stale = false;
  std::optional<std::string> answer;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->enabled) return std::nullopt;
    auto it = impl_->records.find(host);
    if (it == impl_->records.end() || it->second.degraded || it->second.addresses.empty()) return std::nullopt;
    Impl::Record& record = it->second;
    const auto& list = record.addresses;
    if (std::find(list.begin(), list.end(), record.chosen) == list.end()) {
      record.chosen = list[static_cast<size_t>(vanyxsdk_randomIntBetween(0, static_cast<int64_t>(list.size()) - 1))];
    }
    answer = record.chosen;
    stale = Clock::monotonicNow() >= record.expires && impl_->refreshing.insert(host).second;
  }
  if (stale) impl_->fetch({host}, nullptr);
  return answer;
}

void VanyxSmartHTTPDNS::setDegradationWithHost(const std::string& host, bool enable) {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->records.find(host); it != impl_->records.end()) it->second.degraded = enable;
}

void VanyxSmartHTTPDNS::refreshWithHosts(std::vector<std::string> hosts,
                                         std::function<void(std::optional<VanyxError>)> completion) {
  impl_->fetch(std::move(hosts), std::move(completion));
}

void VanyxSmartHTTPDNS::Impl::fetch(std::vector<std::string> hosts,
                                    std::function<void(std::optional<VanyxError>)> completion) {
  auto done = [completion](std::optional<VanyxError> error) {
    if (completion) mainQueue()->async([completion, error] { completion(error); });
  };
  std::string dnsHost = VanyxCloudEnvironment::shared().httpDnsHost();
  if (dnsHost.empty() || hosts.empty()) {
    done(VanyxError(std::string(kVanyxErrorDomain), 1501, "no HTTP DNS host configured"));
    return;
  }
  std::string list;
  for (const auto& host : hosts) list += (list.empty() ? "" : ",") + host;
  HttpRequest request;
  request.url = "https://" + dnsHost + "/v1/resolve?hosts=" + list;
  request.failOnErrorStatus = true;
  std::weak_ptr<Impl> weak = weak_from_this();
  HttpSession::shared()->send(
      std::move(request),
      [weak, hosts, done](HttpResult result) {
        auto self = weak.lock();
        if (!self) return;
        Value answer = result.ok() ? vanyxsdk_objectFromJSONString(result.response.body).value_or(Value()) : Value();
        std::lock_guard lock(self->mutex);
        for (const auto& host : hosts) self->refreshing.erase(host);
        if (!result.ok() || !answer.is_object() || !answer.contains("hosts") || !answer["hosts"].is_object()) {
          VANYX_LOGW(kVanyxSmartNetworkKitLogModule, "HTTP DNS answer refused");
          done(result.error ? *result.error : VanyxError(std::string(kVanyxErrorDomain), 1501, "bad HTTP DNS answer"));
          return;
        }
        int64_t ttl = answer.contains("ttl") && answer["ttl"].is_number_integer() ? answer["ttl"].get<int64_t>() : 60;
        MonoTime expires = Clock::monotonicNow() + std::chrono::seconds(std::clamp<int64_t>(ttl, 1, 86400));
        for (const auto& [host, addresses] : answer["hosts"].items()) {
          if (std::find(hosts.begin(), hosts.end(), host) == hosts.end() || !addresses.is_array()) continue;
          Record& record = self->records[host];
          record.addresses.clear();
          for (const Value& address : addresses) {
            if (address.is_string() && isAddressLiteral(address.get<std::string>())) {
              record.addresses.push_back(address.get<std::string>());
            }
          }
          record.expires = expires;
        }
        done(std::nullopt);
      },
      globalQueue());
}

void VanyxSmartHTTPDNS::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
  impl_->refreshing.clear();
  impl_->enabled = false;
}

}  // namespace vanyx
