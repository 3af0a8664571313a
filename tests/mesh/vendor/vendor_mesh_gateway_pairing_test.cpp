// The vendor mesh gateway's multi-device Wi-Fi pairing through the pairing front, against the test cloud and
// a simulated gateway on the virtual radio, on the manual clock: the register string of a node; a gateway
// that reassembles its Wi-Fi credentials and registers itself and a mesh sub-device under the token, beside
// a second gateway already registered and a device the cloud reports as "DEVICE_ALREADY_BIND", each
// announced in its steps at their times and never again; a record fetch retried; the time-out with and
// without a completed device; gateways that never register (a bad checksum, a lost packet, silence); and a
// second start ending the first.
#include "mesh/vendor/vendor_mesh_cloud_fixture.h"

#include <map>

#include "foundation/crypto/hash.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/vendor/ble_mesh_multi_activator_service.h"
#include "pairing/front/smart_activator.h"
#include "pairing/front/smart_activator_delegate.h"
#include "pairing/register_string.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_pairing.h"
#include "testbed/support/notification_log.h"

namespace vanyx::vendor_mesh_test {
namespace {

constexpr uint32_t kGatewayOne = 0x22330001;

// Every delegate call of the front with the SDK clock's seconds since the start.
class FrontLog : public VanyxSmartActivatorDelegate {
 public:
  void activatorDidReceiveDevice(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& d,
                                 const std::optional<VanyxError>& e) override {
    add(fmt::format("device {} {}", d ? d->devId() : "-", e ? std::to_string(e->code) : "ok"));
  }
  void activatorDidReceiveDeviceStep(VanyxSmartActivator&, const std::shared_ptr<VanyxSmartDeviceModel>& d,
                                     uint64_t step, const std::optional<VanyxError>& e) override {
    const std::string line = fmt::format("step {} {} {}", step, d ? d->devId() : "-", e ? e->failureReason() : "ok");
    {
      std::lock_guard lock(mutex);
      times[line].push_back(now());
    }
    add(line);
  }
  void meshActivatorDidReceiveDeviceId(VanyxSmartActivator&, const std::string& devId, const std::string& meshId,
                                       const std::optional<VanyxError>& e) override {
    add(fmt::format("mesh {} '{}' {}", devId.empty() ? "-" : devId, meshId, e ? std::to_string(e->code) : "ok"));
  }
  double now() const { return std::chrono::duration<double>(Clock::monotonicNow() - start).count(); }
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  bool has(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // When a step line was first seen, in seconds since the start (-1 when never).
  double firstTime(const std::string& line) {
    std::lock_guard lock(mutex);
    auto it = times.find(line);
    return it == times.end() || it->second.empty() ? -1 : it->second.front();
  }
  MonoTime start{};
  std::map<std::string, std::vector<double>> times;
  std::mutex mutex;
  std::vector<std::string> lines;
};

class VendorMeshGatewayPairingTest : public VendorMeshManagerCloudTest {
 protected:
  VendorMeshGatewayPairingTest() {
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodGateway"));
    front->setDelegate(frontLog);
  }
  ~VendorMeshGatewayPairingTest() override { vanyxsdk_resetBleMeshMultiActivators(); }

