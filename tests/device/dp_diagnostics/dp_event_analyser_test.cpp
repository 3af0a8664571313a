// The DP event analyser fed through its front doors and the DP notifications, on the manual clock: results,
// diagnosis codes, admission and the attributes of the posted measurement.
#include "device_model/device_errors.h"
#include "device/device_event_util.h"
#include "device/dp_diagnostics/dp_diagnostics_fixture.h"
#include "device/dp_event_info.h"

namespace vanyx {
namespace {

using Util = VanyxSmartDeviceEventUtil;

// Feeds publish records, publish results and device reports to the DP event analyser and checks
// the measurement it posts. A test stores a configuration and restarts the analyser, sends a
// publish result through the event utility, then either reports the DPs or moves the manual clock
// until the wait ends. The analyser works on a queue, so the helpers synchronise with it before
// anything is checked. Result "0" stands for an answered publish, "1" for one that awaits no
// report, "2" for a time-out, and "3" to "5" for publish errors.
class DpEventAnalyserTest : public DpDiagnosticsTest {
 protected:
  // A Wi-Fi device on LAN and MQTT (capability 1) whose schema has DP 1 rw bool, DP 2 ro and DP 3 write-only.
  static std::shared_ptr<VanyxSmartDeviceModel> device(const std::string& devId) {
    // The schema modes decide whether a publish waits: DP 1 is awaited until a report or the
    // time-out, whereas DP 2 and DP 3 finish at once.
    Value json{{"devId", devId},
               {"productId", "pid1"},
               {"category", "dj"},
               {"categoryCode", "wf_dj"},
               {"localKey", "0123456789abcdef"},
               {"pv", "2.2"},
               {"capability", 1},
               {"isOnline", true},
               {"communication",
                {{"communicationModes", Value::array({Value{{"type", 0}, {"pv", 3.3}}, Value{{"type", 1}, {"pv", 2.2}}})},
                 {"communicationNode", devId}}},
               {"schema",
                R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
                R"({"id":2,"code":"power","mode":"ro","type":"obj","property":{"type":"value"}},)"
                R"({"id":3,"code":"reset","mode":"wr","type":"obj","property":{"type":"bool"}}])"}};
    return cacheDevice(json);
  }
  static void published(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps, int64_t pipeline = 1,
                        std::optional<VanyxError> error = std::nullopt, Value orders = Value::array({0, 1})) {
    // Synchronising here makes sure the result was handled at the current clock reading, before
    // the test moves the clock or reports the DPs.
    Util::vanyxsdkDpBuriedPublishDevice(model, dps, pipeline, error, orders);
    helper().syncForTesting();
  }
  static VanyxError errorWithCode(int64_t optCode) {
    // A zero leaves the key out altogether, so the analyser has to find a code by itself from the
    // pipeline and the link history.
    Value info = Value::object();
    if (optCode) info[std::string(VanyxErrorDpEventOptCodeKey)] = optCode;
    return VanyxError("com.vanyx.smart.devicecorekit", 3003, "send failed", info);
  }
  // One unstable LAN link of the device: up 4 s, down 2 s, up again.
  void unstableLink(const std::string& devId) {
    // With the default configuration 4 s is less than l_a_time (10) and 2 s less than l_w_time
    // (5), so this leaves one unstable moment. It also moves the clock by 6 s, so it has to run
    // before the publish being measured.
    analysis().monitorUnstableLan(devId, true);
    clock.advanceSeconds(4);
    analysis().monitorUnstableLan(devId, false);
    clock.advanceSeconds(2);
    analysis().monitorUnstableLan(devId, true);
  }
};

TEST_F(DpEventAnalyserTest, AnEchoedPublishGivesResultZeroWithItsTimesAndAttributes) {
  startWithConfig(configJson());
  auto model = device("d1");
  // The publish record starts the timing: 500 ms until the publish result (pub_time) and 300 ms
  // more until the report (rev_time) make the total of 800 ms.
  Util::vanyxsdkRecordEventForPubishDps(Value{{"1", true}}, "d1", 0);
  clock.advanceSeconds(0.5);
  published(model, Value{{"1", true}});
  clock.advanceSeconds(0.3);
  report("d1", Value{{"1", true}});
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  const Value& e = posted[0];
  EXPECT_EQ(e["result"], "0");
  EXPECT_EQ(e["time"], "800");
  EXPECT_EQ(e["pub_time"], "500");
  EXPECT_EQ(e["rev_time"], "300");
  EXPECT_EQ(e["devId"], "d1");
  EXPECT_EQ(e["pid"], "pid1");
  EXPECT_EQ(e["osCategory"], "3");
  EXPECT_EQ(e["subCategory"], "dj");
  EXPECT_EQ(e["thirdCategory"], "wf_dj");
  EXPECT_EQ(e["pipeline"], "1");
  EXPECT_EQ(e["pv"], "2.2");
  EXPECT_EQ(e["orders"], Value::array({0, 1}));
  EXPECT_EQ(e["src"], "0");
  // "net" and "mq" come from the fixture's channel functions: "Wi-Fi" gives "1", and MQTT state 0
  // gives "0".
  EXPECT_EQ(e["net"], "1");
  EXPECT_EQ(e["mq"], "0");
  EXPECT_EQ(e["lan_cnt"], 0);
  EXPECT_FALSE(e.contains("code"));
  EXPECT_TRUE(helper().runningEventsForTesting().empty());
}

TEST_F(DpEventAnalyserTest, AConfigurationThatArrivesAfterStartUpStillMeasuresAndTimesOut) {
  auto model = device("d1");
  published(model, Value{{"1", true}});  // no configuration: refetched, nothing measured
  EXPECT_TRUE(uploaded().empty());
  VanyxSmartSDK::sharedInstance().setValue(configJson(), kVanyxDpBuriedConfigKey);  // a dictionary this time
  // The publish that triggers loading is itself not measured, so a third publish is needed to get
  // a running event.
  published(model, Value{{"1", true}});  // loads the configuration, still admits nothing
  helper().syncForTesting();
  ASSERT_TRUE(helper().config());
  published(model, Value{{"1", true}});
  ASSERT_EQ(helper().runningEventsForTesting().size(), 1u);
  // Goes in 3 s steps, so the ticks fall at 3, 6, 9, 12 and 15 s; the one at 12 s is the first
  // past the 10 s time-out.
  advance(15);  // the timer was set up with the late configuration
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "2");
  EXPECT_EQ(posted[0]["code"], "205");  // MQTT down, plan [0, 1]
  EXPECT_FALSE(posted[0].contains("pub_time"));
}

TEST_F(DpEventAnalyserTest, PublishesThatAwaitNoReportFinishAtOnceWithResultOne) {
  startWithConfig(configJson());
  auto model = device("d1");
  // DP 2 is read-only, DP 3 is write-only and DP 9 is not in the schema, so no report is expected
  // for them.
  for (const Value& dps : {Value{{"2", 5}}, Value{{"3", true}}, Value{{"9", true}}}) {
    published(model, dps);
    auto posted = uploaded();
    ASSERT_EQ(posted.size(), 1u) << dps;
    EXPECT_EQ(posted[0]["result"], "1") << dps;
    EXPECT_EQ(posted[0]["pub_time"], "0");
    EXPECT_TRUE(helper().runningEventsForTesting().empty());
  }
}

TEST_F(DpEventAnalyserTest, AStrictDpReportedWithAnotherValueTimesOutWithCode202) {
  // "switch" is the schema code of DP 1. Listing it under dpSame means that a report must carry
  // the published value, not just the DP.
  startWithConfig(configJson({{"dpSame", {"switch"}}}));
  auto model = device("d1");
  published(model, Value{{"1", true}});
  report("d1", Value{{"1", false}});
  EXPECT_TRUE(uploaded().empty());
  auto running = helper().runningEventsForTesting();
  ASSERT_EQ(running.count("d1"), 1u);
  EXPECT_EQ(running.at("d1").dps, (Value{{"1", true}}));  // still awaited
  advance(15);
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "2");
  // MQTT is down here as well, which gives 205 when no report came at all; the mismatching report
  // takes precedence over that diagnosis.
  EXPECT_EQ(posted[0]["code"], "202");
  EXPECT_EQ(posted[0]["sub_err"], "_0");
  EXPECT_EQ(posted[0]["dps"], R"({"1":true})");
}

