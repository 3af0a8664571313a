// The device operation events as the host app's analytics receives them: type, form, limit and attributes.
#include <fmt/format.h>

#include "device/device_event_util.h"
#include "device/dp_diagnostics/dp_diagnostics_fixture.h"
#include "foundation/time_util.h"

namespace vanyx {
namespace {

using Util = VanyxSmartDeviceEventUtil;

// Posts each device operation event and checks what an in-process observer of the analytics
// notification received. A test calls a static poster of the utility, then takes the recorded
// events of one type from the log, which drains the main queue first and then empties itself.
// Taking therefore has to follow each post, since events of other types still in the log are
// dropped with it. The tests cover the plain and limited forms, pipeline results, and DP report
// records, which go out only under a setting.
class DeviceEventUtilTest : public DpDiagnosticsTest {
 protected:
  // A wrong count is a non-fatal failure, and the empty event returned for no match lets the
  // caller's checks run on without indexing an empty vector.
  ApmEvent only(const std::string& type) {
    auto posted = events.take(type);
    EXPECT_EQ(posted.size(), 1u) << type;
    return posted.empty() ? ApmEvent{} : posted[0];
  }
};

TEST_F(DeviceEventUtilTest, EachEventGoesOutWithItsTypeFormAndLimit) {
  struct Case {
    std::function<void(const Value&)> post;
    const char* type;
    Value eventId;  // null: the plain form
    Value limit;
  };
  const Case cases[] = {
      {Util::vanyxsdkLanControlEventWithAttribute, "vanyx_9v0xeqce2f0372pviw9lwroggvj5hemn", "instruction_lan_send", 30},
      {Util::vanyxsdkLanConnectedEventWithAttribute, "vanyx_hzwqxmyf0qtfpkqal5nd79o1p0euc5ff", "instruction_lan_connect",
       100},
      {Util::vanyxsdkControlEventWithAttribute, "vanyx_hsWFRJ2mP4AyG0H1fWwVo2qCm1Hb6WFW", nullptr, nullptr},
      {Util::vanyxsdkVanyxModelControlWithAttribute, "vanyx_vlt9u1rn677ht6wxpnxlt9em1p4pfp2u", nullptr, nullptr},
  };
  const Value attribute{{"device_id", "d1"}, {"mqtt_status", 2}};
  for (const auto& c : cases) {
    c.post(attribute);
    auto e = only(c.type);
    EXPECT_EQ(e.attributes, attribute) << c.type;
    EXPECT_EQ(e.eventId, c.eventId) << c.type;
    EXPECT_EQ(e.limit, c.limit) << c.type;
    // The handler comes and goes with the identifying text: the two LAN events have both, the two
    // plain ones have neither.
    EXPECT_EQ(static_cast<bool>(e.handler), !c.eventId.is_null()) << c.type;
    if (e.handler) {
      // The handler wraps whatever it is given under "data", so 7 comes back as {"data": 7}.
      EXPECT_EQ(e.handler(Value(7)), (Value{{"data", 7}})) << c.type;
    }
  }
}

TEST_F(DeviceEventUtilTest, PipelineSuccessAndFailureCarryTheirAttributes) {
  Util::successEventWithPipelineType(1);
  auto success = only("4c60cefc47a93a315dc67c7e484b3029");
  EXPECT_EQ(success.attributes, (Value{{"pipelineType", 1}}));
  EXPECT_EQ(success.eventId, "instruction_message_send_success");
  EXPECT_EQ(success.limit, 30);

  // The error's number and the pipeline version arrive as text ("1501", "3.3"), while the pipeline
  // type stays a number.
  const VanyxError error("com.vanyx.www", 1501, "system error");
  Util::failedEventWithPipelineType(2, 3.3, error, Value{{"dps", {{"1", true}}}, {"pid", "p1"}});
  auto failed = only("98bd46b17e9a04829851a8a9d9decccd");
  EXPECT_EQ(failed.eventId, "instruction_message_send_failed");
  EXPECT_EQ(failed.limit, 30);
  EXPECT_EQ(failed.attributes["pipelineType"], 2);
  EXPECT_EQ(failed.attributes["pv"], "3.3");
  EXPECT_EQ(failed.attributes["errCode"], "1501");
  EXPECT_EQ(failed.attributes["errDes"], "system error");
  EXPECT_EQ(failed.attributes["t"], static_cast<int64_t>(std::llround(vanyxsdk_serverTimeIntervalSince1970())));
  EXPECT_EQ(failed.attributes["extend"], (Value{{"dps", {{"1", true}}}, {"pid", "p1"}}));

  Util::failedEventWithPipelineType(2, 3.3, error, Value());  // no extra information: not posted
  EXPECT_TRUE(events.take("98bd46b17e9a04829851a8a9d9decccd").empty());
}

TEST_F(DeviceEventUtilTest, DpReportRecordsFollowTheDpReportEnableSetting) {
  const std::string type = "vanyx_h7qdb1k9nuo0s41sfe8u25fv9u8nuiib";
  auto gateway = cacheDevice(wifiDeviceJson("gw1"));
  auto sub = cacheDevice([] {
    Value json = wifiDeviceJson("sub1");
    json["parentId"] = "gw1";
    return json;
  }());
  // The parent id names a device that was not cached, unlike "gw1" above, so looking up the parent
  // finds nothing.
  auto orphan = cacheDevice([] {
    Value json = wifiDeviceJson("sub2");
    json["parentId"] = "nobody";
    return json;
  }());
  const Value dps{{"1", true}};
  Util::reportDps(dps, sub, 0, true);
  EXPECT_TRUE(events.take(type).empty());  // "dpReportEnable" absent

  VanyxSmartSDK::sharedInstance().setValue(Value(true), "dpReportEnable");
  Util::reportDps(dps, sub, 0, true, Value{{"k", "v"}});
  auto e = only(type);
  EXPECT_EQ(e.eventId, type);
  EXPECT_EQ(e.limit, 10);
  EXPECT_EQ(e.attributes["type"], 0);
  EXPECT_EQ(e.attributes["source"], 0);
  EXPECT_EQ(e.attributes["devId"], "sub1");
  EXPECT_EQ(e.attributes["pid"], "pid1");
  EXPECT_EQ(e.attributes["dps"], dps);
  EXPECT_EQ(e.attributes["parentId"], "gw1");
  EXPECT_EQ(e.attributes["extend"], (Value{{"k", "v"}}));
  // Milliseconds as text without decimals: 12.5 s would read "12500". The exact comparison holds
  // because the manual clock does not move between the post and this line.
  EXPECT_EQ(e.attributes["timestamp"], fmt::format("{:.0f}", Clock::wallSecondsSince1970() * 1000.0));

  // Without the last argument there is no "extend" at all, rather than a null one. The 1 passed
  // here comes back as "type".
  Util::reportDps(dps, orphan, 1, false);
  auto report = only(type);
  EXPECT_EQ(report.attributes["type"], 1);
  EXPECT_FALSE(report.attributes.contains("parentId"));  // no device object for the parent
  EXPECT_FALSE(report.attributes.contains("extend"));

  Util::reportDps(dps, nullptr, 0, true);  // a required value missing: not posted
  EXPECT_TRUE(events.take(type).empty());
}

}  // namespace
}  // namespace vanyx
