// The app-facing GATT server used by a simulated central: callback ids, answers, subscriptions, refused
// characteristics and the property and permission bits.
#include "ble/platform/base_ble_peripheral_server.h"

#include <algorithm>

#include "ble_platform_fixture.h"
#include "foundation/log.h"
#include "testbed/ble/simulated_ble_central.h"

namespace vanyx::bleplatformtest {
namespace {

// Exercises the peripheral server from both ends: the test acts as the host app, through the
// delegate and writeCharacteristicValue, while a simulated central connects, reads, writes and
// subscribes over the air. Callbacks from either side become text lines in one shared Lines, so a
// single vector shows both what happened and in which order. The fixture's constructor publishes
// the service before a test body starts, which leaves a log line and "added" behind; tests that
// compare later lines empty the list with take() first. Work on the radio is queued, so settle()
// normally stands between an action and the check of its result.
class ServerRecorder : public VanyxBaseBLEPeripheralServerDelegate {
 public:
  explicit ServerRecorder(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
  void peripheralServerDidReceiveReadRequest(VanyxBaseBLEPeripheralServer&, const std::string& s, const std::string& c,
                                             int64_t id) override {
    // The number after # is what the host hands back to writeCharacteristicValue to answer, so a
    // line such as "read FE01/2C01 #1" also pins how ids are given out.
    lines_->add("read " + s + "/" + c + " #" + std::to_string(id));
  }
  void peripheralServerDidReceiveWriteRequests(VanyxBaseBLEPeripheralServer&, const std::string& s,
                                               const std::string& c, int64_t id, const Bytes& v) override {
    // The value is appended as hex, so a write of {0x07} ends in " 07".
    lines_->add("write " + s + "/" + c + " #" + std::to_string(id) + " " + vanyxsdk_hexString(v));
  }
  void peripheralServerDidSubscribeToService(VanyxBaseBLEPeripheralServer&, const std::string&,
                                             const std::string& c) override {
    lines_->add("subscribe " + c);
  }
  void peripheralServerDidUnSubscribeToService(VanyxBaseBLEPeripheralServer&, const std::string&,
                                               const std::string& c) override {
    lines_->add("unsubscribe " + c);
  }

 private:
  std::shared_ptr<Lines> lines_;
};

const BleUuid kGattServerService = BleUuid::from16(0xFE01);
const BleUuid kGattServerRead = BleUuid::from16(0x2C01);
const BleUuid kGattServerNotify = BleUuid::from16(0x2C02);

class BleGattServerTest : public BlePlatformTest {
 protected:
  explicit BleGattServerTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio)
      : BlePlatformTest(radioKind) {
    server->setDelegate(recorder);
    VanyxSmartBLEPeripheralService service{"FE01", {}};
    // The last field, the fixed value, stays empty here, so reads and writes of 2C01 go to the
    // delegate and wait for the host's answer.
    VanyxSmartBLEPeripheralCharacteristics read{"2C01", {}, {}, {}, {}};
    read.properties.read = true;
    read.properties.write = true;
    read.properties.writeNoResponse = true;
    read.permissions.readable = true;
    read.permissions.writeable = true;
    VanyxSmartBLEPeripheralCharacteristics notify{"2C02", {}, {}, {}, {}};
    notify.properties.notify = true;
    notify.properties.read = true;
    notify.permissions.readable = true;
    VanyxSmartBLEPeripheralCharacteristics fixed{"2C03", {}, {}, {}, Bytes{0x42}};
    fixed.properties.read = true;
    fixed.permissions.readable = true;
    // Pairs a fixed value with notify instead of read, while CoreBluetooth accepts a cached value
    // only on a read-only characteristic. This is the one of the four that the central must not
    // find.
    VanyxSmartBLEPeripheralCharacteristics refused{"2C04", {}, {}, {}, Bytes{0x01}};
    refused.properties.notify = true;
    service.characteristics = {read, notify, fixed, refused};
    // Registered before addService, because the refusal is logged while the service is being added
    // and would otherwise be missed.
    logToken = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartLogNotification), [lines = lines](const Notification& n) {
          // A notification without a "line" entry reads as 0 and is dropped, so unrelated SDK logs
          // do not disturb the exact comparisons in the tests.
          if (n.userInfo.value("line", 0) == 100) lines->add("log " + n.userInfo.value("message", ""));
        });
    settle();
    // The settle() that follows lets "added" land before the test body starts, so the first take()
    // collects all the set-up lines.
    server->addService(service, [lines = lines] { lines->add("added"); }, nullptr);
    settle();
  }

