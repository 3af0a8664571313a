#include "sdk/network_settings.h"

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <set>

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value.h"
#include "platform/http/http_session.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

// What has been handed to the HTTPS session, so a new value is applied as a difference.
struct AppliedNetworkSettings {
  std::mutex mutex;
  std::set<std::string> caFiles;
  std::map<std::string, std::string> hostAddresses;
};

AppliedNetworkSettings& appliedNetworkSettings() {
  static NeverDestroyed<AppliedNetworkSettings> applied;
  return *applied;
}

bool isIpLiteral(const std::string& address) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

std::vector<std::string> caFilesIn(const Value& value) {
  std::vector<std::string> files;
  if (!value.is_array()) return files;
  for (const auto& file : value) {
    if (file.is_string() && !file.get<std::string>().empty()) files.push_back(file.get<std::string>());
  }
  return files;
}

// The valid entries; `logRefused` reports the others (once, when the host sets them).
std::map<std::string, std::string> hostAddressesIn(const Value& value, bool logRefused) {
  std::map<std::string, std::string> addresses;
  if (!value.is_object()) return addresses;
  for (const auto& [host, address] : value.items()) {
    if (!address.is_string() || host.empty() || !isIpLiteral(address.get<std::string>())) {
      if (logRefused) VANYX_LOGE(kVanyxSmartSDKLogModule, "host address of {} refused: not an IP address", host);
      continue;
    }
    addresses[host] = address.get<std::string>();
  }
  return addresses;
}

void applyCaFiles(const Value& value) {
  auto& applied = appliedNetworkSettings();
  std::lock_guard lock(applied.mutex);
  for (const auto& file : caFilesIn(value)) {
    if (applied.caFiles.count(file)) continue;
    if (auto error = HttpSession::shared()->addTrustedCertificateFile(file)) {
      VANYX_LOGE(kVanyxSmartSDKLogModule, "CA file not trusted: {}", error->message);
      continue;
    }
    applied.caFiles.insert(file);
  }
}

void applyHostAddresses(const Value& value) {
  auto& applied = appliedNetworkSettings();
  auto wanted = hostAddressesIn(value, true);
  std::lock_guard lock(applied.mutex);
  auto http = HttpSession::shared();
  for (const auto& [host, address] : applied.hostAddresses) {
    if (!wanted.count(host)) http->setHostAddress(host, "");
  }
  for (const auto& [host, address] : wanted) http->setHostAddress(host, address);
  applied.hostAddresses = std::move(wanted);
}

}  // namespace

void vanyxsdk_applyNetworkSetting(std::string_view key, const Value& value) {
  if (key == VanyxSmartSDK::kKeyTrustedCertificateFiles) applyCaFiles(value);
  if (key == VanyxSmartSDK::kKeyHostAddresses) applyHostAddresses(value);
}

std::vector<std::string> vanyxsdk_trustedCertificateFiles() {
  return caFilesIn(VanyxSmartSDK::sharedInstance().valueForKey(VanyxSmartSDK::kKeyTrustedCertificateFiles));
}

std::optional<std::string> vanyxsdk_hostAddressFor(const std::string& host) {
  const Value setting = VanyxSmartSDK::sharedInstance().valueForKey(VanyxSmartSDK::kKeyHostAddresses);
  auto addresses = hostAddressesIn(setting, false);
  auto it = addresses.find(host);
  if (it == addresses.end()) return std::nullopt;
  return it->second;
}

}  // namespace vanyx
