// Agents: connect attempts with retries and their analytics, set-up failures, read, write and notify by
// UUID text, disconnect events and released agents.
#include "ble_platform_fixture.h"

namespace vanyx::bleplatformtest {
namespace {

// Drops the device's link as soon as the central reports it up (after the agent, registered first, began
// its set-up).
class DropOnConnect : public VanyxBLECentralManagerSessionDelegate {
 public:
  explicit DropOnConnect(std::shared_ptr<SimulatedBlePeripheral> sim) : sim_(std::move(sim)) {}
  void centralManagerDidConnectPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&) override {
    sim_->dropConnection(kBleErrorConnectionTimeout);
  }

 private:
  std::shared_ptr<SimulatedBlePeripheral> sim_;
};

class BleAgentTest : public BlePlatformTest {
 protected:
  BleAgentTest() {
    token = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartAPMEventNotification), [events = apmEvents](const Notification& n) {
          if (n.userInfo.value("event", "") == kBLEAPMConnectionEventId) {
            events->add(n.userInfo["attributes"]["data"].dump());
          }
        });
  }
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<Lines> apmEvents = std::make_shared<Lines>();
  ObserverToken token;
};

TEST_F(BleAgentTest, TimeoutOf9SecondsMakesThreeAttemptsInTheForegroundAndOneInTheBackground) {
  struct Case {
    bool background;
    size_t attempts;
    std::vector<std::string> analytics;
  };
  const Case cases[] = {
      {false, 3, {R"({"error":"400","reconnectCount":"2","type":"ble_log_reconnect_failure"})"}},
      {true, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.background);
    if (c.background) AppLifecycle::shared().enterBackground();
    auto a = agent();
    auto sim = device("mute");
    auto p = discovered(a, *sim);
    sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
    startConnect(a, p, 9, lines);
    settle();
    for (int second = 0; second < 8; ++second) advance(1);
    advance(0.9);
    EXPECT_TRUE(lines->take().empty());
    advance(0.1);
    EXPECT_EQ(lines->take(), std::vector<std::string>{"connect 400"});
    EXPECT_EQ(sim->connectRequests(), c.attempts);
    EXPECT_EQ(apmEvents->take(), c.analytics);
  }
}

TEST_F(BleAgentTest, RetryModeReportsTheAttemptThatSucceeded) {
  auto a = agent();
  auto sim = device("late");
  auto p = discovered(a, *sim);
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
  startConnect(a, p, 9, lines);
  advance(3);  // first attempt times out, the second starts
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::accept);
  advance(3);  // second times out, the third is accepted
  EXPECT_EQ(lines->take(), std::vector<std::string>{"connect ok"});
  EXPECT_EQ(apmEvents->take(),
            std::vector<std::string>{R"({"error":"-1","reconnectCount":"2","type":"ble_log_reconnect_success"})"});
}

TEST_F(BleAgentTest, SetupEndsWith398ForAMissingTargetAndWithTheErrorOfADroppedLink) {
  auto a = agent();
  auto sim = device("dev");
  auto p = discovered(a, *sim);
  EXPECT_EQ(connect(a, p, "2bff"), std::vector<std::string>{"connect 398"});
  a->disconnectPeripheral(p);
  settle();
  // Upper case matches the text form; a 16-bit UUID in its 128-bit text does not.
  EXPECT_EQ(connect(a, p, "2B11"), std::vector<std::string>{"connect ok"});
  a->disconnectPeripheral(p);
  settle();
  EXPECT_EQ(connect(a, p, "00002b11-0000-1000-8000-00805f9b34fb"), std::vector<std::string>{"connect 398"});
  a->disconnectPeripheral(p);
  settle();

  // The device drops the link right after it came up, while the agent discovers its services.
  auto dropper = std::make_shared<DropOnConnect>(sim);
  a->cManager()->addConnectionDelegate(dropper);
  auto outcome = connect(a, p);
  ASSERT_EQ(outcome.size(), 1u);
  EXPECT_NE(outcome.front(), "connect ok");
}

TEST_F(BleAgentTest, JoinedConnectRequestsAreBothAnsweredAndConnectedPeripheralAnswersAtOnce) {
  auto a = agent();
  auto sim = device("dev");
  auto p = discovered(a, *sim);
  startConnect(a, p, -1, lines);
  startConnect(a, p, -1, lines);
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"connect ok", "connect ok"}));
  startConnect(a, p, -1, lines);
  EXPECT_EQ(lines->take(), std::vector<std::string>{"connect ok"});  // on the caller's thread
  EXPECT_EQ(sim->connectRequests(), 1u);
}