  Value record(const std::string& devId, bool online, const std::string& meshId = "") {
    Value d = testbed::WorldHomes::sampleDevice(devId, "prodGateway");
    d["isOnline"] = online;
    if (!meshId.empty()) d["meshId"] = meshId;
    return d;
  }
  std::pair<testbed::WorldPairing::Token, std::string> newToken() {
    auto t = pairing.issueToken(kHomeId);
    return {t, vanyxsdk_registerString("EU", t.token, t.secret)};
  }
  void start(const std::string& reg, double timeout) {
    frontLog->start = Clock::monotonicNow();
    mainQueue()->sync([&] { vanyxsdk_startBleMeshConfigWiFi(*front, "home", "pa55word", reg, timeout); });
  }
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (auto& line : frontLog->take())
      if (line.rfind("step", 0) == 0) out.push_back(std::move(line));
    return out;
  }

  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  std::shared_ptr<VanyxSmartActivator> front = VanyxSmartActivator::create();
  std::shared_ptr<FrontLog> frontLog = std::make_shared<FrontLog>();
};

TEST_F(VendorMeshGatewayPairingTest, TheRegisterStringOfANode) {
  std::promise<std::string> answered;
  mainQueue()->sync([&] {
    vanyxsdk_getTokenWithMeshId(*front, kMeshId, "05", "pk-gw", "uuid-gw", "enc-key", "1.2",
                                [&](const std::string& reg) { answered.set_value(reg); },
                                [&](const VanyxError& e) { answered.set_value("failed " + e.failureReason()); });
  });
  const std::string reg = answered.get_future().get();
  const auto calls = fixture.cloud().callsTo("vanyx.m.device.token.create");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].version, "1.0");
  EXPECT_EQ(calls[0].postData["options"], (Value{{"meshId", kMeshId}, {"nodeId", "05"}, {"encryptedAuthKey", "enc-key"},
                                                 {"uuid", "uuid-gw"}, {"productKey", "pk-gw"}, {"ver", "1.2"}}));
  EXPECT_EQ(calls[0].query.at("gid"), std::to_string(kHomeId));
  const auto issued = pairing.issuedTokens();
  ASSERT_EQ(issued.size(), 1u);
  // The user's region code (none here, as nobody signed in), the token and the secret.
  EXPECT_EQ(reg, VanyxSmartUser::sharedInstance().regionCode() + issued[0].token + issued[0].secret);
}

TEST_F(VendorMeshGatewayPairingTest, GatewaysAndTheirSubDeviceAreAnnouncedInTheirStepsOnce) {
  auto [token, reg] = newToken();
  auto gateway = addMeshNode(kGatewayOne, 7, 0x0108);
  // The gateway registers itself and the mesh device behind it once it holds the credentials.
  SimulatedVendorMeshNode::WifiIntake intake;
  intake.onJoined = [this, t = token.token](const SimulatedVendorMeshNode::WifiCredentials& credentials) {
    if (credentials.token.substr(2, 8) != t || credentials.ssid != "home") return;
    pairing.registerDevice(t, record("gw-joined", true));
    pairing.addSubDevice("gw-joined", Value{{"devId", "sub-1"}, {"parentId", "gw-joined"}, {"productId", "prodGateway"},
                                            {"nodeId", "08"}});
    pairing.registerDevice(t, record("sub-1", true, "gw-joined"));
  };
  gateway->setWifiIntake(intake);
  // Another gateway is already online under the token, and one device failed.
  pairing.registerDevice(token.token, record("gw-early", true));
  pairing.registerFailedDevice(token.token, Value{{"id", "bound-1"}, {"name", "Old plug"}, {"iconUrl", "i"},
                                                  {"uuid", "u-b"}, {"errorCode", "DEVICE_ALREADY_BIND"},
                                                  {"errorMsg", "bound elsewhere"}});
  mainQueue()->sync([] { manager().setWifiMac(kGatewayOne); });
  start(reg, 60);

  // The first poll, 2 s after the start: the early gateway's step 1, then 2 and 3 one second later; the
  // failed device's step 3 at once.
  ASSERT_TRUE(runUntil([&] { return frontLog->has("mesh gw-early '' ok"); }));
  EXPECT_EQ(steps(), (std::vector<std::string>{"step 1 gw-early ok", "step 3 bound-1 DEVICE_ALREADY_BIND",
                                               "step 2 gw-early ok", "step 3 gw-early ok"}));
  // Time stands still while a cloud call is in flight, but may step on between the calls of one fetch.
  const auto near = [](double at, double expected) { return at >= expected - 0.01 && at <= expected + 0.45; };
  const double polled = frontLog->firstTime("step 1 gw-early ok");
  EXPECT_TRUE(near(polled, 2.0)) << polled;
  EXPECT_TRUE(near(frontLog->firstTime("step 3 bound-1 DEVICE_ALREADY_BIND"), polled));
  EXPECT_TRUE(near(frontLog->firstTime("step 2 gw-early ok"), polled + 1.0));
  EXPECT_TRUE(near(frontLog->firstTime("step 3 gw-early ok"), polled + 1.0));
  // The gateway got its credentials over the mesh and registered; it and its sub-device are announced.
  ASSERT_TRUE(runUntil([&] { return frontLog->has("mesh sub-1 'gw-joined' ok") && frontLog->has("mesh gw-joined '' ok"); }));
  EXPECT_EQ(gateway->wifiCredentials()->token, reg);
  auto later = steps();
  for (const char* device : {"gw-joined", "sub-1"})
    for (int step : {1, 2, 3}) {
      const std::string line = fmt::format("step {} {} ok", step, device);
      EXPECT_EQ(std::count(later.begin(), later.end(), line), 1) << line;
    }
  // Later polls announce nothing again; the time-out posts no step 4 once a device completed.
  ASSERT_TRUE(runUntil([&] { return !vanyxsdk_meshMultiActivatorService(*front)->isRunning(); }, std::chrono::seconds(90)));
  EXPECT_TRUE(steps().empty());
  const auto polls = fixture.cloud().callsTo("vanyx.m.device.list.token");
  ASSERT_GT(polls.size(), 5u);
  EXPECT_EQ(polls[0].postData, (Value{{"token", token.token}}));
  EXPECT_EQ(polls[0].query.at("bizDM"), "device_config_add");
  EXPECT_EQ(polls[0].query.at("ctId").size(), 32u);
}

