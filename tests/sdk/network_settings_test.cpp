#include "sdk/network_settings.h"

#include <gtest/gtest.h>

#include "foundation/value.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

class NetworkSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    sdk().setValue(nullptr, VanyxSmartSDK::kKeyHostAddresses);
    sdk().setValue(nullptr, VanyxSmartSDK::kKeyTrustedCertificateFiles);
  }
  static VanyxSmartSDK& sdk() { return VanyxSmartSDK::sharedInstance(); }
};

// An address ends up in libcurl's "host:port:address" resolve entries and in the broker connection: only an
// IP literal is taken, so a value cannot add entries of its own or send a name elsewhere through DNS.
TEST_F(NetworkSettingsTest, HostAddressesTakeOnlyIpLiterals) {
  sdk().setValue(Value{{"api.example.com", "10.0.0.5"},
                       {"broker.example.com", "::1"},
                       {"list.example.com", "10.0.0.6,10.0.0.7"},
                       {"name.example.com", "evil.example.net"},
                       {"port.example.com", "10.0.0.8:443"},
                       {"number.example.com", 7}},
                 VanyxSmartSDK::kKeyHostAddresses);
  EXPECT_EQ(vanyxsdk_hostAddressFor("api.example.com"), "10.0.0.5");
  EXPECT_EQ(vanyxsdk_hostAddressFor("broker.example.com"), "::1");
  for (const char* host : {"list.example.com", "name.example.com", "port.example.com", "number.example.com",
                           "unknown.example.com"}) {
    EXPECT_EQ(vanyxsdk_hostAddressFor(host), std::nullopt) << host;
  }
  sdk().setValue(nullptr, VanyxSmartSDK::kKeyHostAddresses);
  EXPECT_EQ(vanyxsdk_hostAddressFor("api.example.com"), std::nullopt);
}

TEST_F(NetworkSettingsTest, TrustedCertificateFilesKeepTheirOrderAndSkipWhatIsNoPath) {
  sdk().setValue(Value::array({"/etc/ca/first.pem", "", 3, "/etc/ca/second.pem"}),
                 VanyxSmartSDK::kKeyTrustedCertificateFiles);
  EXPECT_EQ(vanyxsdk_trustedCertificateFiles(), (std::vector<std::string>{"/etc/ca/first.pem", "/etc/ca/second.pem"}));
  sdk().setValue("/etc/ca/first.pem", VanyxSmartSDK::kKeyTrustedCertificateFiles);  // not an array: nothing
  EXPECT_TRUE(vanyxsdk_trustedCertificateFiles().empty());
}

}  // namespace
}  // namespace vanyx
