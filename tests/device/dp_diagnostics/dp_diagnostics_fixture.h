// The DP diagnostics tests' set-up: a started SDK against the test cloud on the manual clock, a fresh DP
// event analyser and error analysis, the analyser's view of the channels under the test's control, and the
// analytics events recorded.
#pragma once

#include <set>
#include <string>

#include "device/device_test_support.h"
#include "device/dp_diagnostics/apm_event_log.h"
#include "device/dp_event_config.h"
#include "device/dp_event_error_analysis.h"
#include "device/dp_event_helper.h"
#include "device_model/cache/device_utils.h"
#include "foundation/clock.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

class DpDiagnosticsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    savedChannels = VanyxSmartDpEventHelper::channels();
    auto& ch = VanyxSmartDpEventHelper::channels();
    ch.mqttConnectState = [this] { return mqttState; };
    ch.mqttHasSubscribedTopic = [this](const std::string& topic) { return subscribed.count(topic) > 0; };
    ch.networkStatus = [this] { return networkStatus; };
    ch.lanGatewayCount = [] { return size_t{0}; };
    ch.applyMqttSwitches = [this](bool a, bool b, bool c) { mqttSwitches = {a, b, c}; };
    VanyxDpEventErrorAnalysis::sharedInstance().resetForTesting();
    VanyxSmartDpEventHelper::sharedInstance().restartForTesting();
  }
  void TearDown() override {
    auto& sdk = VanyxSmartSDK::sharedInstance();
    sdk.setValue(Value(), kVanyxDpBuriedConfigKey);
    sdk.setValue(Value(), "dpReportEnable");
    VanyxSmartDpEventHelper::sharedInstance().restartForTesting();
    VanyxDpEventErrorAnalysis::sharedInstance().resetForTesting();
    VanyxSmartDpEventHelper::channels() = savedChannels;
    DeviceTest::TearDown();
  }

  // An enabled configuration measuring every device; `changes` replace its fields.
  static Value configJson(const Value& changes = Value::object()) {
    Value config{{"enable", true}, {"timeout", 10},  {"interval", 0},  {"sampling", 100}, {"checkDps", true},
                 {"checkLan", true}, {"checkSignal", false}, {"l_a_time", 10}, {"l_w_time", 5}, {"l_b_time", 60},
                 {"r_i_time", 5},  {"r_b_time", 30},  {"r_cnt", 2}};
    config.update(changes);
    return config;
  }
  // Stores the configuration as the host app does (JSON text) and restarts the analyser, which loads it.
  void startWithConfig(const Value& config) {
    VanyxSmartSDK::sharedInstance().setValue(Value(config.dump()), kVanyxDpBuriedConfigKey);
    helper().restartForTesting();
  }
  static VanyxSmartDpEventHelper& helper() { return VanyxSmartDpEventHelper::sharedInstance(); }
  static VanyxDpEventErrorAnalysis& analysis() { return VanyxDpEventErrorAnalysis::sharedInstance(); }

  // The measurements posted so far, once the analyser's queued work ran.
  std::vector<Value> uploaded() {
    helper().syncForTesting();
    std::vector<Value> attributes;
    for (auto& e : events.take(std::string(kVanyxDpEventType))) attributes.push_back(e.attributes);
    return attributes;
  }
  // Moves the clock in steps of the timer's interval so that every tick in between runs.
  void advance(double seconds) {
    while (seconds > 0) {
      const double step = std::min(seconds, VanyxSmartDpEventHelper::kTimeoutCheckInterval);
      clock.advanceSeconds(step);
      helper().syncForTesting();
      seconds -= step;
    }
  }
  // A report of the device as the device caches announce it.
  static void report(const std::string& devId, const Value& dps) {
    NotificationCenter::defaultCenter().post(kNotificationDeviceDpsUpdate, Value{{"devId", devId}, {"dps", dps}});
  }

  ManualClock clock{std::chrono::system_clock::now()};
  ApmEventLog events;
  VanyxDpEventChannels savedChannels;
  int mqttState = 0;
  std::set<std::string> subscribed;
  std::string networkStatus = "Wi-Fi";
  std::vector<bool> mqttSwitches;
};

}  // namespace vanyx
