// Two sessions deliver frames to the shared dispatcher at once while their commands complete on the main
// queue and the dispatcher first makes its per-device data managers and logs its missing rows.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ble/report/config_package_notify_handler.h"
#include "ble/report/config_package_notify_rows.h"
#include "ble/session/device_info.h"
#include "ble/session/secret_new_config.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Runs the shared handler from three threads: two each deliver 200 rounds for their own device,
// and the third keeps updating the row table. A round sends a command answer with a waiting token,
// a voice token segment and a module item, then looks up a data manager under an id both threads
// use. Results are checked only after the threads are joined and the main queue is drained,
// because the completions run there.
TEST(BleDispatcherThreadsTest, TwoSessionsAtOnce) {
  constexpr int kFrames = 200;
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  // Drops data managers left by earlier tests, so that the first ones are made while both threads
  // are running.
  handler->resetForTesting();
  std::vector<VanyxBLEDevicePtr> devices;
  for (int d = 0; d < 2; ++d) {
    auto device = VanyxBLEDeviceInfo::initWithUUID("threads-uuid-" + std::to_string(d), "");
    // The ids must differ, since the data managers are kept by device id and the last check
    // expects two separate ones.
    device->updateFields([d](VanyxBLEDeviceFields& f) { f.devId = "threads-dev-" + std::to_string(d); });
    auto config = VanyxBLESecretNewConfig::create();
    device->setConfigManager(config);
    config->setDeviceInfo(device);
    devices.push_back(device);
  }
  std::atomic<int> completions{0};
  std::atomic<int> twice{0};
  // Captures the counters by reference, which holds because the threads are joined before this
  // scope ends.
  auto deliver = [&](const VanyxBLEDevicePtr& device) {
    for (int i = 0; i < kFrames; ++i) {
      // One flag per token. exchange() returns the earlier value, so a second completion of the
      // same token raises `twice`; the total alone could hide one lost and one doubled completion.
      auto done = std::make_shared<std::atomic<bool>>(false);
      auto token = std::make_shared<VanyxBLECMDToken>(
          64, Bytes{}, std::weak_ptr<VanyxBLEDeviceInfoProtocol>(device),
          [&, done](const Bytes&) {
            if (done->exchange(true)) ++twice;
            ++completions;
          },
          [&, done](const VanyxError&) {
            if (done->exchange(true)) ++twice;
            ++completions;
          });
      VanyxSmartBLEConfigNotifyItem item;
      item.configType = 64;
      // i stays below 200, so the cast to one byte loses nothing.
      item.businessData = {static_cast<uint8_t>(i)};
      item.token = token;
      handler->secretConfigPackageWithDeviceInfo(device, item);
      // A token report segment (made per device on first use) and rows nobody serves.
      VanyxSmartBLEConfigNotifyItem voice;
      voice.configType = kVanyxBLEConfigVoiceToken;
      voice.businessData = {0x00, 0x05, 0x10, 0x00, 0x00};
      handler->secretConfigPackageWithDeviceInfo(device, voice);
      VanyxSmartBLEConfigNotifyItem module;
      module.configType = kVanyxBLEConfigExtModule;
      module.businessData = {0x01};
      handler->secretConfigPackageWithDeviceInfo(device, module);
      (void)handler->dataManagerWithDeviceId("shared-dev");
    }
  };
  std::thread first(deliver, devices[0]);
  std::thread second(deliver, devices[1]);
  std::thread rows([] {
    // Writes to the table while the other threads deliver; the value stays null, so no row is
    // served.
    for (int i = 0; i < 50; ++i) {
      vanyxUpdateBLEConfigPackageNotifyRows([](VanyxBLEConfigPackageNotifyRows& r) { r.channelApplyLaunch = nullptr; });
    }
  });
  first.join();
  second.join();
  rows.join();
  // Must follow the joins: only then can no further item be delivered.
  testbed::drainMainQueue();
  // Two sessions of 200 tokens make 400, each completed by success or by failure.
  EXPECT_EQ(completions.load(), 2 * kFrames);
  EXPECT_EQ(twice.load(), 0);
  // Repeated lookups give the same manager, and different ids give different ones, even after the
  // concurrent first use.
  EXPECT_EQ(handler->dataManagerWithDeviceId("threads-dev-0"), handler->dataManagerWithDeviceId("threads-dev-0"));
  EXPECT_NE(handler->dataManagerWithDeviceId("threads-dev-0"), handler->dataManagerWithDeviceId("threads-dev-1"));
}

}  // namespace
}  // namespace vanyx