TEST_F(DpEventAnalyserTest, ACompleteReportAfterTheTimeOutButBeforeTheCheckGivesCode201) {
  startWithConfig(configJson({{"timeout", 2}}));
  auto model = device("d1");
  published(model, Value{{"1", true}});
  // Moves the clock directly instead of through advance(), which would synchronise after the step.
  // 2.5 s is past the 2 s time-out but short of the first tick at 3 s, so the report itself has to
  // notice the lateness.
  clock.advanceSeconds(2.5);  // no tick yet (the timer runs every 3 s)
  report("d1", Value{{"1", true}});
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "2");
  EXPECT_EQ(posted[0]["code"], "201");
}

TEST_F(DpEventAnalyserTest, TimeOutDiagnoses) {
  struct Case {
    const char* name;
    int mqtt;            // MQTT channel state
    bool topic;          // the device topic is subscribed
    bool unstableLan;    // the device's LAN link was unstable just before
    int64_t pipeline;    // the channel that carried the publish
    const char* code;
  };
  // Rows two and three differ only in the pipeline: an unstable LAN link explains the time-out
  // (207) only if LAN (0) carried the publish. The last row needs both MQTT state 2 and the
  // subscribed topic.
  const Case cases[] = {
      {"mqtt down, plan [0, 1]", 0, false, false, 1, "205"},
      {"mqtt down, unstable lan, mqtt carried", 0, false, true, 1, "205"},
      {"unstable lan carried the publish", 0, false, true, 0, "207"},
      {"reachable over mqtt, signal check off", 2, true, false, 1, "201"},
  };
  startWithConfig(configJson());
  auto model = device("d1");
  for (const auto& c : cases) {
    // An unstable moment counts for 60 s and a case takes about 15 s, so without this reset one
    // case's link history would reach into the next.
    analysis().resetForTesting();
    mqttState = c.mqtt;
    // The channel function looks the topic up in this set by exact match, so the device id has to
    // be part of the string.
    subscribed = c.topic ? std::set<std::string>{"smart/mb/in/d1"} : std::set<std::string>{};
    if (c.unstableLan) unstableLink("d1");
    published(model, Value{{"1", true}}, c.pipeline);
    advance(15);
    auto posted = uploaded();
    ASSERT_EQ(posted.size(), 1u) << c.name;
    EXPECT_EQ(posted[0]["result"], "2") << c.name;
    EXPECT_EQ(posted[0]["code"], c.code) << c.name;
    EXPECT_EQ(posted[0]["mq"], c.mqtt == 2 ? "1" : "0") << c.name;
  }
}

