#include "sdk/smart_sdk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "cloud_api/cloud_environment.h"
#include "cloud_api/core_credential_holder.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_paths.h"
#include "foundation/time_util.h"
#include "foundation/user_default.h"
#include "foundation/value.h"
#include "foundation/value_convert.h"
#include "sdk/module_registry.h"
#include "sdk/resource_locator.h"
#include "sdk/zelvo_home_sdk_flutter.h"
#include "cloud_api/smart_request.h"
#include "platform/http/http_session.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

using testbed::SdkFixture;

class RecordingHandler : public VanyxSmartSDKEventHandler {
 public:
  void didLoadFinish() override {
    onMain = isMainThread();
    loaded.set_value();
  }
  void didReceivedSessionInvalidEvent() override { invalid.set_value(); }
  std::promise<void> loaded;
  std::promise<void> invalid;
  bool onMain = false;
};

class SmartSdkTest : public ::testing::Test {
 protected:
  VanyxSmartSDK& sdk() { return VanyxSmartSDK::sharedInstance(); }
  SdkFixture fixture;
};

TEST_F(SmartSdkTest, MissingCredentialImageThrows) {
  fixture.removeCredentialImages();
  EXPECT_THROW(fixture.startSdk(), VanyxSmartSDKException);
  EXPECT_FALSE(sdk().isStarted());

  // The daily environment looks for its own image.
  fixture.installCredentialImage();
  sdk().setEnv(VanyxEnvDaily);
  EXPECT_THROW(fixture.startSdk(), VanyxSmartSDKException);

  // A configured path is used as given, never replaced by the bundled image.
  sdk().setEnv(VanyxEnvRelease);
  sdk().setValue((fixture.hostResourceDir() / "nowhere.bmp").string(), VanyxSmartSDK::kKeyConfigPath);
  EXPECT_THROW(fixture.startSdk(), VanyxSmartSDKException);
  sdk().setValue(nullptr, VanyxSmartSDK::kKeyConfigPath);
  EXPECT_NO_THROW(fixture.startSdk());
}

TEST_F(SmartSdkTest, CredentialImageLocation) {
  fixture.removeCredentialImages();
  testbed::TempDir own;
  auto hostImage = fixture.hostResourceDir() / kVanyxCryptionBundle / "v_s.bmp";
  auto ownImage = own.path() / "v_s.bmp";
  const auto shipped = VanyxSDKPaths::resourceDirectory();
  VanyxSDKPaths::setResourceDirectory(own.path());
  EXPECT_EQ(vanyxsdk_credentialImagePath(VanyxEnvRelease, ""), "");
  std::ofstream(ownImage) << "own";
  EXPECT_EQ(vanyxsdk_credentialImagePath(VanyxEnvRelease, ""), ownImage.string());
  fixture.installCredentialImageBytes("host");
  EXPECT_EQ(vanyxsdk_credentialImagePath(VanyxEnvRelease, ""), hostImage.string());
  EXPECT_EQ(vanyxsdk_credentialImagePath(VanyxEnvDaily, ""), "");
  fixture.installCredentialImageBytes("host", /*daily=*/true);
  EXPECT_EQ(vanyxsdk_credentialImagePath(VanyxEnvDaily, ""), (hostImage.parent_path() / "v_s_daily.bmp").string());
  EXPECT_EQ(vanyxsdk_credentialImagePath(VanyxEnvRelease, ownImage.string()), ownImage.string());
  VanyxSDKPaths::setResourceDirectory(shipped);
}

