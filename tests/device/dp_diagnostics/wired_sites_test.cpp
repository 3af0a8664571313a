// The places that feed the DP diagnostics, reached through the SDK's own paths: a DP command refused by
// validation, and a report that the schema cut.
#include "device/dp_diagnostics/dp_diagnostics_fixture.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "device_model/dp/dp_filter_service.h"

namespace vanyx {
namespace {

class WiredSitesTest : public DpDiagnosticsTest {
 protected:
  void SetUp() override {
    DpDiagnosticsTest::SetUp();
    // The schema filter as the SDK installs it (the device tests' set-up removes it).
    VanyxDeviceCacheService::hooks().filterDps = [](const Value& dps, const std::string& devId,
                                                    const VanyxSmartSchemaModelList& schema, bool isPublish,
                                                    std::optional<VanyxError>& error) {
      return VanyxDpFilterService::filter(dps, devId, schema, isPublish, &error);
    };
    startWithConfig(configJson());
  }
};

TEST_F(WiredSitesTest, AFailedValidationPostsThePipelineNineEventAndAFailedMeasurement) {
  cacheDevice(wifiDeviceJson("d1", Value{{"communicationModes", Value::array({Value{{"type", 1}}})},
                                         {"communicationNode", "d1"}}))
      ->setPv(2.2);
  VoidProbe probe;
  VanyxSmartDevice::deviceWithDeviceId("d1")->publishDps(Value{{"99", true}}, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.error());

  helper().syncForTesting();
  auto failed = events.take("98bd46b17e9a04829851a8a9d9decccd");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].attributes["pipelineType"], 9);
  EXPECT_EQ(failed[0].attributes["pv"], "2.2");
  EXPECT_EQ(failed[0].attributes["errCode"], std::to_string(probe.error()->code));
  EXPECT_EQ(failed[0].attributes["extend"], (Value{{"dps", {{"99", true}}}, {"pid", "pid1"}}));

  VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(nullptr, Value(), -1, std::nullopt, Value());  // ignored
  VanyxSmartDevice::deviceWithDeviceId("d1")->publishDps(Value{{"99", true}}, nullptr, nullptr);
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "3");
  EXPECT_EQ(posted[0]["code"], "102");
  EXPECT_EQ(posted[0]["pipeline"], "-1");
  EXPECT_FALSE(posted[0].contains("orders"));
}

TEST_F(WiredSitesTest, AReportCutByTheSchemaReachesTheRunningMeasurement) {
  auto model = cacheDevice(wifiDeviceJson("d1"));
  VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(model, Value{{"1", true}}, 1, std::nullopt,
                                                           Value::array({1}));
  VanyxDeviceCacheService::sharedInstance().updateDpsFromCloud("d1", Value{{"1", "not a boolean"}}, Value());
  advance(15);
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "2");
  EXPECT_EQ(posted[0]["code"], "200");
}

}  // namespace
}  // namespace vanyx
