#include "sdk/mqtt_config.h"

#include <gtest/gtest.h>

#include "foundation/value.h"
#include "sdk/env_config.h"
#include "sdk/smart_sdk.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

Value tableWithRecord(const Value& record) {
  return {{"version", 1}, {"release", {{"defaultRegion", "EU"}, {"regions", {{"EU", record}}}}}};
}

TEST(MqttConfigTest, BrokerHostPrefersTlsHostAndTheUsersRecord) {
  testbed::SdkFixture fixture;
  struct Case {
    const char* name;
    Value region;
    Value user;
    std::string expected;
  } cases[] = {
      {"region both", {{"mobileMqttsUrl", "tls.r"}, {"mobileMqttUrl", "plain.r"}}, nullptr, "tls.r"},
      {"region plain only", {{"mobileMqttUrl", "plain.r"}}, nullptr, "plain.r"},
      {"region empty tls", {{"mobileMqttsUrl", ""}, {"mobileMqttUrl", "plain.r"}}, nullptr, "plain.r"},
      {"user tls", {{"mobileMqttsUrl", "tls.r"}}, {{"mobileMqttsUrl", "tls.u"}, {"mobileMqttUrl", "plain.u"}}, "tls.u"},
      {"user plain", {{"mobileMqttsUrl", "tls.r"}}, {{"mobileMqttUrl", "plain.u"}}, "plain.u"},
      {"user without broker", {{"mobileMqttsUrl", "tls.r"}}, {{"gwApiUrl", "x"}}, "tls.r"},
      {"nothing", Value::object(), nullptr, ""},
  };
  auto& env = VanyxEnvConfig::sharedInstance();
  auto& sdk = VanyxSmartSDK::sharedInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.setRegionTable(tableWithRecord(c.region));
    Value user = c.user;
    env.setUserDomainHook([user] { return user; });
    EXPECT_EQ(sdk.mbHost(), c.expected);
  }
  EXPECT_EQ(sdk.port(), 8883);
  EXPECT_TRUE(sdk.useSSL());
  EXPECT_TRUE(sdk.useQUIC());
  EXPECT_EQ(env.mqttConfig().quicPort, 443);
  env.setMqttPort(18883);
  EXPECT_EQ(sdk.port(), 18883);
}

TEST(MqttConfigTest, DomainIsTheUsersRecordWhenSignedIn) {
  testbed::SdkFixture fixture;
  auto& env = VanyxEnvConfig::sharedInstance();
  env.setRegionTable(tableWithRecord({{"mobileApiUrl", "https://api.r"}, {"vanyxImagesUrl", "https://img.r/"}}));
  EXPECT_EQ(VanyxSmartSDK::sharedInstance().domain().vanyxImagesUrl, "img.r");
  EXPECT_EQ(VanyxSmartSDK::sharedInstance().domain().regionCode, "EU");
  env.setUserDomainHook([] { return Value{{"mobileApiUrl", "https://api.u"}}; });
  EXPECT_EQ(VanyxSmartSDK::sharedInstance().domain().mobileApiUrl, "https://api.u");
  EXPECT_EQ(env.regionDomain().mobileApiUrl, "https://api.r");
}

}  // namespace
}  // namespace vanyx