  // Declaration order matters: the recorder copies this pointer, so lines must be initialised
  // first. The base class is built before these members, so its radio is installed by the time the
  // server is created and *air exists for the central.
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<ServerRecorder> recorder = std::make_shared<ServerRecorder>(lines);
  std::shared_ptr<VanyxBaseBLEPeripheralServer> server = VanyxBaseBLEPeripheralServer::create();
  testbed::SimulatedBleCentral remote{*air};
  ObserverToken logToken;
};

// The GATT server's road on each radio, as a simulated central sees it.
class BleGattServerRoadTest : public BleGattServerTest, public ::testing::WithParamInterface<testbed::RadioKind> {
 protected:
  // GetParam() can be used this early because GoogleTest sets the parameter before it constructs
  // the fixture.
  BleGattServerRoadTest() : BleGattServerTest(GetParam()) {}
};

TEST_P(BleGattServerRoadTest, RefusedCharacteristicIsLoggedAndLeftOutOfTheService) {
  // The log line comes first and "added" still follows: one refused characteristic does not fail
  // the whole service.
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"log 特征值不合法!返回空！", "added"}));
  ASSERT_TRUE(remote.connect());
  auto services = remote.discover();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].characteristics.size(), 3u);
  remote.read(kGattServerService, BleUuid::from16(0x2C03));  // the fixed value is served by the platform
  settle();
  EXPECT_EQ(remote.answers().at(0).value, Bytes{0x42});
}

TEST_P(BleGattServerRoadTest, RequestsGetCallbackIdsAndAreAnsweredOnce) {
  lines->take();
  ASSERT_TRUE(remote.connect());
  remote.read(kGattServerService, kGattServerRead);
  remote.write(kGattServerService, kGattServerRead, {0x07});
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"read FE01/2C01 #1", "write FE01/2C01 #2 07"}));
  // Service and characteristic are passed empty, so the id alone selects the request. Settling
  // inside the helper makes each outcome land before the next answer is sent, which keeps the
  // lines in call order.
  auto answer = [&](int64_t id, Bytes value) {
    server->writeCharacteristicValue("", "", value, false, id, [this, id] { lines->add("answered " + std::to_string(id)); },
                                     [this, id](const VanyxError& e) {
                                       lines->add("refused " + std::to_string(id) + " " + std::to_string(e.code) + " " +
                                                  e.message);
                                     });
    settle();
  };
  // Id 3 was never given out, as the read took 1 and the write 2. The second answer to 1 fails the
  // same way, because the first one used the request up.
  answer(3, {});
  answer(1, {0xAB});
  answer(1, {0xAB});
  answer(2, {});
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"refused 3 10007 can not find any request", "answered 1",
                                                     "refused 1 10007 can not find any request",
                                                     "answered 2"}));
  auto answers = remote.answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value, Bytes{0xAB});
  EXPECT_EQ(answers[1].attResult, kBleAttSuccess);
}

TEST_F(BleGattServerTest, OnlyRequestsAwaitingAnAnswerAreKeptAndNoneForever) {
  lines->take();
  ASSERT_TRUE(remote.connect());
  // Writes without response reach the host but wait for nothing: none is kept.
  for (int i = 0; i < 40; ++i) remote.writeWithoutResponse(kGattServerService, kGattServerRead, {0x01});
  settle();
  EXPECT_EQ(lines->take().size(), 40u);
  EXPECT_EQ(server->pendingRequestCountForTesting(), 0u);

  // Requests a central waits for are capped per central; one more is refused at once.
  const size_t cap = VanyxBaseBLEPeripheralServer::kMaxRequestsPerCentral;
  // With cap + 3 writes, cap of them reach the delegate and stay pending; the other 3 are answered
  // with insufficient resources and the host never sees them.
  for (size_t i = 0; i < cap + 3; ++i) remote.write(kGattServerService, kGattServerRead, {0x02});
  settle();
  EXPECT_EQ(server->pendingRequestCountForTesting(), cap);
  EXPECT_EQ(lines->take().size(), cap);
  auto countAnswers = [&](int64_t att) {
    auto answers = remote.answers();
    return std::count_if(answers.begin(), answers.end(), [&](const auto& a) { return a.attResult == att; });
  };
  EXPECT_EQ(countAnswers(kBleAttInsufficientResources), 3);

  // Left unanswered by the host, each is failed after the ATT transaction time-out.
  advance(VanyxBaseBLEPeripheralServer::kRequestTimeout - 1);
  EXPECT_EQ(server->pendingRequestCountForTesting(), cap);
  advance(1);
  EXPECT_EQ(server->pendingRequestCountForTesting(), 0u);
  EXPECT_EQ(countAnswers(kBleAttUnlikelyError), static_cast<long>(cap));

  // A central that disconnects takes its requests with it.
  remote.read(kGattServerService, kGattServerRead);
  remote.read(kGattServerService, kGattServerRead);
  settle();
  EXPECT_EQ(server->pendingRequestCountForTesting(), 2u);
  remote.disconnect();
  settle();
  EXPECT_EQ(server->pendingRequestCountForTesting(), 0u);
}

