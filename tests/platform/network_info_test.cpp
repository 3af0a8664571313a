#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "foundation/notification_center.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_interfaces.h"
#include "platform/net/network_status_listener.h"
#include "platform/system/sdk_device.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using Kind = VanyxNetworkPath::Kind;

class FixedPathSource : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override {
    std::lock_guard lock(mutex);
    ++reads;
    return path;
  }
  void set(Kind kind, std::string generation = {}) {
    std::lock_guard lock(mutex);
    path.kind = kind;
    path.cellularGeneration = std::move(generation);
  }
  std::mutex mutex;
  VanyxNetworkPath path;
  int reads = 0;
};

class NetworkStatusTest : public ::testing::Test {
 protected:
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
    listener.refresh();
    EXPECT_EQ(listener.networkStatus(), c.text);
    EXPECT_EQ(listener.reachabilityStatus(), c.status);
  }
}

TEST_F(NetworkStatusTest, ReadsTheSourceWhenNothingIsKnownAndPostsChanges) {
  auto source = std::make_shared<FixedPathSource>();
  source->set(Kind::WiFi);
  auto& listener = VanyxNetworkStatusListener::sharedInstance();
  listener.resetForTesting();
  {
    std::lock_guard lock(source->mutex);
    EXPECT_EQ(source->reads, 0);
  }
  listener.setSource(source);
  EXPECT_EQ(listener.networkStatus(), "Wi-Fi");

  testbed::drainMainQueue();  // the changes posted so far (asynchronously, on main) are not this test's
  std::vector<int> statuses;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxNetworkReachabilityChangedNotification),
      [&](const Notification& n) { statuses.push_back(n.userInfo["status"].get<int>()); });
  ManualClock clock;
  listener.startNotifier(std::chrono::seconds(2));
  source->set(Kind::Wired);  // same reachability: no notification
  clock.advance(std::chrono::seconds(2));
  source->set(Kind::NotConnected);
  clock.advance(std::chrono::seconds(2));
  source->set(Kind::Cellular, "5G");
  clock.advance(std::chrono::seconds(2));
  listener.stopNotifier();
  source->set(Kind::WiFi);
  clock.advance(std::chrono::seconds(10));  // stopped: no more reads
  testbed::drainMainQueue();
  EXPECT_EQ(statuses, (std::vector<int>{0, 1}));
  EXPECT_EQ(listener.networkStatus(), "5G");
}

TEST(NetworkInfoTest, SystemSourceAnswersSomeKnownPath) {
  VanyxSystemNetworkPathSource source;
  EXPECT_FALSE(source.currentPath().text().empty());
}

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
  for (const auto& r : results) {
    sawLoopback |= r.ip == "127.0.0.1";
    sawEmpty |= !r.ip && !r.dst;
  }
  EXPECT_TRUE(sawLoopback);
  EXPECT_TRUE(sawEmpty);
  vanyxsdk_setWifiInterfaceName({});
}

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
    if (u.size() != 36) return false;
    for (size_t i = 0; i < u.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (u[i] == '-')) return false;
      if (!dash && !((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'A' && u[i] <= 'F'))) return false;
    }
    return u[14] == '4' && std::string_view("89AB").find(u[19]) != std::string_view::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string uuid = VanyxSDKDevice::vanyxsdk_generateUUID();
    EXPECT_TRUE(wellFormed(uuid)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vanyx