TEST_F(SmartSdkTest, TamperedOrForeignImageIsRefused) {
  std::string tampered = SdkFixture::credentialImage();
  tampered[54 + 4 + 30] ^= 0x01;  // inside the sealed record, after the BMP headers and the length
  struct Case {
    const char* name;
    std::string image;
  } cases[] = {
      {"tampered", tampered},
      {"not an image", "just some bytes"},
      {"other app key", SdkFixture::credentialImage("anotherappkey")},
      {"other app secret", SdkFixture::credentialImage(SdkFixture::kAppKey, "anotherappsecret")},
      {"other bundle id", SdkFixture::credentialImage(SdkFixture::kAppKey, SdkFixture::kAppSecret, "com.other")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.installCredentialImageBytes(c.image);
    EXPECT_THROW(fixture.startSdk(), VanyxSmartSDKException);
    EXPECT_FALSE(sdk().isStarted());
    EXPECT_EQ(sdk().appKey(), "");
    EXPECT_FALSE(VanyxCoreCredentialHolder::sharedInstance().isLoaded());
  }
  fixture.installCredentialImage();
  EXPECT_NO_THROW(fixture.startSdk());
  EXPECT_TRUE(VanyxCoreCredentialHolder::sharedInstance().isLoaded());
  EXPECT_EQ(VanyxCoreCredentialHolder::sharedInstance().bundleId(), SdkFixture::kBundleId);
}

TEST_F(SmartSdkTest, StartUpLoadsConfigurationAndTellsTheHandler) {
  fixture.installCredentialImage();
  fixture.pointRegionsAt("https://127.0.0.1:1", "127.0.0.1", 18883);
  auto handler = std::make_shared<RecordingHandler>();
  sdk().setEventHandler(handler);
  auto loaded = handler->loaded.get_future();

  fixture.startSdk();

  ASSERT_EQ(loaded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(handler->onMain);
  EXPECT_TRUE(sdk().isStarted());
  EXPECT_EQ(sdk().appKey(), SdkFixture::kAppKey);
  EXPECT_EQ(sdk().secretKey(), SdkFixture::kAppSecret);
  EXPECT_EQ(sdk().bundleId(), SdkFixture::kBundleId);
  EXPECT_EQ(sdk().valueForKey(VanyxSmartSDK::kKeyHomeSDK), "5.6.2");
  EXPECT_EQ(sdk().valueForKey(VanyxSmartSDK::kKeyDeviceCoreVersion), "5.12.1");
  EXPECT_EQ(sdk().domain().mobileApiUrl, "https://127.0.0.1:1");
  EXPECT_EQ(sdk().mbHost(), "127.0.0.1");
  EXPECT_EQ(sdk().port(), 18883);

  // The request layer addresses the region's API host and reports dead sessions to the handler.
  auto& cloud = VanyxCloudEnvironment::shared();
  EXPECT_EQ(cloud.apiHost(), "127.0.0.1:1");
  EXPECT_EQ(cloud.installationId(), sdk().uuid());
  EXPECT_EQ(cloud.deviceCoreVersion(), "5.12.1");
  auto invalid = handler->invalid.get_future();
  cloud.setSessionId("session-1");
  cloud.reportSessionInvalid(VanyxError(std::string(kVanyxErrorDomain), 1510, "session invalid"));
  EXPECT_EQ(invalid.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(SmartSdkTest, StartUpStoresTheServerClockOffset) {
  // The cloud's clock runs an hour ahead: it refuses calls stamped with the device's own time.
  fixture.cloud().setClockOffset(std::chrono::hours(1));
  fixture.cloud().on("vanyx.m.test.echo", "1.0", [](const testbed::CloudCall&) { return testbed::CloudReply::ok(1); });
  auto offset = [] { return VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxTimeOffsetKey); };

  fixture.startSdk();

  ASSERT_TRUE(testbed::waitUntil([&] { return !offset().is_null(); }));
  EXPECT_NEAR(vanyxsdk_toDouble(offset()), 3600, 5);
  auto timeCalls = fixture.cloud().callsTo("vanyx.p.time.get");
  ASSERT_EQ(timeCalls.size(), 1u);
  EXPECT_TRUE(timeCalls[0].signatureValid);

  // Later calls carry the corrected time, so the cloud takes them.
  std::promise<bool> answered;
  VanyxSmartRequest request;
  request.requestWithApiName(
      "vanyx.m.test.echo", nullptr, "1.0", [&](const Value&) { answered.set_value(true); },
      [&](const VanyxError&) { answered.set_value(false); });
  auto result = answered.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST_F(SmartSdkTest, AWallClockStepDuringTheTimeCallStillGivesTheCloudsOffset) {
  // The phone's wall clock jumps two hours ahead after the cloud answered (an hour ahead of the phone's old
  // time) and before the answer is read: against the new wall time the cloud is an hour behind.
  ManualClock clock(std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now()));
  const WallTime before = Clock::wallNow();
  fixture.cloud().setClockOffset(std::chrono::hours(1));
  sdk().setServerTimeSync([] {});
  fixture.startSdk();
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> blocked;
  vanyxsdk_dispatch_async_on_main_thread([opened, &blocked] {
    blocked.set_value();
    opened.wait();
  });
  blocked.get_future().wait();
  std::promise<bool> stored;
  VanyxSmartSDK::syncServerTime([&](bool ok) { stored.set_value(ok); });
  ASSERT_TRUE(testbed::waitUntil([&] { return HttpSession::shared()->activeCount() == 0; }));
  clock.setWallTime(before + std::chrono::hours(2));
  gate.set_value();
  auto result = stored.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(result.get());
  EXPECT_NEAR(vanyxsdk_toDouble(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxTimeOffsetKey)), -3600, 5);
}

TEST_F(SmartSdkTest, AnUnusableTimeAnswerKeepsTheOffset) {
  struct Case {
    const char* name;
    testbed::CloudReply reply;
  } cases[] = {
      {"cloud failure", testbed::CloudReply::fail("SYSTEM_ERROR", "down")},
      {"time as text", testbed::CloudReply::ok({{"time", "soon"}})},
      {"no time", testbed::CloudReply::ok(Value::object())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.simulateRestart();
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(12.5, kVanyxTimeOffsetKey);
    auto reply = c.reply;
    fixture.cloud().on("vanyx.p.time.get", "1.0", [reply](const testbed::CloudCall&) { return reply; });
    sdk().setServerTimeSync([] {});  // start-up leaves the time alone; the test asks itself
    fixture.startSdk();
    std::promise<bool> stored;
    VanyxSmartSDK::syncServerTime([&](bool ok) { stored.set_value(ok); });
    auto result = stored.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxTimeOffsetKey), 12.5);
  }
}

TEST_F(SmartSdkTest, HostResourceDirectoryIsTheOneTheStringTablesUse) {
  EXPECT_EQ(VanyxSDKPaths::hostResourceDirectory(), fixture.hostResourceDir());
  EXPECT_EQ(vanyxsdk_hostResourceDirectory(), fixture.hostResourceDir().string());
}

TEST_F(SmartSdkTest, InstallationIdSurvivesARestart) {
  fixture.installCredentialImage();
  fixture.startSdk();
  const std::string id = sdk().uuid();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(sdk().uuid(), id);

  // A new process: every singleton back to its start, same data directory.
  fixture.simulateRestart();
  fixture.startSdk();
  EXPECT_EQ(sdk().uuid(), id);

  // Another installation has another id.
  testbed::TempDir other;
  VanyxSDKPaths::setDataDirectory(other.path());
  EXPECT_NE(sdk().uuid(), id);
}

TEST_F(SmartSdkTest, ExtraParamsAndSettings) {
  EXPECT_TRUE(sdk().valueForKey("geoFenceDisable").is_null());
  sdk().setValue(true, "geoFenceDisable");
  EXPECT_EQ(sdk().valueForKey("geoFenceDisable"), true);
  sdk().setValue(nullptr, "geoFenceDisable");
  EXPECT_TRUE(sdk().valueForKey("geoFenceDisable").is_null());
  EXPECT_EQ(sdk().latitude(), 0.0);
  sdk().setLatitude(52.5);
  sdk().setLongitude(13.4);
  EXPECT_EQ(sdk().latitude(), 52.5);
  EXPECT_EQ(sdk().longitude(), 13.4);
}

TEST_F(SmartSdkTest, HostWrapperStartsWithDebugModeSet) {
  fixture.installCredentialImage();
  ZelvoHomeSdkFlutter::startWithAppKey(std::string(SdkFixture::kAppKey), std::string(SdkFixture::kAppSecret), true);
  EXPECT_TRUE(sdk().isStarted());
  EXPECT_TRUE(sdk().debugMode());
  EXPECT_EQ(sdk().appKey(), SdkFixture::kAppKey);
  ZelvoHomeSdkFlutter::startWithAppKey(std::string(SdkFixture::kAppKey), std::string(SdkFixture::kAppSecret), false);
  EXPECT_FALSE(sdk().debugMode());
}

}  // namespace
}  // namespace vanyx