TEST_F(DpEventAnalyserTest, PublishErrorDiagnoses) {
  struct Case {
    const char* name;
    int64_t optCode;
    int64_t pipeline;
    bool unstableLan;
    bool online;
    const char* result;
    const char* code;
  };
  // Neighbouring rows isolate one input each: the pipeline separates 109 from 998, and the cached
  // online state separates 110 from 100 although both errors carry 100. Codes 103 and 111 pass
  // through unchanged.
  const Case cases[] = {
      {"lan failure after an unstable link", 0, 0, true, true, "3", "109"},
      {"mqtt failure after an unstable link", 0, 1, true, true, "3", "998"},
      {"no channel, cached online", 100, -1, false, true, "4", "110"},
      {"no channel, cached offline", 100, -1, false, false, "4", "100"},
      {"illegal channels", 103, -1, false, true, "5", "103"},
      {"own code kept", 111, 1, false, true, "3", "111"},
  };
  startWithConfig(configJson());
  for (const auto& c : cases) {
    analysis().resetForTesting();
    auto model = device("d1");
    // Overrides the online state that the device JSON sets to true, before the publish error is
    // diagnosed.
    model->setIsOnline(c.online);
    if (c.unstableLan) unstableLink("d1");
    published(model, Value{{"1", true}}, c.pipeline, errorWithCode(c.optCode));
    // No clock step is needed: a publish error ends the measurement at once, even though DP 1
    // would otherwise await a report.
    auto posted = uploaded();
    ASSERT_EQ(posted.size(), 1u) << c.name;
    EXPECT_EQ(posted[0]["result"], c.result) << c.name;
    EXPECT_EQ(posted[0]["code"], c.code) << c.name;
    EXPECT_EQ(posted[0]["sub_err"], "com.vanyx.smart.devicecorekit_3003") << c.name;
    EXPECT_EQ(posted[0]["sub_info"], "send failed") << c.name;
    EXPECT_EQ(posted[0]["pipeline"], std::to_string(c.pipeline)) << c.name;
    // Pipeline -1 means no channel carried the publish, so there is no protocol version to post.
    if (c.pipeline < 0) {
      EXPECT_FALSE(posted[0].contains("pv")) << c.name;
    }
  }
}

TEST_F(DpEventAnalyserTest, TwoMeasurementsOfADeviceStartAtLeastTheIntervalApart) {
  startWithConfig(configJson({{"interval", 10}}));
  auto model = device("d1");
  // DP 2 awaits no report, so the measurement is over immediately and only the interval can hold
  // back the next one.
  published(model, Value{{"2", 1}});  // finished at once
  ASSERT_EQ(uploaded().size(), 1u);
  clock.advance(std::chrono::milliseconds(9900));  // 9 whole seconds
  // Elapsed time counts in whole seconds, so 9.9 s is 9 and below the interval of 10. The refused
  // publish does not restart the interval, or the one 0.1 s later would be refused too.
  published(model, Value{{"2", 1}});
  EXPECT_TRUE(uploaded().empty());
  clock.advance(std::chrono::milliseconds(100));
  published(model, Value{{"2", 1}});
  EXPECT_EQ(uploaded().size(), 1u);
}

