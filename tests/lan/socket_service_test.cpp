#include <gtest/gtest.h>

#include "lan_service_fixture.h"
#include "platform/net/network_interfaces.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;

class LanServiceVersionTest : public LanServiceTest, public ::testing::WithParamInterface<const char*> {};

// The main road: a broadcast of a cached device opens a session, the opening query's answer and the device's
// reports land in the DP cache as "lan" updates, and a DP command reaches the device.
TEST_P(LanServiceVersionTest, BroadcastOpensSessionAndDpsFlowBothWays) {
  auto d = device("dev-main", GetParam(), "127.0.0.2");
  auto model = cache(*d);
  signIn();
  ASSERT_TRUE(discover(*d));
  const std::string devId = d->options().devId;
  EXPECT_TRUE(service->hasTcp(devId));
  EXPECT_EQ(service->getLpvFromGwId(devId), GetParam());

  // The opening query (type 10) is answered with the device's DPs.
  ASSERT_TRUE(waitForDpUpdates(devId, 1));
  auto first = dpUpdates(devId)[0];
  EXPECT_EQ(first["tag"], "lan");
  EXPECT_EQ(first["dps"], (Value{{"1", true}, {"2", 25}}));
  EXPECT_EQ(model->dps(), (Value{{"1", true}, {"2", 25}}));

  // A command: the device decodes it and reports the new value, which reaches the cache.
  std::atomic<int> successes = 0;
  service->deviceDpPublish(devId, devId, Value{{"1", false}}, [&](const Value&) { ++successes; }, nullptr);
  ASSERT_TRUE(waitForDpUpdates(devId, 2));
  EXPECT_EQ(d->lastCommandDps(), (Value{{"1", false}}));
  auto second = dpUpdates(devId)[1];
  EXPECT_EQ(second["tag"], "lan");
  EXPECT_EQ(second["dps"], (Value{{"1", false}}));
  EXPECT_EQ(model->dps()["1"], false);
  EXPECT_TRUE(eventually([&] { return successes == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Versions, LanServiceVersionTest, ::testing::Values("3.3", "3.4", "3.5"));

TEST_F(LanServiceTest, BroadcastsAreRecordedButOnlyCachedActiveDevicesGetASession) {
  auto stranger = device("dev-stranger", "v3.4", "127.0.0.2");  // not cached; version with a leading "v"
  auto waiting = device("dev-waiting", "3.3", "127.0.0.3");    // cached, but waiting for pairing
  cache(*waiting);
  signIn();
  stranger->sendDiscovery(0, "127.0.0.1", discoveryPort());
  waiting->sendDiscovery(0, "127.0.0.1", discoveryPort(), "", 0);
  ASSERT_TRUE(eventually([&] { return service->gwList().size() == 2; }));
  EXPECT_EQ(service->getLpvFromGwId("dev-stranger"), "3.4");
  EXPECT_EQ(service->getLpvFromGwId("dev-unheard"), std::nullopt);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stranger->connectionCount(), 0);
  EXPECT_EQ(waiting->connectionCount(), 0);
  EXPECT_TRUE(service->gatewayList().empty());
}

TEST_F(LanServiceTest, UnpairedDeviceOfferingItselfIsAnnouncedUnlessRouterOrAbilityBit) {
  auto d = device("dev-new", "3.3", "127.0.0.2");
  signIn();
  struct Case {
    const char* what;
    Value extra;
    bool announced;
  };
  const Case cases[] = {
      {"plain offer", Value{{"token", true}}, true},
      {"router gateway", Value{{"token", true}, {"extend", {{"gwType", "router"}}}}, false},
      {"ability bit 0", Value{{"token", true}, {"pro_ability", 3}}, false},
      {"ability without bit 0", Value{{"token", true}, {"pro_ability", 2}}, true},
      {"no token", Value{{"token", false}}, false},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    d->sendDiscovery(0, "127.0.0.1", discoveryPort(), "", 0, c.extra);
    if (c.announced) ++expected;
    // A plain broadcast after each case marks that the case was handled.
    d->sendDiscovery(0, "127.0.0.1", discoveryPort(), "", 0, Value{{"marker", c.what}});
    ASSERT_TRUE(eventually([&] {
      Value heard = service->gwList();
      return heard.contains("dev-new") && heard["dev-new"].value("marker", "") == c.what;
    })) << c.what;
    testbed::drainMainQueue();
    EXPECT_EQ(notes.count(kNotificationFindGatewayDevice), expected) << c.what;
  }
  EXPECT_EQ(notes.objects(kNotificationFindGatewayDevice)[0], (Value{{"productId", "simprod"}, {"gwId", "dev-new"}}));
}

TEST_F(LanServiceTest, AnnouncementsAlternateBetweenInterfaceAndBroadcastEveryThreeSeconds) {
  const uint16_t port = service->settings().announcementPort;
  const Bytes key(kTestBroadcastKey.begin(), kTestBroadcastKey.end());
  testbed::LanAnnouncementListener broadcast(kTestBroadcastHost, port, key);
  testbed::LanAnnouncementListener interface(kTestInterfaceDst, port, key);
  ASSERT_TRUE(broadcast.start());
  ASSERT_TRUE(interface.start());
  signIn();
  // The interface pass goes out at once, the broadcast pass 3 s later, and so on.
  ASSERT_TRUE(eventually([&] { return interface.announcements().size() == 1; }));
  EXPECT_EQ(interface.announcements()[0], (Value{{"ip", "127.0.0.1"}, {"from", "app"}}));
  EXPECT_TRUE(broadcast.announcements().empty());
  clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return broadcast.announcements().size() == 1; }));
  clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return interface.announcements().size() == 2; }));
  EXPECT_EQ(broadcast.announcements().size(), 1u);
  EXPECT_EQ(broadcast.rejected() + interface.rejected(), 0u);

  // Without a private interface every pass goes to the broadcast address with an empty ip.
  vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });
  clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return broadcast.announcements().size() == 2; }));
  clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return broadcast.announcements().size() == 3; }));
  EXPECT_EQ(broadcast.announcements()[2], (Value{{"ip", ""}, {"from", "app"}}));
  EXPECT_EQ(interface.announcements().size(), 2u);
}