TEST_F(VendorMeshGatewayPairingTest, ARecordFetchIsRetriedAndTheTimeOutReportsOnlyWithoutACompletedDevice) {
  // A failed poll, then a record that comes only at the third try.
  auto [token, reg] = newToken();
  pairing.registerDevice(token.token, record("gw-slow", true));
  testbed::NotificationLog analytics({kVanyxSmartAPMEventNotification, kVanyxSmartAPMEndEventNotification});
  pairing.failApi("vanyx.m.device.get");
  pairing.failApi("vanyx.m.device.list.token", "SERVICE_BUSY");
  start(reg, 30);
  ASSERT_TRUE(runUntil([&] { return fixture.cloud().callsTo("vanyx.m.device.list.token").size() == 1; }));
  pairing.restoreApi("vanyx.m.device.list.token");
  ASSERT_TRUE(runUntil([&] { return fixture.cloud().callsTo("vanyx.m.api.batch.invoke").size() >= 2 ||
                                    fixture.cloud().callsTo("vanyx.m.device.get").size() >= 2; }));
  pairing.restoreApi("vanyx.m.device.get");
  ASSERT_TRUE(runUntil([&] { return frontLog->has("mesh gw-slow '' ok"); }));
  ASSERT_TRUE(runUntil([&] { return !vanyxsdk_meshMultiActivatorService(*front)->isRunning(); }, std::chrono::seconds(90)));
  for (const auto& line : steps()) EXPECT_EQ(line.find("step 4"), std::string::npos) << line;
  // The analytics: the start with the token (never the secret), one success, no failure.
  const auto eventsOf = [&](std::string_view id) {
    std::vector<Value> found;
    for (const auto& n : analytics.posted())
      if (n.userInfo.is_object() && n.userInfo.value("event", "") == id) found.push_back(n.userInfo.value("attributes", Value()));
    return found;
  };
  const auto started = eventsOf("bc78b0af622a504d8d1d7dc12bf84f0c");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (Value{{"type", "wifi_config_mesh_gateway"}, {"token", token.token}}));
  const auto succeeded = eventsOf("3c99d3ab3debaf41d896296b490d2a85");
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0].value("token", ""), token.token);
  EXPECT_EQ(eventsOf("f22f53893cedc95aa34844b792f341ba").size(), 0u);
  for (const auto& n : analytics.posted()) EXPECT_EQ(n.userInfo.dump().find(token.secret), std::string::npos);

  // Nothing completes: step 4 with 1512 at the time-out, to all three delegate calls.
  auto [other, otherReg] = newToken();
  pairing.registerDevice(other.token, record("gw-offline", false));
  start(otherReg, 10);
  ASSERT_TRUE(runUntil([&] { return !vanyxsdk_meshMultiActivatorService(*front)->isRunning(); }, std::chrono::seconds(90)));
  const auto lines = frontLog->take();
  size_t reported = 0;
  for (const auto& line : lines) reported += line == "step 1 gw-offline ok" ? 1 : 0;
  EXPECT_GE(reported, 3u) << "an offline device is reported at every poll";
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "device - 1512");
  EXPECT_EQ(lines[lines.size() - 2].rfind("step 4 - ", 0), 0u) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "mesh - '' 1512");

  // Polls that keep failing: the time-out still reports 1512; the failure analytics carry the poll's code.
  auto [third, thirdReg] = newToken();
  pairing.failApi("vanyx.m.device.list.token", "SERVICE_BUSY");
  testbed::NotificationLog failures({kVanyxSmartAPMEventNotification});
  start(thirdReg, 6);
  ASSERT_TRUE(runUntil([&] { return !vanyxsdk_meshMultiActivatorService(*front)->isRunning(); }, std::chrono::seconds(90)));
  pairing.restoreApi("vanyx.m.device.list.token");
  const auto ended = frontLog->take();
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back(), "mesh - '' 1512");
  Value failed;
  for (const auto& n : failures.posted())
    if (n.userInfo.is_object() && n.userInfo.value("event", "") == "f22f53893cedc95aa34844b792f341ba")
      failed = n.userInfo.value("attributes", Value());
  EXPECT_EQ(failed.value("step", ""), "token_failure");
  EXPECT_EQ(failed.value("errorCode", 0), 1501);
}