TEST_F(BleAgentTest, ReadWriteAndNotifyByUuidText) {
  auto a = agent();
  auto sim = device("dev");
  auto p = discovered(a, *sim);
  auto record = [this](std::string tag) {
    return [this, tag](const Bytes& v, const std::optional<VanyxError>& e) {
      lines->add(tag + " " + vanyxsdk_hexString(v) + " " + outcomeText(e));
    };
  };
  auto recordWrite = [this](const std::optional<VanyxError>& e) { lines->add("write " + outcomeText(e)); };
  // Not connected: 401, 401 and 405 at once.
  EXPECT_FALSE(a->writeData({0x01}, p, "2b11", "fd50", recordWrite));
  a->readDataFromPeriphreral(p, "2b12", "fd50", record("read"));
  a->notifyData(true, p, "2b10", "fd50", record("notify"));
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"write 401", "read  401", "notify  405"}));

  ASSERT_EQ(connect(a, p), std::vector<std::string>{"connect ok"});
  // Missing characteristics answer the same codes.
  EXPECT_FALSE(a->writeData({0x01}, p, "2bff", "fd50", recordWrite));
  a->readDataFromPeriphreral(p, "2b12", "a201", record("read"));
  a->notifyData(true, p, "2bff", "fd50", record("notify"));
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"write 401", "read  401", "notify  405"}));

  EXPECT_TRUE(a->writeData({0x05}, p, "2B11", "FD50", recordWrite));
  a->readDataFromPeriphreral(p, "2b12", "fd50", record("read"));
  a->notifyData(true, p, "2b10", "fd50", record("notify"));
  settle();
  sim->notify(kFd50, kNotifyUuid, {0x77});
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"write ok", "read 0102 ok", "notify 77 ok"}));

  sim->setAttError(kBleAttUnlikelyError);
  EXPECT_TRUE(a->writeData({0x05}, p, "2b11", "fd50", recordWrite));
  a->readDataFromPeriphreral(p, "2b12", "fd50", record("read"));
  a->notifyData(true, p, "2b12", "fd50", record("notify"));  // refused: read-only
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"write 403", "read  404", "notify  405"}));

  // An agent without the session role refuses the write on the same connected link, and says so.
  sim->setAttError(std::nullopt);
  const size_t written = sim->writes(kWriteUuid).size();
  auto finder = VanyxBLEAgent::initWithType(VanyxBLEAgent::kRoleDiscovery, a->cManager());
  EXPECT_FALSE(finder->writeData({0x06}, p, "2b11", "fd50", recordWrite));
  EXPECT_FALSE(finder->writeData({0x07}, p, "2b11", "fd50", nullptr));
  settle();
  EXPECT_EQ(lines->take(), std::vector<std::string>{"write 401"});
  EXPECT_EQ(sim->writes(kWriteUuid).size(), written);
}

class DisconnectRecorder : public VanyxBLEAgentDelegate {
 public:
  explicit DisconnectRecorder(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
  void onCentralDidDisconnecteFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>&) override {
    lines_->add("plain");
  }
  void onCentralDidDisconnectFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>&,
                                            const std::optional<VanyxError>& e) override {
    lines_->add("error " + outcomeText(e));
  }

 private:
  std::shared_ptr<Lines> lines_;
};

TEST_F(BleAgentTest, DisconnectEventsReachTheAgentThatConnectedAndReleasedAgentsHearNothing) {
  auto connector = agent();
  auto bystander = agent();
  auto connectorLines = std::make_shared<Lines>();
  auto bystanderLines = std::make_shared<Lines>();
  auto connectorDelegate = std::make_shared<DisconnectRecorder>(connectorLines);
  auto bystanderDelegate = std::make_shared<DisconnectRecorder>(bystanderLines);
  connector->addDelegate(connectorDelegate);
  bystander->addDelegate(bystanderDelegate);
  auto sim = device("dev");
  auto p = discovered(connector, *sim);
  ASSERT_EQ(connect(connector, p), std::vector<std::string>{"connect ok"});
  sim->dropConnection(kBleErrorConnectionTimeout);
  settle();
  EXPECT_EQ(connectorLines->take(), (std::vector<std::string>{"plain", "error 6"}));
  EXPECT_TRUE(bystanderLines->take().empty());

  // A released agent leaves the central: it neither receives adverts nor keeps the central's lists.
  std::weak_ptr<VanyxBLEAgent> released = bystander;
  auto central = bystander->cManager();
  auto heard = std::make_shared<Lines>();
  bystander->discoverWithScanFilter(nullptr, [heard](const auto&, const auto&) { heard->add("advert"); });
  bystander.reset();
  EXPECT_TRUE(released.expired());
  connector->discoverWithScanFilter(nullptr, nullptr);
  advance(0.3);
  EXPECT_TRUE(heard->take().empty());
}

TEST_F(BleAgentTest, DisconnectDuringAPendingConnectDropsItsCallback) {
  auto a = agent();
  auto sim = device("dev");
  auto p = discovered(a, *sim);
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
  startConnect(a, p, -1, lines);
  settle();
  a->disconnectPeripheral(p, [this](const auto&, const auto& e) { lines->add("disconnect " + outcomeText(e)); }, -1);
  settle();
  advance(10);
  EXPECT_EQ(lines->take(), std::vector<std::string>{"disconnect ok"});
}

}  // namespace
}  // namespace vanyx::bleplatformtest