TEST_F(LanServiceTest, AddressFilterKeepsLoopbackAndPrivateRangesOnly) {
  // The addresses below only feed the pure filters: the service is never started here, so nothing is sent.
  ASSERT_FALSE(service->isListening());
  struct Case {
    const char* ip;
    bool kept;
  };
  const Case cases[] = {
      {"127.0.0.1", true},   {"10.1.2.3", true},      {"172.16.0.1", true},   {"172.31.255.1", true},
      {"172.32.0.1", false}, {"172.15.0.1", false},   {"192.168.1.20", true}, {"192.169.1.20", false},
      {"8.8.8.8", false},    {"127.0.0.2", false},    {"10.1.2", false},      {"10.1.2.3.4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    vanyxsdk_setInterfaceLister([&] {
      VanyxInterfaceInfo info;
      info.name = "eth-test";
      info.kind = VanyxInterfaceKind::Wired;
      info.up = true;
      info.ipv4 = c.ip;
      return std::vector<VanyxInterfaceInfo>{info};
    });
    EXPECT_EQ(VanyxSocketService::filterAllEnAddressInfo().size(), c.kept ? 1u : 0u) << c.ip;
  }
  // The configured Wi-Fi interface comes first and alone stands for the phone when it has an address.
  const std::string wifi = vanyxsdk_wifiInterfaceName();
  vanyxsdk_setInterfaceLister([&] {
    std::vector<VanyxInterfaceInfo> list(3);
    list[0] = {"eth-test", VanyxInterfaceKind::Wired, true, "192.168.2.2", "192.168.2.255", false};
    list[1] = {"lo", VanyxInterfaceKind::Loopback, true, "127.0.0.1", std::nullopt, false};
    list[2] = {wifi, VanyxInterfaceKind::WiFi, true, "10.0.0.7", "10.0.0.255", false};
    return list;
  });
  EXPECT_EQ(VanyxSocketService::getWLANAddressInfo(), (Value{{"ip", "10.0.0.7"}, {"dst", "10.0.0.255"}}));
  EXPECT_EQ(VanyxSocketService::getAllENAddressInfo(),
            (Value::array({Value{{"ip", "10.0.0.7"}, {"dst", "10.0.0.255"}},
                           Value{{"ip", "192.168.2.2"}, {"dst", "192.168.2.255"}}})));
  EXPECT_EQ(VanyxSocketService::filterAllEnAddressInfo(),
            (Value::array({Value{{"ip", "10.0.0.7"}, {"dst", "10.0.0.255"}}})));
}

