// A host calls from its own thread while holding a lock that its blocks take too. Whatever road answers
// (a refusal that needs no request, a cached value, the cloud), the answer must reach the host once, on the
// SDK's main queue, after the call returned: an answer inside the call, on the host's thread, is the deadlock
// such a host meets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/smart_user.h"
#include "device/group/smart_group.h"
#include "foundation/dispatch.h"
#include "home/api/smart_home.h"
#include "ota/ota_center.h"
#include "pairing/front/smart_activator.h"
#include "scene/model/scene_model.h"
#include "scene/smart_scene.h"
#include "scene/smart_scene_manager.h"
#include "services/feedback/smart_feedback.h"
#include "services/messages/smart_message.h"
#include "services/sharing/home_device_share.h"
#include "services/timers/smart_timer.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

struct HostSeen {
  // Recursive so that an answer inside the call, on the host's thread, is recorded as such instead of hanging.
  std::recursive_mutex hostLock;
  std::atomic<bool> returned{false};
  std::atomic<int> answers{0};
  std::atomic<bool> allAfterReturn{true};
  std::atomic<bool> allOnMain{true};
  std::promise<void> first;
};

// Fits every block type of the API: it takes any arguments.
class HostAnswer {
 public:
  explicit HostAnswer(std::shared_ptr<HostSeen> seen) : seen_(std::move(seen)) {}
  template <class... Args>
  void operator()(const Args&...) const {
    std::lock_guard lock(seen_->hostLock);
    if (!seen_->returned.load()) seen_->allAfterReturn = false;
    if (!mainQueue()->isCurrent()) seen_->allOnMain = false;
    if (seen_->answers.fetch_add(1) == 0) seen_->first.set_value();
  }

 private:
  std::shared_ptr<HostSeen> seen_;
};

class HostAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.startSdk(); }
  void TearDown() override { testbed::drainMainQueue(); }

  testbed::SdkFixture fixture;
};

TEST_F(HostAnswersTest, EveryAreaAnswersAHostHoldingALockOnceOnTheMainQueueAfterTheCallReturned) {
  VanyxSmartTimer timer;
  VanyxSmartHomeDeviceShare share;
  VanyxSmartMessage messages;
  VanyxSmartFeedback feedback;
  auto scene = std::make_shared<VanyxSmartSceneModel>();
  const std::vector<std::pair<std::string, std::function<void(HostAnswer)>>> rows = {
      {"sign-in refused by the cloud",
       [](HostAnswer a) { VanyxSmartUser::sharedInstance().loginByEmail("49", "nobody@example.com", "x", a, a); }},
      {"home detail of an unknown home",
       [](HostAnswer a) { VanyxSmartHome::homeWithHomeId(987654)->getHomeDetailWithSuccess(a, a); }},
      {"group creation the cloud refuses",
       [](HostAnswer a) { VanyxSmartGroup::createGroupWithParams(VanyxSmartGroupAddParams{}, a, a); }},
      {"scene in home 0", [scene](HostAnswer a) { VanyxSmartScene::addNewSceneWithSceneModel(scene, 0, a, a); }},
      {"scene delete of no scene",
       [](HostAnswer a) { VanyxSmartSceneManager::sharedInstance().batchDeleteScenesWithSceneIds({}, 0, a, a); }},
      {"timers of no device", [&timer](HostAnswer a) { timer.getAllTimerWithDeviceId("", a, a); }},
      {"share members of no device", [&share](HostAnswer a) { share.getDeviceShareMemberListWithDevId("", a, a); }},
      {"message keys of no business",
       [&messages](HostAnswer a) { messages.fetchMessageDecryptKeyWithEncryptRequestModel({}, a, a); }},
      {"feedback types", [&feedback](HostAnswer a) { feedback.getFeedbackTypeList(a, a); }},
      {"firmware cancel of an unknown device",
       [](HostAnswer a) { VanyxOTACenter::sharedInstance().cancelFirmwareUpdate("nobody", a, a); }},
      {"pairing QR code", [](HostAnswer a) { VanyxSmartActivator::parseQRCode("x", a, a); }},
  };
  for (const auto& [label, call] : rows) {
    SCOPED_TRACE(label);
    auto seen = std::make_shared<HostSeen>();
    std::thread host([&] {
      std::lock_guard lock(seen->hostLock);
      call(HostAnswer(seen));
      seen->returned = true;
    });
    host.join();
    ASSERT_EQ(seen->first.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    testbed::drainMainQueue();
    EXPECT_EQ(seen->answers.load(), 1);
    EXPECT_TRUE(seen->allAfterReturn.load());
    EXPECT_TRUE(seen->allOnMain.load());
  }
}

}  // namespace
}  // namespace vanyx