TEST_F(VendorMeshGatewayPairingTest, AGatewayThatNeverRegistersEndsInTheTimeOut) {
  struct Row {
    const char* name;
    SimulatedVendorMeshNode::WifiIntake intake;
    bool credentialsTaken;
  };
  std::vector<Row> rows(3);
  rows[0] = {"a packet with a bad checksum", {}, false};
  rows[0].intake.corruptPacket = 1;
  rows[1] = {"a lost packet", {}, false};
  rows[1].intake.losePacket = 2;
  rows[2] = {"credentials taken, never registered", {}, true};
  rows[2].intake.neverRegisters = true;
  uint32_t mac = 0x22330100;
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [token, reg] = newToken();
    ++mac;
    auto gateway = addMeshNode(mac, static_cast<uint8_t>(mac & 0xFF), 0x0108);
    row.intake.onJoined = [this, t = token.token](const SimulatedVendorMeshNode::WifiCredentials&) {
      pairing.registerDevice(t, record("gw-never", true));
    };
    gateway->setWifiIntake(row.intake);
    mainQueue()->sync([m = mac] { manager().setWifiMac(m); });
    start(reg, 12);
    ASSERT_TRUE(runUntil([&] { return !vanyxsdk_meshMultiActivatorService(*front)->isRunning(); }, std::chrono::seconds(90)));
    EXPECT_FALSE(gateway->wifiPackets().empty()) << "the gateway was reached";
    EXPECT_EQ(gateway->wifiCredentials().has_value(), row.credentialsTaken);
    if (!row.credentialsTaken) {
      EXPECT_GT(gateway->wifiRefusals(), 0u);
    }
    const auto lines = frontLog->take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "mesh - '' 1512");
    for (const auto& line : lines) EXPECT_EQ(line.find("gw-never"), std::string::npos) << line;
  }
}

TEST_F(VendorMeshGatewayPairingTest, ASecondStartEndsTheFirstRun) {
  auto [first, firstReg] = newToken();
  auto [second, secondReg] = newToken();
  start(firstReg, 60);
  auto firstRun = vanyxsdk_meshMultiActivatorService(*front);
  ASSERT_TRUE(firstRun);
  start(secondReg, 60);
  auto secondRun = vanyxsdk_meshMultiActivatorService(*front);
  EXPECT_NE(firstRun, secondRun);
  EXPECT_FALSE(firstRun->isRunning());
  EXPECT_TRUE(secondRun->isRunning());
  pairing.registerDevice(second.token, record("gw-two", true));
  ASSERT_TRUE(runUntil([&] { return frontLog->has("mesh gw-two '' ok"); }));
  // Only the second run polls, and each step reaches the delegate once (one observation).
  for (const auto& call : fixture.cloud().callsTo("vanyx.m.device.list.token"))
    EXPECT_EQ(call.postData.value("token", ""), second.token);
  const auto lines = steps();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "step 1 gw-two ok"), 1);
  // The record went to the home of the user's vendor mesh.
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("gw-two");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->homeId(), kHomeId);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
