#include "platform/system/app_lifecycle.h"

#include <gtest/gtest.h>

#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "platform/system/host_app.h"

namespace vanyx {
namespace {

class AppLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.resetForTesting();
    token = NotificationCenter::defaultCenter().addObserver("", [this](const Notification& n) {
      if (n.name.rfind("UIApplication", 0) != 0) return;
      EXPECT_TRUE(isMainThread());
      seen.push_back(n.name + "@" + std::to_string(app.applicationState()));
    });
  }
  void TearDown() override { app.resetForTesting(); }
  AppLifecycle& app = AppLifecycle::shared();
  std::vector<std::string> seen;
  ObserverToken token;
};

TEST_F(AppLifecycleTest, TransitionsPostOnMainWithTheStateOfTheMoment) {
  EXPECT_EQ(app.applicationState(), UIApplicationStateActive);
  app.enterBackground();
  app.didEnterBackground();  // no change: nothing posted
  EXPECT_EQ(app.applicationState(), UIApplicationStateBackground);
  app.becomeActive();
  app.willTerminate();
  app.willTerminate();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "UIApplicationWillResignActiveNotification@0",
                      "UIApplicationDidEnterBackgroundNotification@2",
                      "UIApplicationWillEnterForegroundNotification@2",
                      "UIApplicationDidBecomeActiveNotification@0",
                      "UIApplicationWillTerminateNotification@0",
                  }));
}

TEST_F(AppLifecycleTest, BackgroundTasksExpireOnMainAndEndOnce) {
  std::vector<std::string> expired;
  UIBackgroundTaskIdentifier first = UIBackgroundTaskInvalid;
  first = app.beginBackgroundTask("mqtt_background_check", [&] {
    EXPECT_TRUE(isMainThread());
    expired.push_back("mqtt");
    app.endBackgroundTask(first);
  });
  auto second = app.beginBackgroundTask("vanyx_socket_bg_task", [&] { expired.push_back("socket"); });
  auto ended = app.beginBackgroundTask("ended", [&] { expired.push_back("ended"); });
  EXPECT_NE(first, UIBackgroundTaskInvalid);
  EXPECT_NE(first, second);
  app.endBackgroundTask(ended);
  app.endBackgroundTask(ended);
  EXPECT_EQ(app.backgroundTaskCount(), 2u);

  app.expireBackgroundTasks();
  EXPECT_EQ(expired, (std::vector<std::string>{"mqtt", "socket"}));
  EXPECT_EQ(app.backgroundTaskCount(), 0u);  // the one its handler did not end is ended after it
  app.expireBackgroundTasks();
  EXPECT_EQ(expired.size(), 2u);
}

TEST(HostAppTest, LinuxAlwaysRunsInTheHostApp) {
  EXPECT_TRUE(vanyxsdk_isHostApp());
  EXPECT_FALSE(vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central"));
  vanyxsdk_setHostBackgroundModes({"bluetooth-central"});
  EXPECT_TRUE(vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central"));
  vanyxsdk_setHostBackgroundModes({});
}

}  // namespace
}  // namespace vanyx
