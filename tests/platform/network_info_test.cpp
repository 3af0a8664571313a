/*
 * Drives the shared network status listener with scripted path sources and checks the text,
 * reachability status and notifications that come out; further tests cover the system path source,
 * address lookup, Wi-Fi names and UUIDs. A scripted source holds one path under a mutex, and the
 * listener picks it up on refresh() or when the source calls the callback it got in
 * startWatching(). The listener is a single shared object, so the fixture resets it around each
 * test. Notifications arrive asynchronously on the main queue, which tests drain before they read
 * what was recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_interfaces.h"
#include "platform/net/network_status_listener.h"
#include "platform/system/sdk_device.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using Kind = VanyxNetworkPath::Kind;

// set() only stores the new path and tells nobody, so a test using this class directly has to call
// refresh() on the listener to make it look again.
class FixedPathSource : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override {
    std::lock_guard lock(mutex);
    ++reads;
    return path;
  }
  // Replaces both fields: leaving out the generation clears the earlier one, so "5G" does not
  // linger once the path moves to Wi-Fi.
  void set(Kind kind, std::string generation = {}) {
    std::lock_guard lock(mutex);
    path.kind = kind;
    path.cellularGeneration = std::move(generation);
  }
  std::mutex mutex;
  VanyxNetworkPath path;
  // Counts the calls of currentPath(), which lets a test prove that nothing polls the source.
  int reads = 0;
};

class NetworkStatusTest : public ::testing::Test {
 protected:
  // Reset on both sides: before, so that state left by other tests cannot leak in; after, so that
  // no scripted source stays installed.
  void SetUp() override { VanyxNetworkStatusListener::sharedInstance().resetForTesting(); }
  void TearDown() override { VanyxNetworkStatusListener::sharedInstance().resetForTesting(); }
};

TEST_F(NetworkStatusTest, TextAndStatusOfEachPath) {
  struct Case {
    Kind kind;
    const char* generation;
    const char* text;
    VanyxNetworkReachabilityStatus status;
  };
  // Wired counts as reachable via Wi-Fi, and a cellular path without a generation falls back to
  // the plain word. The texts are compared exactly.
  const Case cases[] = {
      {Kind::WiFi, "", "Wi-Fi", VanyxNetworkReachableViaWiFi},
      {Kind::Wired, "", "Ethernet", VanyxNetworkReachableViaWiFi},
      {Kind::Cellular, "4G", "4G", VanyxNetworkReachableViaWWAN},
      {Kind::Cellular, "", "Cellular", VanyxNetworkReachableViaWWAN},
      {Kind::NoInternet, "", "No Internet", VanyxNetworkNotReachable},
      {Kind::NotConnected, "", "Not Connected To Internet", VanyxNetworkNotReachable},
      {Kind::Unknown, "", "Unknow status", VanyxNetworkNotReachable},
  };
  auto source = std::make_shared<FixedPathSource>();
  auto& listener = VanyxNetworkStatusListener::sharedInstance();
  listener.setSource(source);
  for (const auto& c : cases) {
    source->set(c.kind, c.generation);
    // networkStatus() answers from the last path the listener took in, so without this call a row
    // would be compared with the result of the row before.
    listener.refresh();
    EXPECT_EQ(listener.networkStatus(), c.text);
    EXPECT_EQ(listener.reachabilityStatus(), c.status);
  }
}

// A source that reports its own changes, as the system's route events do.
class WatchedPathSource : public FixedPathSource {
 public:
  // Keeps one callback, the latest, and counts the calls so that tests can tell a shared watch
  // from several.
  bool startWatching(std::function<void()> onChange) override {
    std::lock_guard lock(mutex);
    report = std::move(onChange);
    ++starts;
    return true;
  }
  // Dropping the callback makes a later change() silent: the path still moves, but nobody is told.
  void stopWatching() override {
    std::lock_guard lock(mutex);
    report = nullptr;
    ++stops;
  }
  // Changes the path and then reports it, in that order, so the callback already finds the new
  // path. set() locks the mutex itself and must run before the block below, as std::mutex is not
  // recursive.
  void change(Kind kind, std::string generation = {}) {
    set(kind, std::move(generation));
    std::function<void()> r;
    {
      std::lock_guard lock(mutex);
      // The callback is copied out and called after the lock is released: one that reads
      // currentPath() on this thread needs the same mutex and would deadlock.
      r = report;
    }
    if (r) r();
  }
  // Takes a reference so that the counter is read here, under the lock. An int by value would be
  // read by the caller before the lock is taken.
  int count(const int& field) {
    std::lock_guard lock(mutex);
    return field;
  }
  std::function<void()> report;
  int starts = 0;
  int stops = 0;
};

// The reachability statuses posted from now on.
class StatusRecorder {
 public:
  StatusRecorder() {
    testbed::drainMainQueue();  // the changes posted so far (asynchronously, on main) are not the test's
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxNetworkReachabilityChangedNotification), [this](const Notification& n) {
          std::lock_guard lock(mutex_);
          statuses_.push_back(n.userInfo["status"].get<int>());
        });
  }
  // Drains before locking, because the observer block takes the same mutex while the queue runs.
  // The exchange leaves the list empty, so each call returns only what came since the last one.
  std::vector<int> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(statuses_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<int> statuses_;
  // Declared last and so destroyed first, while the list and mutex used by the observer block
  // still exist.
  ObserverToken token_;
};

// Starting from Wi-Fi (2), Wired is 2 again and posts nothing, NotConnected posts 0, NoInternet
// stays 0, and Cellular posts 1, which gives {0, 1}.
TEST_F(NetworkStatusTest, ANotifierPostsEachChangeOfReachabilityAndNeverPolls) {
  auto source = std::make_shared<WatchedPathSource>();
  source->set(Kind::WiFi);
  auto& listener = VanyxNetworkStatusListener::sharedInstance();
  EXPECT_EQ(source->count(source->reads), 0);
  listener.setSource(source);
  EXPECT_EQ(listener.networkStatus(), "Wi-Fi");
  StatusRecorder recorder;

  ManualClock clock;
  listener.startNotifier();
  listener.startNotifier();  // idempotent
  EXPECT_EQ(source->count(source->starts), 1);
  // Taken after the start, since installing the source and starting the notifier may read the path
  // themselves.
  const int reads = source->count(source->reads);
  clock.advance(std::chrono::hours(1));  // nothing is scheduled on the clock: the source is not read again
  EXPECT_EQ(source->count(source->reads), reads);

  source->change(Kind::Wired);  // same reachability: no notification
  source->change(Kind::NotConnected);
  source->change(Kind::NoInternet);  // still not reachable
  source->change(Kind::Cellular, "5G");
  listener.stopNotifier();
  EXPECT_EQ(source->count(source->stops), 1);
  source->change(Kind::WiFi);  // no longer watched
  EXPECT_EQ(recorder.take(), (std::vector<int>{0, 1}));
  // The Wi-Fi change came after the stop, so the listener still holds the last path it was told
  // of.
  EXPECT_EQ(listener.networkStatus(), "5G");
  listener.refresh();  // an explicit refresh still sees it
  EXPECT_EQ(recorder.take(), (std::vector<int>{2}));
}

TEST_F(NetworkStatusTest, MonitorsShareOneWatchThatFollowsTheInstalledSource) {
  auto& listener = VanyxNetworkStatusListener::sharedInstance();
  auto first = std::make_shared<WatchedPathSource>();
  first->set(Kind::WiFi);
  listener.setSource(first);
  // Counts are compared with this baseline, not with zero, so the test does not depend on watchers
  // that were there before.
  const int before = listener.watcherCount();
  StatusRecorder recorder;
  {
    auto a = VanyxNetworkReachabilityMonitor::reachabilityForInternetConnection();
    auto b = VanyxNetworkReachabilityMonitor::reachabilityForInternetConnection();
    EXPECT_TRUE(a->startNotifier());
    EXPECT_TRUE(b->startNotifier());
    EXPECT_EQ(listener.watcherCount(), before + 2);
    EXPECT_EQ(first->count(first->starts), 1);  // watched since setSource or since the first monitor
    first->change(Kind::NotConnected);
    EXPECT_EQ(recorder.take(), std::vector<int>{0});  // once, however many monitors run
    EXPECT_EQ(a->currentReachabilityStatus(), VanyxNetworkNotReachable);

    a->stopNotifier();
    // b still runs, so stopping a must not end the shared watch.
    first->change(Kind::WiFi);
    EXPECT_EQ(recorder.take(), std::vector<int>{2});

    // A new source is watched in place of the old one.
    auto second = std::make_shared<WatchedPathSource>();
    // Same kind as the last path of the first source, so the swap changes no reachability and the
    // next take() sees only the cellular change.
    second->set(Kind::WiFi);
    listener.setSource(second);
    EXPECT_EQ(first->count(first->stops), 1);
    EXPECT_EQ(second->count(second->starts), 1);
    second->change(Kind::Cellular);
    EXPECT_EQ(recorder.take(), std::vector<int>{1});
    // b stops when destroyed.
  }
  // a was stopped by hand and then destroyed, yet must be subtracted only once; b is subtracted by
  // its destruction alone.
  EXPECT_EQ(listener.watcherCount(), before);
}

TEST_F(NetworkStatusTest, AChangeMonitorPostsEveryChangeReportEvenWithTheSameReachability) {
  auto& listener = VanyxNetworkStatusListener::sharedInstance();
  auto source = std::make_shared<WatchedPathSource>();
  source->set(Kind::WiFi);
  listener.setSource(source);
  testbed::drainMainQueue();
  std::atomic<int> changes{0};
  auto token = NotificationCenter::defaultCenter().addObserver(std::string(kVanyxNetworkChangedNotification),
                                                               [&](const Notification&) { ++changes; });
  const int before = listener.watcherCount();
  // If this report were posted, the count checked below would be 3 instead of 2.
  source->change(Kind::WiFi);  // nobody asked for changes yet
  {
    VanyxNetworkChangeMonitor monitor;
    monitor.start();
    monitor.start();  // idempotent
    EXPECT_EQ(listener.watcherCount(), before + 1);
    source->change(Kind::WiFi);  // another Wi-Fi network: reachability stays, the change is posted
    source->change(Kind::Wired);
    testbed::drainMainQueue();
    EXPECT_EQ(changes.load(), 2);
    monitor.stop();
    source->change(Kind::WiFi);
    testbed::drainMainQueue();
    EXPECT_EQ(changes.load(), 2);
    monitor.start();  // stops again when destroyed
  }
  EXPECT_EQ(listener.watcherCount(), before);
}

// The path depends on the machine, so only a non-empty text is required. Starting again after two
// stops shows that a stopped source can be reused.
TEST(NetworkInfoTest, SystemSourceAnswersSomeKnownPathAndWatchesRouteEvents) {
  VanyxSystemNetworkPathSource source;
  EXPECT_FALSE(source.currentPath().text().empty());
  // The kernel's route socket opens without privileges; stopping (also twice) closes it.
  EXPECT_TRUE(source.startWatching([] {}));
  source.stopWatching();
  source.stopWatching();
  EXPECT_TRUE(source.startWatching([] {}));  // closed by the destructor
}

// Both callbacks run on another thread and write to locals of this test, hence the mutex and the
// wait for two results.
TEST(NetworkInfoTest, LoopbackAddressIsReportedOnceOnTheGlobalQueue) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<VanyxSmartIPInfo> results;
  VanyxSmartNetworkInfoUtil::getIpAddressWithType(VanyxSmartInterfaceTypeLoopback, [&](const VanyxSmartIPInfo& info) {
    std::lock_guard lock(mutex);
    results.push_back(info);
    cv.notify_all();
  });
  // The Wi-Fi interface is a setting: one that does not exist gives an empty record.
  vanyxsdk_setWifiInterfaceName("vanyx-no-such-if");
  VanyxSmartNetworkInfoUtil::getIpAddressWithType(VanyxSmartInterfaceTypeWiFi, [&](const VanyxSmartIPInfo& info) {
    std::lock_guard lock(mutex);
    results.push_back(info);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() == 2; }));
  bool sawLoopback = false, sawEmpty = false;
  // The two lookups may finish in either order, so the records are searched rather than indexed.
  // wait_for() returned with the lock held, which covers this loop.
  for (const auto& r : results) {
    sawLoopback |= r.ip == "127.0.0.1";
    sawEmpty |= !r.ip && !r.dst;
  }
  EXPECT_TRUE(sawLoopback);
  EXPECT_TRUE(sawEmpty);
  // The interface name is a global setting; clearing it keeps the made-up name from later tests.
  vanyxsdk_setWifiInterfaceName({});
}

// Gives the same answer on each call; nullopt stands for not being on a Wi-Fi network.
class FixedWifiSource : public VanyxWifiInfoSource {
 public:
  explicit FixedWifiSource(std::optional<VanyxWifiNetwork> n) : network(std::move(n)) {}
  std::optional<VanyxWifiNetwork> currentNetwork() override { return network; }
  std::optional<VanyxWifiNetwork> network;
};

TEST(NetworkInfoTest, WifiNameAndBssid) {
  vanyxsdk_setWifiInfoSource(std::make_shared<FixedWifiSource>(VanyxWifiNetwork{"home", "aa:bb:cc:dd:ee:ff"}));
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiSSID(), "home");
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiBSSID(), "aa:bb:cc:dd:ee:ff");
  // An all-zero BSSID counts as no network, so even the name "home" that comes with it is
  // withheld.
  vanyxsdk_setWifiInfoSource(std::make_shared<FixedWifiSource>(VanyxWifiNetwork{"home", "00:00:00:00:00:00"}));
  EXPECT_FALSE(VanyxSDKUtil::vanyxsdk_currentWifiSSID());
  vanyxsdk_setWifiInfoSource(std::make_shared<FixedWifiSource>(std::nullopt));
  EXPECT_FALSE(VanyxSDKUtil::vanyxsdk_currentWifiSSID());
  EXPECT_FALSE(VanyxSDKUtil::vanyxsdk_currentWifiBSSID());
  vanyxsdk_setWifiInfoSource(nullptr);
  (void)VanyxSDKUtil::vanyxsdk_currentWifiSSID();  // the kernel source answers without failing
}

TEST(SdkDeviceTest, GeneratesDistinctVersion4Uuids) {
  // 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
  auto wellFormed = [](const std::string& u) {
    // Checked first, so that the fixed indexes 14 and 19 below are in range.
    if (u.size() != 36) return false;
    for (size_t i = 0; i < u.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Catches both a missing dash and a stray one. The positions follow from the groups: 8, then
      // 8+1+4 = 13, 18 and 23.
      if (dash != (u[i] == '-')) return false;
      if (!dash && !((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'A' && u[i] <= 'F'))) return false;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
    // variant's top bits 10 leave only 8, 9, A or B.
    return u[14] == '4' && std::string_view("89AB").find(u[19]) != std::string_view::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = VanyxSDKDevice::vanyxsdk_generateUUID();
    EXPECT_TRUE(wellFormed(uuid)) << uuid;
    seen.insert(uuid);
  }
  // The set drops duplicates, so 100 entries mean that no UUID came twice.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vanyx
