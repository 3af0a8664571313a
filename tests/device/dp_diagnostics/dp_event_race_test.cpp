// The DP event analyser under concurrent use, for the race checker: publish results and report failures
// from worker threads race DP notifications, publish records, LAN link records and timer ticks.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device/device_event_util.h"
#include "device/dp_event_error_analysis.h"
#include "device/dp_event_helper.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/notification_center.h"
#include "sdk/smart_sdk.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Runs the DP event analyser and the error analysis from six threads at once over eight shared
// devices. Three workers send publish results and some report failures, while the others post
// device reports, record publishes and LAN link changes, and run timer ticks. No single
// measurement is checked, as the interleaving is free; the one firm outcome is that no measurement
// is left running after a last tick. The test works on the shared SDK and analyser instances
// without a fixture, so it sets them up and resets them itself.
std::shared_ptr<VanyxSmartDeviceModel> raceDevice(int i) {
  auto model = VanyxSmartDeviceModel::modelWithJSON(
      Value{{"devId", "race" + std::to_string(i)},
            {"productId", "pid1"},
            {"capability", 1},
            {"schema", R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}}])"}});
  return model;
}

TEST(DpEventRaceTest, PublishResultsFromWorkersRaceNotificationsAndTicks) {
  auto& sdk = VanyxSmartSDK::sharedInstance();
  // A time-out of 0 lets any tick end a running measurement, so measurements start and end
  // throughout the run. With r_cnt 1 a second identical publish already makes a burst.
  const Value config{{"enable", true}, {"timeout", 0},  {"sampling", 100}, {"checkDps", true},
                     {"checkLan", true}, {"l_a_time", 10}, {"l_w_time", 5},  {"l_b_time", 60},
                     {"r_i_time", 5},    {"r_cnt", 1},     {"r_b_time", 30}};
  // The setting has to be stored before the restart, which is what loads it.
  sdk.setValue(Value(config.dump()), kVanyxDpBuriedConfigKey);
  auto& helper = VanyxSmartDpEventHelper::sharedInstance();
  helper.restartForTesting();
  ASSERT_TRUE(helper.config());

  constexpr int kDevices = 8;
  constexpr int kRounds = 150;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(raceDevice(i));
  const Value dps{{"1", true}};

  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        // In the same round the workers use neighbouring devices (round 9: devices 1, 2 and 3),
        // and since they drift apart they also meet on the same one.
        const auto& model = devices[(r + w) % kDevices];
        std::optional<VanyxError> error;
        if (r % 5 == 0) error = VanyxError("com.vanyx.www", 1501, "failed");
        // r % 3 - 1 runs through -1, 0 and 1, covering no channel, LAN and MQTT. Combined with an
        // error in every fifth round, it mixes failed and successful results over all pipelines.
        VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(model, dps, r % 3 - 1, error, Value::array({0, 1}));
        if (r % 7 == 0) {
          VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedReportFailWithDevId(model->devId(), std::nullopt, dps,
                                                                         std::nullopt);
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int r = 0; r < kRounds; ++r) {
      NotificationCenter::defaultCenter().post(kNotificationDeviceDpsUpdate,
                                               Value{{"devId", devices[r % kDevices]->devId()}, {"dps", dps}});
    }
  });
  threads.emplace_back([&] {
    for (int r = 0; r < kRounds; ++r) {
      const std::string devId = devices[r % kDevices]->devId();
      VanyxSmartDeviceEventUtil::vanyxsdkRecordEventForPubishDps(dps, devId, 1);
      VanyxDpEventErrorAnalysis::sharedInstance().monitorUnstableLan(devId, r % 2 == 0);
    }
  });
  threads.emplace_back([&] {
    // Calls the tick directly instead of waiting for the timer, so ticks fall between the other
    // threads' calls.
    for (int r = 0; r < kRounds; ++r) helper.timeoutChecker();
  });
  // All threads have to end before the last tick, or a worker could start a measurement after it.
  for (auto& t : threads) t.join();

  // With a time-out of 0 s every measurement still running ends at the next tick.
  helper.timeoutChecker();
  // Waits for the analyser's queued work, including that last tick, before the running events are
  // read.
  helper.syncForTesting();
  EXPECT_TRUE(helper.runningEventsForTesting().empty());

  // Clearing the setting before the restart leaves the shared analyser without this configuration
  // for later tests; draining the main queue then runs what is still pending there.
  sdk.setValue(Value(), kVanyxDpBuriedConfigKey);
  helper.restartForTesting();
  VanyxDpEventErrorAnalysis::sharedInstance().resetForTesting();
  testbed::drainMainQueue();
}

}  // namespace
}  // namespace vanyx
