#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "device_model/cache/core_cache_service.h"
#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "platform/net/network_status_listener.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using Kind = VanyxNetworkPath::Kind;

// A path source that reports its changes while watched, as the system's route events do.
class FakePathSource : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override {
    std::lock_guard lock(mutex_);
    return path_;
  }
  bool startWatching(std::function<void()> onChange) override {
    std::lock_guard lock(mutex_);
    report_ = std::move(onChange);
    return true;
  }
  void stopWatching() override {
    std::lock_guard lock(mutex_);
    report_ = nullptr;
  }
  void change(Kind kind) {
    std::function<void()> report;
    {
      std::lock_guard lock(mutex_);
      path_.kind = kind;
      report = report_;
    }
    if (report) report();
  }
  bool watched() {
    std::lock_guard lock(mutex_);
    return report_ != nullptr;
  }

 private:
  std::mutex mutex_;
  VanyxNetworkPath path_{Kind::WiFi, {}};
  std::function<void()> report_;
};

class CoreCacheReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener.resetForTesting();
    listener.setSource(source);
    testbed::drainMainQueue();
    token = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxNetworkReachabilityChangedNotification), [this](const Notification& n) {
          std::lock_guard lock(mutex);
          statuses.push_back(n.userInfo["status"].get<int>());
        });
  }
  void TearDown() override { listener.resetForTesting(); }

  std::vector<int> posted() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return std::exchange(statuses, {});
  }

  VanyxNetworkStatusListener& listener = VanyxNetworkStatusListener::sharedInstance();
  std::shared_ptr<FakePathSource> source = std::make_shared<FakePathSource>();
  std::mutex mutex;
  std::vector<int> statuses;
  ObserverToken token;
};

TEST_F(CoreCacheReachabilityTest, TheCacheRunsAMonitorForItsLifeAndAResetKeepsIt) {
  const int before = listener.watcherCount();
  ManualClock clock;
  {
    auto cache = std::make_unique<VanyxCoreCacheService>();  // no queue: the reset runs at once
    EXPECT_EQ(listener.watcherCount(), before + 1);
    EXPECT_TRUE(source->watched());

    source->change(Kind::Wired);  // Wi-Fi to wired: reachable the same way, nothing posted
    EXPECT_EQ(posted(), std::vector<int>{});
    source->change(Kind::NotConnected);
    source->change(Kind::Cellular);
    EXPECT_EQ(posted(), (std::vector<int>{0, 1}));

    cache->reset();
    EXPECT_EQ(listener.watcherCount(), before + 1);
    source->change(Kind::WiFi);
    EXPECT_EQ(posted(), std::vector<int>{2});
    // The monitor put nothing on the SDK's clock: time passing without a change posts nothing.
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(posted(), std::vector<int>{});
  }
  EXPECT_EQ(listener.watcherCount(), before);
  if (before == 0) {
    EXPECT_FALSE(source->watched());
    source->change(Kind::NotConnected);
    EXPECT_EQ(posted(), std::vector<int>{});
  }
}

}  // namespace
}  // namespace vanyx