// A session lives while its heartbeats are answered; one that stops answering is closed between 31 and
// 61 s after its last answer, and the next broadcast opens it again.
TEST_F(LanServiceTest, UnansweredHeartbeatsDropTheSessionAndTheNextBroadcastReconnects) {
  auto d = device("dev-hb", "3.4", "127.0.0.2");
  cache(*d);
  signIn();
  ASSERT_TRUE(discover(*d));
  const std::string devId = d->options().devId;
  auto heartbeats = [&] {
    size_t n = 0;
    for (auto t : d->receivedTypes()) n += t == 9;
    return n;
  };
  auto lastAnswer = [&] { return service->lastTimeList().value(devId, int64_t{0}); };
  const int64_t start = lastAnswer();

  // Answered: every 10 s a heartbeat, and the answer moves the last-answer time.
  for (int i = 1; i <= 7; ++i) {
    clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return lastAnswer() == start + 10 * i; })) << i;
  }
  EXPECT_EQ(heartbeats(), 7u);
  EXPECT_TRUE(service->hasTcp(devId));

  // Silent from now on (last answer at +70): kept by the check at +90, closed by the one at +120.
  d->setAnswering(false);
  clock.advance(20s);
  ASSERT_TRUE(eventually([&] { return heartbeats() == 9; }));
  testbed::drainMainQueue();
  EXPECT_TRUE(service->gatewayList().contains(devId));
  clock.advance(30s);
  ASSERT_TRUE(eventually([&] { return !service->gatewayList().contains(devId); }));
  EXPECT_FALSE(service->hasTcp(devId));
  EXPECT_FALSE(service->gwList().contains(devId));

  d->setAnswering(true);
  ASSERT_TRUE(discover(*d));
  EXPECT_EQ(d->connectionCount(), 2);
}

// The liveness check closes a session whose last answer is exactly 31 s old, and not one that is 30 s old.
TEST_F(LanServiceTest, ASessionWhoseLastAnswerIsExactlyAtTheLivenessLimitIsClosed) {
  auto d = device("dev-limit", "3.4", "127.0.0.2");
  cache(*d);
  signIn();  // the checks run 30, 60, 90 s from now
  clock.advance(29s);
  ASSERT_TRUE(discover(*d));  // the session opens at +29: its last answer
  const std::string devId = d->options().devId;
  d->setAnswering(false);
  clock.advance(1s);  // the check at +30 sees 1 s
  testbed::drainMainQueue();
  EXPECT_TRUE(service->gatewayList().contains(devId));
  clock.advance(29s);
  testbed::drainMainQueue();
  EXPECT_TRUE(service->gatewayList().contains(devId));
  clock.advance(1s);  // the check at +60 sees exactly 31 s
  ASSERT_TRUE(eventually([&] { return !service->gatewayList().contains(devId); }));
  EXPECT_FALSE(service->hasTcp(devId));
}

TEST_F(LanServiceTest, HeartbeatsAreAnsweredInEveryFrameFamily) {
  signIn();
  std::vector<std::unique_ptr<testbed::SimulatedLanDevice>> devices;
  int host = 2;
  for (const char* version : {"3.1", "3.3", "3.4", "3.5"}) {
    devices.push_back(device(std::string("dev-hb-") + version, version, "127.0.0." + std::to_string(host++)));
    cache(*devices.back());
    ASSERT_TRUE(discover(*devices.back())) << version;
  }
  const int64_t start = static_cast<int64_t>(Clock::wallSecondsSince1970());
  clock.advance(10s);
  for (auto& d : devices) {
    const std::string devId = d->options().devId;
    EXPECT_TRUE(eventually([&] { return service->lastTimeList().value(devId, int64_t{0}) == start + 10; })) << devId;
  }
}

