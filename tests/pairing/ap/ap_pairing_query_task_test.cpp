// The hotspot device record and its queries over a TLS-PSK session with a simulated device on loopback.
#include "pairing/ap/ap_pairing_query_task.h"

#include <gtest/gtest.h>

#include <future>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/ap/pairing_mbedtls_helper.h"
#include "testbed/device_tls/psk_tls_device.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::PskTlsDevice;

// Every result a query hands out, in order.
struct QueryTaskResults {
  std::mutex mutex;
  std::vector<std::pair<Value, std::optional<VanyxError>>> results;
  bool offMain = false;
  VanyxAPPairingQueryTask::Handler handler() {
    return [this](const Value& response, const std::optional<VanyxError>& error) {
      std::lock_guard lock(mutex);
      if (!isMainThread()) offMain = true;
      results.emplace_back(response, error);
    };
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

TEST(APPairingDeviceTest, AnnouncedFieldsAndCapabilityBits) {
  EXPECT_EQ(VanyxAPPairingDevice::deviceWithUdpBody(Value::array({1, 2})), nullptr);
  auto device = VanyxAPPairingDevice::deviceWithUdpBody(
      Value{{"ip", "127.0.0.9"}, {"version", "3.5"}, {"sl", 2}, {"uuid", "u1"}, {"CombosFlag", 40}, {"active", 0}});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->ip, "127.0.0.9");
  EXPECT_EQ(device->lpv, "3.5");
  EXPECT_EQ(device->sl, 2);
  EXPECT_TRUE(device->isEqualToDevice("u1"));
  EXPECT_FALSE(device->isEqualToDevice(""));
  struct Case {
    Value flag;
    bool wifiList, pairingState, deviceLog;
  };
  for (const Case& c : {Case{40, true, false, true}, Case{16, false, true, false}, Case{0, false, false, false},
                        Case{Value(), false, false, false}}) {
    device->CombosFlag = c.flag;
    EXPECT_EQ(device->isQueryWiFiListSupported(), c.wifiList) << c.flag;
    EXPECT_EQ(device->isQueryPairingStateSupported(), c.pairingState) << c.flag;
    EXPECT_EQ(device->isQueryDeviceLogSupported(), c.deviceLog) << c.flag;
  }
  device->updateWithUdpBody(Value{{"uuid", "u1"}});
  EXPECT_EQ(device->ip, "");
  EXPECT_TRUE(device->CombosFlag.is_null());
  device->updateWithUdpBody(Value("not a body"));
  EXPECT_EQ(device->uuid, "u1");
}

class APPairingQueryTaskTest : public ::testing::Test {
 protected:
  void TearDown() override {
    vanyxsdk_setApPairingSettings({});
    helper->close();
    testbed::drainMainQueue();
  }
  // A live session with the device, from the device's announcement.
  void connect(PskTlsDevice& device) {
    auto deviceSide = std::async(std::launch::async, [&] { return device.accept() ? device.handshake() : -1; });
    std::promise<void> shaken;
    helper->addTLSHandshakeCallbackBlock([&] { shaken.set_value(); });
    helper->useTLSWithHost("127.0.0.1", "3.3", device.portText(), nullptr, nullptr);
    ASSERT_EQ(deviceSide.get(), 0);
    ASSERT_EQ(shaken.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  std::shared_ptr<VanyxAPPairingQueryTask> newTask(double timeout) {
    auto task = VanyxAPPairingQueryTask::taskWithDevice(device, helper);
    task->setQueryTimeoutInterval(timeout);
    task->setGetQueryBodyBlock([this] {
      ++bodiesBuilt;
      return Value{{"reqType", "get_wifi_list"}, {"data", {{"cnt", 5}}}};
    });
    return task;
  }

  ManualClock clock;
  std::shared_ptr<VanyxPairingMbedTLSHelper> helper = VanyxPairingMbedTLSHelper::create();
  std::shared_ptr<VanyxAPPairingDevice> device =
      VanyxAPPairingDevice::deviceWithUdpBody(Value{{"uuid", "u1"}, {"version", "3.3"}});
  std::atomic<int> bodiesBuilt{0};
  QueryTaskResults results;
};

TEST_F(APPairingQueryTaskTest, JoinedCallersShareOneQueryAndALateAnswerReachesNobody) {
  PskTlsDevice tlsDevice;
  connect(tlsDevice);
  auto task = newTask(2);
  mainQueue()->sync([&] {
    task->runWithCallback(results.handler());
    task->addCallbackHandler(results.handler());
    task->addCallbackHandler(nullptr);
  });
  const Bytes head = tlsDevice.read(16);
  ASSERT_GE(head.size(), 16u);
  EXPECT_EQ(head[11], kVanyxAPPairingQueryType);
  EXPECT_EQ(bodiesBuilt, 1);

  mainQueue()->sync([&] {
    task->callbackWithResponse(Value::array({"net"}));
    task->callbackWithResponse(Value::array({"late"}));
  });
  testbed::drainMainQueue();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [response, error] : results.results) {
    EXPECT_EQ(response, Value::array({"net"}));
    EXPECT_FALSE(error);
  }
  EXPECT_FALSE(results.offMain);
  EXPECT_FALSE(task->isTaskRuning());
}

TEST_F(APPairingQueryTaskTest, TimesOutAfter15sWithALiveSession) {
  PskTlsDevice tlsDevice;
  connect(tlsDevice);
  auto task = newTask(0);
  mainQueue()->sync([&] { task->runWithCallback(results.handler()); });
  clock.advanceSeconds(14.9);
  testbed::drainMainQueue();
  EXPECT_EQ(results.size(), 0u);
  clock.advanceSeconds(0.1);
  testbed::drainMainQueue();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.results[0].second->code, 9);
  EXPECT_EQ(results.results[0].second->message, "Query response timed out");
}

TEST_F(APPairingQueryTaskTest, ReconnectsToTheAnnouncedAddressOrFailsWith7) {
  // No address announced: every caller hears 7 at once.
  auto orphan = newTask(5);
  mainQueue()->sync([&] { orphan->runWithCallback(results.handler()); });
  testbed::drainMainQueue();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.results[0].second->code, 7);
  EXPECT_EQ(results.results[0].second->domain, "com.vanyx.activator");

  // With an address: the session is set up again, the query goes out after the handshake, and the time-out
  // allows 5 s more.
  PskTlsDevice tlsDevice;
  device->ip = "127.0.0.1";
  VanyxAPPairingSettings settings;
  settings.tlsPort = tlsDevice.portText();
  vanyxsdk_setApPairingSettings(settings);
  auto task = newTask(0);
  auto deviceSide = std::async(std::launch::async, [&] { return tlsDevice.accept() ? tlsDevice.handshake() : -1; });
  mainQueue()->sync([&] { task->runWithCallback(results.handler()); });
  ASSERT_EQ(deviceSide.get(), 0);
  EXPECT_GE(tlsDevice.read(16).size(), 16u);
  clock.advanceSeconds(19.9);
  testbed::drainMainQueue();
  EXPECT_EQ(results.size(), 1u);
  clock.advanceSeconds(0.1);
  testbed::drainMainQueue();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results.results[1].second->code, 9);
}

}  // namespace
}  // namespace vanyx
