// The host's settings for reaching its own cloud, stored with VanyxSmartSDK::setValue under
// VanyxSmartSDK::kKeyTrustedCertificateFiles and kKeyHostAddresses: extra CA files to trust and fixed
// addresses for host names. They apply to the cloud API (HTTPS) and the broker (MQTT over TLS) alike.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanyx {

// Hands a newly stored value of either key to the HTTPS session; other keys are ignored. CA files are only
// ever added to the trust (certificate verification stays on); a file without a certificate and an address
// that is not an IPv4 or IPv6 literal are refused with an error log line.
void vanyxsdk_applyNetworkSetting(std::string_view key, const nlohmann::json& value);

// The CA files the host added (kKeyTrustedCertificateFiles), in order.
std::vector<std::string> vanyxsdk_trustedCertificateFiles();
// The fixed address the host set for `host` (kKeyHostAddresses), if any and valid.
std::optional<std::string> vanyxsdk_hostAddressFor(const std::string& host);

}  // namespace vanyx