TEST_F(DpEventAnalyserTest, OnlyTheFirstPublishResultCountsAndAnEarlierReportIsNotCounted) {
  startWithConfig(configJson());
  auto model = device("d1");
  Util::vanyxsdkRecordEventForPubishDps(Value{{"1", true}}, "d1", 7);
  // The record alone does not open the wait for a report. This one is ignored, and after the
  // publish result the device still has to report.
  report("d1", Value{{"1", true}});  // before the publish result
  published(model, Value{{"1", true}});
  // Were this second result counted, its error would end the measurement and its pipeline 0 would
  // replace the 1 checked below.
  published(model, Value{{"1", true}}, 0, errorWithCode(0));  // a second result
  EXPECT_TRUE(uploaded().empty());
  auto running = helper().runningEventsForTesting();
  ASSERT_EQ(running.count("d1"), 1u);
  EXPECT_EQ(running.at("d1").pipeline, 1);
  EXPECT_EQ(running.at("d1").src, 7u);
  report("d1", Value{{"1", true}});
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "0");
  EXPECT_EQ(posted[0]["src"], "7");
}

TEST_F(DpEventAnalyserTest, AReportFailureWithoutAnErrorIsUploadedAt999WhenTheWaitEnds) {
  startWithConfig(configJson());
  auto model = device("d1");
  published(model, Value{{"1", true}});
  // A failure that names only a group matches no running measurement of "d1"; the next call, with
  // the device id, is the one that marks it.
  Util::vanyxsdkDpBuriedReportFailWithDevId(std::nullopt, std::string("g1"), Value{{"1", true}}, std::nullopt);
  Util::vanyxsdkDpBuriedReportFailWithDevId(std::string("d1"), std::nullopt, Value{{"1", true}}, std::nullopt);
  EXPECT_TRUE(uploaded().empty());  // the measurement keeps waiting
  advance(15);
  auto posted = uploaded();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["code"], "999");
  // The call gave no error, so a default one with this domain and number is posted. The mark also
  // replaces the 205 that MQTT being down would give.
  EXPECT_EQ(posted[0]["sub_err"], "com.vanyx.www_1501");
}

TEST_F(DpEventAnalyserTest, SamplingBlackListAndTheMqttSwitchesFollowTheConfiguration) {
  startWithConfig(configJson({{"sampling", 0}, {"enable_mq_puback", true}, {"mq_bg_auto_rec", true}}));
  // The two switches set in the configuration fill the first and third arguments; the middle one
  // is not set and arrives as false.
  EXPECT_EQ(mqttSwitches, (std::vector<bool>{true, false, true}));
  auto model = device("d1");
  published(model, Value{{"2", 1}});
  EXPECT_TRUE(uploaded().empty());  // sampling 0 measures no device

  // The restart reads the new configuration, whose sampling is back at 100, so only the black list
  // can hold back the next publish.
  startWithConfig(configJson({{"osCategoryBlack", {3}}}));
  published(model, Value{{"2", 1}});
  EXPECT_TRUE(uploaded().empty());  // category 3 is black-listed

  // Text that does not parse leaves the analyser without a configuration, and the MQTT switches
  // are all applied as off rather than keeping their last values.
  VanyxSmartSDK::sharedInstance().setValue(Value("not json"), kVanyxDpBuriedConfigKey);
  helper().restartForTesting();
  EXPECT_FALSE(helper().config());
  EXPECT_EQ(mqttSwitches, (std::vector<bool>{false, false, false}));
}

TEST(DpEventConfigTest, ACategoryListedUnderSeveralRatesTakesTheLowest) {
  VanyxDeviceDpEventConfig config;
  EXPECT_GE(config.randomNum(), 0);
  EXPECT_LT(config.randomNum(), 100);
  config.setSampling(100);
  // A device is measured if the random number is below the rate. Fixing it at 40 tells the rates
  // apart: 40 passes 50 and 100 but fails 30, so the refusals below show that 30 was chosen.
  config.setRandomNum(40);
  config.setOsCategorySampling(Value{{"50", {1005}}, {"30", {1005, 4}}, {"100", {4}}});
  EXPECT_FALSE(config.samplingForOSCategory(1005));  // 30 wins over 50
  EXPECT_FALSE(config.samplingForOSCategory(4));     // 30 wins over 100
  EXPECT_TRUE(config.samplingForOSCategory(3));      // the default rate
  // The highest number that a rate of 30 lets through, since 29 < 30.
  config.setRandomNum(29);
  EXPECT_TRUE(config.samplingForOSCategory(1005));
  EXPECT_EQ(Value::parse(config.description())["randomNum"], 29);
}

}  // namespace
}  // namespace vanyx
