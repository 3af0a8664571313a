// The activation query of a version 1 advert against the HTTPS test cloud ("vanyx.m.device.bind.status.get"
// 2.0): a cached device answers no at once; otherwise the cloud's binding answer decides.
#include <gtest/gtest.h>

#include <future>
#include <tuple>

#include "beacon/beacon_vectors.h"
#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/b_adversting_frame_hooks.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "mesh/sig/mesh_beacon_crc8.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using beacontest::beaconVector;
using testbed::CloudCall;
using testbed::CloudReply;

constexpr const char* kBindingApi = "vanyx.m.device.bind.status.get";

class BeaconActivationQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  void TearDown() override {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    VanyxCoreCacheService::sharedInstance().reset();
  }

  // Runs the query and waits (bounded) for its one answer; also tells whether it came on the main queue.
  std::optional<bool> query(VanyxBAdverstingFrame& frame, bool* onMain = nullptr) {
    auto answer = std::make_shared<std::promise<std::pair<bool, bool>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    frame.asyncQueryDeviceToActivateIfNeeded([answer, calls](bool activate) {
      if (calls->fetch_add(1) == 0) answer->set_value({activate, isMainThread()});
    });
    auto future = answer->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    testbed::drainMainQueue();
    EXPECT_EQ(calls->load(), 1);
    auto [activate, main] = future.get();
    if (onMain) *onMain = main;
    return activate;
  }

  testbed::SdkFixture fixture;
};

TEST_F(BeaconActivationQueryTest, ACachedDeviceAnswersNoWithoutARequest) {
  auto device = std::make_shared<VanyxSmartDeviceModel>();
  device->setDevId("beacon1");
  device->setMac("A1:B2:C3:D4:E5:F6");
  std::promise<void> added;
  VanyxCoreCacheService::sharedInstance().addDeviceModel(device, [&](const VanyxDeviceModelPtr&) { added.set_value(); });
  ASSERT_EQ(added.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(beaconVector("v1resp_act0"));
  EXPECT_TRUE(frame->isDeviceCached());
  EXPECT_EQ(frame->queryDevIdFromCache(), "beacon1");
  EXPECT_EQ(query(*frame), false);
  EXPECT_FALSE(frame->isQuerying());
  EXPECT_TRUE(fixture.cloud().callsTo(kBindingApi).empty());
}

TEST_F(BeaconActivationQueryTest, TheCloudsBindingAnswerDecides) {
  struct Case {
    const char* what;
    CloudReply reply;
    bool activate;
  };
  const Case cases[] = {
      {"the number 1", CloudReply::ok(1), true},
      {"true", CloudReply::ok(true), true},
      {"the number 0", CloudReply::ok(0), false},
      {"a text", CloudReply::ok("1"), false},
      {"a failure", CloudReply::fail("SERVICE_BUSY", "busy"), false},
  };
  const Bytes& advert = beaconVector("v1resp_act0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture.cloud().clearCalls();
    fixture.cloud().on(kBindingApi, "2.0", [reply = c.reply](const CloudCall&) { return reply; });
    auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(advert);
    EXPECT_FALSE(frame->isDeviceCached());
    bool onMain = false;
    EXPECT_EQ(query(*frame, &onMain), c.activate);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(frame->isQuerying());
    auto calls = fixture.cloud().callsTo(kBindingApi);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].version, "2.0");
    EXPECT_EQ(calls[0].postData,
              (Value{{"uuid", "a1b2c3d4e5f6"}, {"mac", "a1b2c3d4e5f6"}, {"encryptValue", hexStringFromData(advert)}}));
  }
}

TEST_F(BeaconActivationQueryTest, IsQueryingWhileTheCloudHoldsTheAnswer) {
  fixture.cloud().on(kBindingApi, "2.0", [](const CloudCall&) { return CloudReply::ok(1); });
  fixture.cloud().hold(kBindingApi);
  // An advert longer than 29 bytes sends its 29 frame bytes only.
  Bytes advert = beaconVector("v1resp_act1");
  advert.push_back(0xEE);
  auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(advert);
  std::promise<bool> answer;
  frame->asyncQueryDeviceToActivateIfNeeded([&](bool activate) { answer.set_value(activate); });
  EXPECT_TRUE(frame->isQuerying());
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount(kBindingApi) == 1; }));
  EXPECT_TRUE(frame->isQuerying());
  fixture.cloud().releaseHeld();
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_FALSE(frame->isQuerying());
  EXPECT_EQ(fixture.cloud().callsTo(kBindingApi).at(0).postData["encryptValue"],
            hexStringFromData(beaconVector("v1resp_act1")));
}

// The frame codecs reach the cloud only through the hook the beacon module installs; without it the query is
// a failed request: answered once, on the main queue, with nothing sent.
TEST_F(BeaconActivationQueryTest, WithoutTheModulesHookTheQueryAnswersAsAFailedRequest) {
  fixture.cloud().on(kBindingApi, "2.0", [](const CloudCall&) { return CloudReply::ok(1); });
  const auto installed = vanyxBAdverstingFrameHooks();
  vanyxInstallBAdverstingFrameHooks({});
  auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(beaconVector("v1resp_act0"));
  auto answer = std::make_shared<std::promise<std::tuple<bool, bool, bool>>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  frame->asyncQueryBindingAnswer([answer, calls](bool activate, bool answered) {
    if (calls->fetch_add(1) == 0) answer->set_value({activate, answered, isMainThread()});
  });
  auto future = answer->get_future();
  const bool ready = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  vanyxInstallBAdverstingFrameHooks(installed);
  ASSERT_TRUE(ready);
  testbed::drainMainQueue();
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(future.get(), std::make_tuple(false, false, true));
  EXPECT_FALSE(frame->isQuerying());
  EXPECT_TRUE(fixture.cloud().callsTo(kBindingApi).empty());

  // The module's hook back in place, the same frame asks the cloud again.
  EXPECT_EQ(query(*frame), true);
  EXPECT_EQ(fixture.cloud().callsTo(kBindingApi).size(), 1u);
}

}  // namespace
}  // namespace vanyx
