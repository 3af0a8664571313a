// Plug-and-play activation across threads: the app starts BLE and Wi-Fi stages from several threads while
// device error reports and custom messages arrive on others; every call ends exactly once, on the main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ble/report/config_package_notify_handler.h"
#include "device_model/cache/core_cache_service.h"
#include "mqtt/messaging/mqtt_message_model.h"
#include "plug_play_fixture.h"

namespace vanyx::plugplaytest {
namespace {

class BlePlugPlayThreadsTest : public PlugPlayTest {};

TEST_F(BlePlugPlayThreadsTest, StagesStartedFromManyThreadsEachEndOnceOnMain) {
  // A cached device whose session the registry does not hold: each Wi-Fi stage ends at its session check.
  auto model = VanyxSmartDeviceModel::modelWithJSON(
      Value{{"devId", "vplugthreads00000001"}, {"uuid", "plugthreadsuuid00001"}, {"productId", "pidtest1"}, {"capability", 1}});
  model->setHomeId(kHomeId);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  testbed::waitForCoreCacheWrites();

  constexpr int kThreads = 4;
  constexpr int kCalls = 10;
  PlugOutcome outcome;
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    auto& plugPlay = VanyxSmartBLEManagerPlugPlay::sharedInstance();
    auto device = VanyxSmartDevice::deviceWithDeviceId("vplugthreads00000001");
    VanyxSmartMQTTMessageModel message;
    message.protocol = kVanyxBLEPlugPlayWifiProtocol;
    message.devId = "vplugthreads00000001";
    message.data = Value{{"wifiEnable", true}};
    while (!stop.load()) {
      VanyxSDKNotification::vanyxsdk_postNotificationName(
          kNotificationBLENotificationErrorNetworkReport,
          Value{{"uuid", "plugthreadsuuid00001"}, {"error", Value::binary({3})}});
      if (device) plugPlay.didReceiveCustomMessage(*device, message);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        if ((i + t) % 2 == 0) {
          manager().activeDualDeviceWifiChannel("vplugthreads00000001", kSsid, kWifiPassword, 30, outcome.success(),
                                                outcome.failure());
        } else {
          manager().activatorDualDeviceWithBleChannel(nullptr, kHomeId, "", outcome.success(), outcome.failure());
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(testbed::waitUntil([&] { return outcome.taken().size() >= kThreads * kCalls; }));
  stop = true;
  reporter.join();
  testbed::drainMainQueue();
  const auto lines = outcome.taken();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kCalls));
  for (const auto& line : lines) EXPECT_TRUE(line == "error 407" || line == "error 130") << line;
  EXPECT_TRUE(*outcome.onMain);
  EXPECT_TRUE(VanyxSmartBLEManagerPlugPlay::sharedInstance().wifiStageDevId().empty());
}

}  // namespace
}  // namespace vanyx::plugplaytest