TEST_F(BleGattServerTest, ValuesGoToSubscribersAndUnknownCharacteristicsFailWith10005) {
  lines->take();
  ASSERT_TRUE(remote.connect());
  EXPECT_EQ(remote.subscribe(kGattServerService, kGattServerNotify), kBleAttSuccess);
  settle();
  EXPECT_EQ(server->centralList(), std::vector<std::string>{remote.identifier()});
  // Without a request id the value goes out to subscribers instead of answering a request.
  server->writeCharacteristicValue("FE01", "2C02", {0x11}, true, std::nullopt, [this] { lines->add("sent"); }, nullptr);
  server->writeCharacteristicValue("FE09", "2C02", {0x11}, true, std::nullopt, nullptr,
                                   [this](const VanyxError& e) { lines->add(std::to_string(e.code) + " " + e.message); });
  settle();
  EXPECT_EQ(remote.received(kGattServerNotify), std::vector<Bytes>{{0x11}});
  remote.subscribe(kGattServerService, kGattServerNotify, false);
  settle();
  EXPECT_TRUE(server->centralList().empty());
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"subscribe 2C02", "sent", "10005 can not find any Characteristic",
                                                     "unsubscribe 2C02"}));
  // A 16-bit service named in its 128-bit text is not the one added.
  server->removeService("0000FE01-0000-1000-8000-00805F9B34FB");
  // The central has unsubscribed, yet the write still succeeds. Had the removal matched FE01, the
  // lookup would fail and "sent" would be missing. No settle() precedes take(), so the callback is
  // expected to have run by the time the call returns.
  server->writeCharacteristicValue("FE01", "2C02", {0x12}, false, std::nullopt, [this] { lines->add("sent"); }, nullptr);
  EXPECT_EQ(lines->take(), std::vector<std::string>{"sent"});
}

TEST(BleGattServerBitsTest, PropertyAndPermissionBits) {
  VanyxSmartBLEPeripheralServiceProperties p;
  p.read = p.notify = true;
  // Read 0x02 plus notify 0x10 gives 0x12. Adding write without response 0x04, write 0x08 and
  // indicate 0x20 gives 0x3E.
  EXPECT_EQ(generateCharacteristicProperties(p), 0x12u);
  p.write = p.writeNoResponse = p.indicate = true;
  EXPECT_EQ(generateCharacteristicProperties(p), 0x3Eu);
  VanyxSmartBLEPeripheralServicePermission permissions;
  permissions.readable = permissions.writeable = true;
  // Readable 0x01 and writeable 0x02 make 0x03; the two encryption bits, 0x04 and 0x08, raise it
  // to 0x0F.
  EXPECT_EQ(generateAttributePermissions(permissions), 0x03u);
  permissions.readEncryptionRequired = permissions.writeEncryptionRequired = true;
  EXPECT_EQ(generateAttributePermissions(permissions), 0x0Fu);
}

INSTANTIATE_TEST_SUITE_P(VirtualRadio, BleGattServerRoadTest, ::testing::Values(testbed::RadioKind::virtualRadio),
                         [](const auto& info) { return testbed::radioKindName(info.param); });
INSTANTIATE_TEST_SUITE_P(BlueZ, BleGattServerRoadTest, ::testing::Values(testbed::RadioKind::bluez),
                         [](const auto& info) { return testbed::radioKindName(info.param); });

}  // namespace
}  // namespace vanyx::bleplatformtest
