// Sub-device reports on the notify path from several threads at once, against the set-net requests and DP
// queries they start, follower reports, and gateway batches confirmed from other threads: every request
// and batch still ends once.
#include "ble_sub_device_fixture.h"

#include <thread>

#include "ble/wifi_pairing/sub_devices/fitting_service.h"
#include "ble/wifi_pairing/sub_devices/master_slave_service.h"
#include "ble/wifi_pairing/sub_devices/smart_ble_gateway_service.h"
#include "ble/wifi_pairing/sub_devices/sub_devices_module.h"
#include "device_model/cache/device_utils.h"

namespace vanyx::subdevicetest {
namespace {

// A main device's session whose commands are answered at once, from another thread.
class AnsweringSession : public blemanagertest::CountingSession {
 public:
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr&, uint64_t type, const Bytes&, double, bool,
                                    VanyxBLEDataSuccess success, VanyxFailureError) override {
    ++sent;
    std::thread([success, type] {
      if (success) success(type == 0x8022 ? Bytes{0x00} : Bytes{0x00});
    }).detach();
  }
  std::atomic<int> sent{0};
};

class CountingGatewayDelegate : public VanyxSmartBleGatewayServiceDelegate {
 public:
  void onReceiveAddDeviceSuccess(const std::string&) override { ++successes; }
  void onReceiveAddDeviceFinish() override { ++finishes; }
  std::atomic<int> successes{0};
  std::atomic<int> finishes{0};
};

using BleSubDeviceThreadsTest = BleSubDeviceTest;

TEST_F(BleSubDeviceThreadsTest, ReportsFromManyThreadsAgainstRequestsQueriesAndConfirmations) {
  NotificationLog log({kVanyxBleFittingSetNetNotify});
  auto config = std::make_shared<AnsweringSession>();
  auto main = VanyxBLEDeviceInfo::initWithUUID("threadsmainuuid00001", "");
  main->setConfigManager(config);
  main->updateFields([](VanyxBLEDeviceFields& f) { f.devId = "vdevthreadsmain00001"; });
  registry().addDeviceInfo(main);
  for (int i = 0; i < 4; ++i) {
    linkedDevice("vdevthreadsacc0000" + std::to_string(i), "threadsacc" + std::to_string(i), "vdevthreadsmain00001",
                 "000" + std::to_string(i + 1), 0);
    subDevices.acceptAccessory("threadsnew" + std::to_string(i), "0c0" + std::to_string(i),
                               "vdevthreadsnew0000" + std::to_string(i));
  }
  auto delegate = std::make_shared<CountingGatewayDelegate>();
  VanyxSmartBleGatewayService::sharedInstance().addDelegate(delegate);
  auto gateway = std::make_shared<VanyxSmartDeviceModel>();
  gateway->setDevId("vdevthreadsgateway01");
  gateway->setDeviceType(11);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(gateway);
  std::vector<std::string> bleIds;
  for (int i = 0; i < 6; ++i) {
    auto ble = std::make_shared<VanyxSmartDeviceModel>();
    ble->setDevId("vdevthreadsble00000" + std::to_string(i));
    ble->setUuid("threadsbleuuid" + std::to_string(i));
    ble->setDeviceType(1);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(ble);
    bleIds.push_back(ble->devId());
  }
  testbed::waitForCoreCacheWrites();
  VanyxSmartBleGatewayService::sharedInstance().addDevices(bleIds, "vdevthreadsgateway01");

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      testbed::SubDeviceRecord known;
      known.uuid = "threadsacc" + std::to_string(t);
      known.shortId = static_cast<uint16_t>(t + 1);
      testbed::SubDeviceRecord fresh;
      fresh.uuid = "threadsnew" + std::to_string(t);
      const Bytes report = testbed::subDeviceReportBytes({0x01}, {known, fresh});
      vanyxBLENotifyFittingService()->reportFittingInfoWithDeviceInfo(main, report);
      vanyxBLENotifyMasterSlaveService()->reportSlaveInfoWithDeviceInfo(main, report);
      // This thread's share of the gateway's confirmations.
      for (size_t i = static_cast<size_t>(t); i < bleIds.size(); i += 4) {
        auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(bleIds[i]);
        model->setParentId("vdevthreadsgateway01");
        NotificationCenter::defaultCenter().post(kNotificationGatewayInfoUpdate, Value{{"gwId", bleIds[i]}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(pacedUntil([&] { return log.count(kVanyxBleFittingSetNetNotify) == 4; }));
  ASSERT_TRUE(pacedUntil([&] { return delegate->finishes.load() == 1; }));
  waitForCloud();
  EXPECT_EQ(delegate->successes.load(), 6);
  for (const auto& posted : log.posted()) EXPECT_EQ(posted.object.value("success", ""), "1");
  ASSERT_TRUE(pacedUntil([&] { return vanyxBLENotifyFittingService()->pendingDpQueries() == 0; }));
  // Each report's known accessory and each new accessory are queried once: 4 + 4.
  EXPECT_EQ(config->sent.load(), 4 + 4 + 4);
  VanyxSmartBleGatewayService::sharedInstance().removeDelegate(delegate);
}

}  // namespace
}  // namespace vanyx::subdevicetest