TEST_F(LanServiceTest, SignOutClosesSessionsServersAndAnnouncements) {
  auto d = device("dev-out", "3.3", "127.0.0.2");
  cache(*d);
  const uint16_t port = service->settings().announcementPort;
  testbed::LanAnnouncementListener interface(kTestInterfaceDst, port,
                                             Bytes(kTestBroadcastKey.begin(), kTestBroadcastKey.end()));
  ASSERT_TRUE(interface.start());
  signIn();
  ASSERT_TRUE(discover(*d));
  ASSERT_TRUE(waitForDpUpdates("dev-out", 1));  // the opening query was answered
  ASSERT_TRUE(eventually([&] { return interface.announcements().size() == 1; }));

  service->logoutAction();
  testbed::drainMainQueue();
  EXPECT_FALSE(service->isListening());
  EXPECT_TRUE(service->gatewayList().empty());
  EXPECT_TRUE(service->gwList().empty());
  EXPECT_TRUE(service->lastTimeList().empty());
  EXPECT_FALSE(service->hasTcp(d->options().devId));
  for (uint16_t p : service->settings().discoveryPorts) {
    EXPECT_TRUE(eventually([&] { return channel->boundUdpPort(p) == 0; }));
  }
  EXPECT_TRUE(eventually([&] { return channel->boundUdpPort(port) == 0; }));

  // Nothing goes on: no announcement, no heartbeat, no new session from a broadcast.
  const size_t framesBefore = d->receivedTypes().size();
  clock.advance(31s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(interface.announcements().size(), 1u);
  EXPECT_EQ(d->receivedTypes().size(), framesBefore);
  EXPECT_EQ(d->connectionCount(), 1);
}

TEST_F(LanServiceTest, SecondRegistrationClosesSessionsAndListensWithTheNewKeys) {
  auto old = device("dev-old-key", "3.5", "127.0.0.2");  // broadcasts under the first key
  cache(*old);
  signIn();
  auto broadcastUntil = [&](testbed::SimulatedLanDevice& d, auto done) {
    auto next = std::chrono::steady_clock::now();
    return eventually([&] {
      if (std::chrono::steady_clock::now() >= next) {
        d.sendDiscovery(35, "127.0.0.1", discoveryPort());
        next += 100ms;
      }
      return done();
    });
  };
  ASSERT_TRUE(broadcastUntil(*old, [&] { return service->hasTcp("dev-old-key"); }));

  const std::string newKey = "another-key-16by";
  service->registWithUniversal(true, "uid-2", std::string("zigbee-key-16byt"), newKey, std::string("send-key-16bytes"));
  EXPECT_EQ(service->uid(), "uid-2");
  ASSERT_TRUE(eventually([&] { return !service->hasTcp("dev-old-key"); }));
  EXPECT_TRUE(service->gwList().empty());

  testbed::SimulatedLanDeviceOptions o = old->options();
  o.devId = "dev-new-key";
  o.host = "127.0.0.3";
  o.broadcastKey = Bytes(newKey.begin(), newKey.end());
  testbed::SimulatedLanDevice fresh(o);
  ASSERT_TRUE(fresh.start());
  cache(fresh);
  ASSERT_TRUE(broadcastUntil(fresh, [&] { return service->hasTcp("dev-new-key"); }));
  // Under the old key a broadcast is no longer understood.
  for (int i = 0; i < 5; ++i) old->sendDiscovery(35, "127.0.0.1", discoveryPort());
  fresh.sendDiscovery(35, "127.0.0.1", discoveryPort(), "", 2, Value{{"marker", 1}});
  ASSERT_TRUE(eventually([&] { return service->gwList()["dev-new-key"].contains("marker"); }));
  EXPECT_FALSE(service->gwList().contains("dev-old-key"));
  EXPECT_EQ(old->connectionCount(), 1);
}

TEST_F(LanServiceTest, HostAppSwitchForbidsNewServersButLeavesOpenOnes) {
  signIn();
  const uint16_t first = service->settings().discoveryPorts[0];
  ASSERT_NE(channel->boundUdpPort(first), 0);
  auto post = [&](Value userInfo) {
    Notification n;
    n.name = std::string(kNotificationCanInitUdpServer);
    n.userInfo = std::move(userInfo);
    service->onCanInitUdpServerNotification(n);
  };
  post(Value{{"kCanInitUdpServer", "no"}});  // malformed: ignored
  EXPECT_TRUE(service->canInitUdpServer());
  post(Value{{"kCanInitUdpServer", false}});
  EXPECT_FALSE(service->canInitUdpServer());
  EXPECT_NE(channel->boundUdpPort(first), 0);  // open servers stay open

  // A restart now opens none.
  service->stopListening();
  ASSERT_TRUE(eventually([&] { return channel->boundUdpPort(first) == 0; }));
  service->startListening();
  EXPECT_EQ(channel->boundUdpPort(first), 0);

  post(Value{{"kCanInitUdpServer", 1}});
  EXPECT_TRUE(service->canInitUdpServer());
  EXPECT_NE(channel->boundUdpPort(first), 0);
}

// A server closed under the service (not by it) comes back while the app is active: the announcement server at
// once, a discovery server through a restart 2 s later, at most 30 times; in the background it stays closed.
TEST_F(LanServiceTest, UdpServerClosedUnderTheServiceIsRecoveredInTheForegroundOnly) {
  AppLifecycle::shared().resetForTesting();
  const auto settings = service->settings();
  testbed::LanAnnouncementListener interface(kTestInterfaceDst, settings.announcementPort,
                                             Bytes(kTestBroadcastKey.begin(), kTestBroadcastKey.end()));
  ASSERT_TRUE(interface.start());
  signIn();
  ASSERT_TRUE(eventually([&] { return interface.announcements().size() == 1; }));

  channel->closeUdpServerWithPort(settings.announcementPort);
  // The close arrives a moment later; the interface passes that follow go out from the reopened server.
  bool announced = false;
  for (int pass = 0; pass < 20 && !announced; ++pass) {
    clock.advance(6s);
    announced = eventually([&] { return interface.announcements().size() >= 2; }, 100ms);
  }
  ASSERT_TRUE(announced);
  ASSERT_NE(channel->boundUdpPort(settings.announcementPort), 0);

  const uint16_t discovery = settings.discoveryPorts[0];
  for (int i = 1; i <= 31; ++i) {
    channel->closeUdpServerWithPort(discovery);
    ASSERT_TRUE(eventually([&] { return channel->boundUdpPort(discovery) == 0; })) << i;
    testbed::drainMainQueue();  // the service has heard of the close
    clock.advance(2s);
    testbed::drainMainQueue();
    EXPECT_EQ(channel->boundUdpPort(discovery) != 0, i <= 30) << i;
  }

  AppLifecycle::shared().didEnterBackground();
  const uint16_t other = settings.discoveryPorts[1];
  channel->closeUdpServerWithPort(other);
  channel->closeUdpServerWithPort(settings.announcementPort);
  ASSERT_TRUE(eventually([&] { return channel->boundUdpPort(other) == 0; }));
  testbed::drainMainQueue();
  clock.advance(2s);
  testbed::drainMainQueue();
  EXPECT_EQ(channel->boundUdpPort(other), 0);
  EXPECT_EQ(channel->boundUdpPort(settings.announcementPort), 0);
  AppLifecycle::shared().resetForTesting();
}

TEST_F(LanServiceTest, GatewayRemovedClosesItsSession) {
  auto d = device("dev-rm", "3.3", "127.0.0.2");
  cache(*d);
  signIn();
  ASSERT_TRUE(discover(*d));
  NotificationCenter::defaultCenter().post(kNotificationGatewayRemoved, Value{{"gwId", "dev-rm"}});
  ASSERT_TRUE(eventually([&] { return !service->gatewayList().contains("dev-rm"); }));
  EXPECT_FALSE(service->hasTcp("dev-rm"));
}

}  // namespace
}  // namespace vanyx
