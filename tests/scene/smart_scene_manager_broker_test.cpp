// Automation updates end to end: the cloud publishes protocol 401 on the broker, the signed-in user's MQTT
// channel receives it, and the scene manager's delegate is told the message's "type" and "ruleId" on main.
#include "scene/smart_scene_manager.h"

#include "foundation/dispatch.h"
#include "services/sharing_broker_support.h"

namespace vanyx::servicestest {
namespace {

// Records the updates it is told about and whether each arrived on the main thread.
class SceneUpdateRecorder : public VanyxSmartSceneManagerDelegate {
 public:
  void sceneManager(VanyxSmartSceneManager&, const Value& state, const std::string& sceneId) override {
    std::lock_guard lock(mutex_);
    updates_.emplace_back(state, sceneId);
    allOnMain_ = allOnMain_ && isMainThread();
  }
  std::vector<std::pair<Value, std::string>> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  bool allOnMain() {
    std::lock_guard lock(mutex_);
    return allOnMain_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Value, std::string>> updates_;
  bool allOnMain_ = true;
};

class SceneUpdateBrokerTest : public SharingBrokerTest {
 protected:
  void TearDown() override {
    VanyxSmartSceneManager::sharedInstance().resetForTesting();
    SharingBrokerTest::TearDown();
  }
};

TEST_F(SceneUpdateBrokerTest, APublishedAutomationUpdateReachesTheDelegateOnMain) {
  auto recorder = std::make_shared<SceneUpdateRecorder>();
  auto& manager = VanyxSmartSceneManager::sharedInstance();
  manager.setDelegate(recorder);
  signInAndConnect();
  publisher->publishToUser(kPartner, kUid, 401, "update", Value{{"type", "enable"}, {"ruleId", "rule-7"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->updates().size() == 1; }));
  // Without "ruleId" the scene id is empty.
  publisher->publishToUser(kPartner, kUid, 401, "update", Value{{"type", "disable"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->updates().size() == 2; }));
  // The same message on a home's topic.
  channel().subscribeToTopic("m/ug/" + std::to_string(kHome), Value::object(), nullptr, nullptr);
  ASSERT_TRUE(subscribed("m/ug/" + std::to_string(kHome)));
  publisher->publishToHome(kHome, 401, "update", Value{{"type", "add"}, {"ruleId", "rule-9"}});
  ASSERT_TRUE(testbed::waitUntil([&] { return recorder->updates().size() == 3; }));
  auto updates = recorder->updates();
  EXPECT_EQ(updates[2], (std::pair<Value, std::string>{"add", "rule-9"}));
  EXPECT_EQ(updates[0], (std::pair<Value, std::string>{"enable", "rule-7"}));
  EXPECT_EQ(updates[1], (std::pair<Value, std::string>{"disable", ""}));
  EXPECT_TRUE(recorder->allOnMain());

  // Once the delegate is gone, an update has no effect.
  recorder.reset();
  publisher->publishToUser(kPartner, kUid, 401, "update", Value{{"type", "enable"}, {"ruleId", "rule-8"}});
  ASSERT_TRUE(delegate->waitFor([](channeltest::RecordingDelegate& d) { return d.messages.size() >= 4; }));
  testbed::drainMainQueue();
  EXPECT_FALSE(manager.delegate());
}

}  // namespace
}  // namespace vanyx::servicestest
