#include "sdk/domain_configurable.h"

#include "foundation/value.h"

namespace vanyx {
namespace {

std::string domainText(const Value& record, std::string_view key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Hosts are handed on bare ("host[:port]"); accept records that carry a scheme anyway.
std::string withoutScheme(std::string host) {
  if (auto pos = host.find("://"); pos != std::string::npos) host.erase(0, pos + 3);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

std::string bareHost(const std::string& url) {
  std::string host = withoutScheme(url);
  return host.substr(0, host.find('/'));
}

}  // namespace

VanyxSmartDomainConfigurable VanyxSmartDomainConfigurable::fromJson(const Value& record) {
  VanyxSmartDomainConfigurable d;
  d.regionCode = domainText(record, kVanyxDomainKeyRegionCode);
  d.mobileApiUrl = domainText(record, kVanyxDomainKeyMobileApiUrl);
  d.gwApiUrl = domainText(record, kVanyxDomainKeyGwApiUrl);
  d.mobileMqttUrl = domainText(record, kVanyxDomainKeyMobileMqttUrl);
  d.mobileMqttsUrl = domainText(record, kVanyxDomainKeyMobileMqttsUrl);
  d.gwMqttUrl = domainText(record, kVanyxDomainKeyGwMqttUrl);
  d.vanyxImagesUrl = withoutScheme(domainText(record, kVanyxDomainKeyImagesUrl));
  d.httpDnsUrl = domainText(record, kVanyxDomainKeyHttpDnsUrl);
  return d;
}

Value VanyxSmartDomainConfigurable::toJson() const {
  return Value{{kVanyxDomainKeyRegionCode, regionCode},   {kVanyxDomainKeyMobileApiUrl, mobileApiUrl},
               {kVanyxDomainKeyGwApiUrl, gwApiUrl},       {kVanyxDomainKeyMobileMqttUrl, mobileMqttUrl},
               {kVanyxDomainKeyMobileMqttsUrl, mobileMqttsUrl}, {kVanyxDomainKeyGwMqttUrl, gwMqttUrl},
               {kVanyxDomainKeyImagesUrl, vanyxImagesUrl},
               {kVanyxDomainKeyHttpDnsUrl, httpDnsUrl}};
}

std::string VanyxSmartDomainConfigurable::mqttHost() const {
  return mobileMqttsUrl.empty() ? mobileMqttUrl : mobileMqttsUrl;
}

std::string VanyxSmartDomainConfigurable::apiHost() const { return bareHost(mobileApiUrl); }
std::string VanyxSmartDomainConfigurable::httpDnsHost() const { return bareHost(httpDnsUrl); }

bool VanyxSmartDomainConfigurable::empty() const { return *this == VanyxSmartDomainConfigurable{}; }

}  // namespace vanyx
