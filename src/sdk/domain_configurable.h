// The hosts of one region (or of the signed-in user): where the cloud API, the brokers and the images live.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace vanyx {

// Keys of a domain record, as the region table and the cloud's user record write them.
inline constexpr std::string_view kVanyxDomainKeyRegionCode = "regionCode";
inline constexpr std::string_view kVanyxDomainKeyMobileApiUrl = "mobileApiUrl";
inline constexpr std::string_view kVanyxDomainKeyGwApiUrl = "gwApiUrl";
inline constexpr std::string_view kVanyxDomainKeyMobileMqttUrl = "mobileMqttUrl";
inline constexpr std::string_view kVanyxDomainKeyMobileMqttsUrl = "mobileMqttsUrl";
inline constexpr std::string_view kVanyxDomainKeyGwMqttUrl = "gwMqttUrl";
inline constexpr std::string_view kVanyxDomainKeyImagesUrl = "vanyxImagesUrl";
inline constexpr std::string_view kVanyxDomainKeyHttpDnsUrl = "httpDnsUrl";

class VanyxSmartDomainConfigurable {
 public:
  VanyxSmartDomainConfigurable() = default;
  // Reads a domain record; members that are missing or not text read as empty.
  static VanyxSmartDomainConfigurable fromJson(const nlohmann::json& record);
  // The record back, every member as text.
  nlohmann::json toJson() const;

  std::string regionCode;
  std::string mobileApiUrl;    // the cloud API base URL ("https://host[:port]")
  std::string gwApiUrl;        // the API address handed to devices at pairing
  std::string mobileMqttUrl;   // the app's broker host
  std::string mobileMqttsUrl;  // the app's TLS broker host; preferred when present
  std::string gwMqttUrl;       // the devices' broker host
  std::string vanyxImagesUrl;  // the image host name without scheme, possibly empty
  std::string httpDnsUrl;      // the HTTP DNS service ("https://host[:port]"), possibly empty

  // The broker host the app connects to: "mobileMqttsUrl", else "mobileMqttUrl" (empty when neither).
  std::string mqttHost() const;
  // "host[:port]" of the API and HTTP DNS URLs (scheme and path dropped), as the request layer addresses them.
  std::string apiHost() const;
  std::string httpDnsHost() const;
  bool empty() const;
  bool operator==(const VanyxSmartDomainConfigurable&) const = default;
};

}  // namespace vanyx
