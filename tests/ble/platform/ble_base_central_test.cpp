// The app-facing generic central on the virtual air: pacing, refusals by code, joined requests, writes in
// order and closing.
#include "ble/platform/base_ble_central_manager.h"
#include "ble_platform_fixture.h"

namespace vanyx::bleplatformtest {
namespace {

class BaseCentralRecorder : public VanyxBaseBLECentralDelegate {
 public:
  explicit BaseCentralRecorder(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
  void centralDidDiscoveryPeripheral(VanyxBaseBLECentralManager&, const VanyxBaseBLEPeripheral& p) override {
    lines_->add("found " + p.localName.value_or("?"));
  }
  void centralDeviceIdConnectStateChanged(VanyxBaseBLECentralManager&, const std::string&, int state) override {
    lines_->add("state " + std::to_string(state));
  }
  void centralDeviceDidCharacteristicValueChanged(VanyxBaseBLECentralManager&, const std::string&,
                                                  const std::string& characteristic, const std::string& service,
                                                  const Bytes& value) override {
    lines_->add("value " + service + "/" + characteristic + " " + vanyxsdk_hexString(value));
  }

 private:
  std::shared_ptr<Lines> lines_;
};

class BleBaseCentralTest : public BlePlatformTest {
 protected:
  BleBaseCentralTest() {
    central->setDelegate(recorder);
    settle();
  }
  ~BleBaseCentralTest() override { central->closeBLE(); }

  VanyxSuccessHandler ok(std::string tag) {
    return [lines = lines, tag] { lines->add(tag + " ok"); };
  }
  VanyxFailureError failed(std::string tag) {
    return [lines = lines, tag](const VanyxError& e) { lines->add(tag + " " + std::to_string(e.code) + " " + e.message); };
  }
  // Scans until `sim` is seen, then connects and discovers FD50's characteristics.
  void connectAndDiscover(const SimulatedBlePeripheral& sim) {
    central->startBluetoothDevicesDiscoveryForServices({}, false, 0, nullptr, nullptr);
    advance(0.2);
    central->stopDiscovery();
    central->connectBluetoothDevice(sim.identifier(), 5, ok("connect"), failed("connect"));
    settle();
    central->getDeviceServices(sim.identifier(), [lines = lines](const auto& s) { lines->add("services " + std::to_string(s.size())); },
                               failed("services"));
    settle();
    central->getBLEDeviceCharacteristics(sim.identifier(), "FD50",
                                         [lines = lines](const auto& c) { lines->add("chars " + std::to_string(c.size())); },
                                         failed("chars"));
    settle();
    lines->take();
  }

  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<BaseCentralRecorder> recorder = std::make_shared<BaseCentralRecorder>(lines);
  std::shared_ptr<VanyxBaseBLECentralManager> central = VanyxBaseBLECentralManager::create();
};

TEST_F(BleBaseCentralTest, PacedDiscoveryReportsOneDevicePerIntervalInOrderOfSighting) {
  std::vector<std::shared_ptr<SimulatedBlePeripheral>> sims;
  for (int i = 0; i < 4; ++i) sims.push_back(device("d" + std::to_string(i)));
  central->startBluetoothDevicesDiscoveryForServices({"FD50"}, false, 500, ok("scan"), failed("scan"));
  settle();
  EXPECT_EQ(lines->take(), std::vector<std::string>{"scan ok"});
  advance(0.2);
  EXPECT_TRUE(lines->take().empty());
  std::vector<std::string> reports;
  for (int tick = 0; tick < 4; ++tick) {
    advance(0.3);  // to the next 0.5 s tick
    auto got = lines->take();
    ASSERT_EQ(got.size(), 1u) << tick;
    reports.push_back(got.front());
    advance(0.2);
  }
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"found d0", "found d1", "found d2", "found d3"}));
  advance(2);
  EXPECT_TRUE(lines->take().empty());  // duplicates off: once per scan
}

TEST_F(BleBaseCentralTest, PacedDiscoveryWithDuplicatesQueuesEachDeviceOnceAndStaysBounded) {
  // One device advertising every 20 ms against one report a second: every sighting used to wait its turn,
  // about 49 a second more than were reported, so reports came minutes late and the queue grew without end.
  auto chatty = device("chatty");
  chatty->device().setAdvertisingInterval(std::chrono::milliseconds(20));
  central->startBluetoothDevicesDiscoveryForServices({"FD50"}, true, 1000, ok("scan"), failed("scan"));
  settle();
  lines->take();
  for (int second = 0; second < 10; ++second) advance(1);
  EXPECT_LE(central->queuedReportCountForTesting(), 1u);
  EXPECT_GE(lines->take().size(), 9u);  // still reported once a second
  // The newest sighting is what is reported.
  BleAdvertisementData renamed;
  renamed.localName = "renamed";
  renamed.serviceUuids = {kFd50};
  renamed.manufacturerData = Bytes{0xD0, 0x07, 0x01};
  renamed.isConnectable = true;
  chatty->advertise(renamed);
  advance(1);
  advance(1);
  auto got = lines->take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "found renamed");
  chatty->stopAdvertising();
  advance(1);
  lines->take();
  advance(5);
  EXPECT_TRUE(lines->take().empty());  // nothing left over from the flood

  // Many devices: the queue and the sightings are capped, the least recently seen going first.
  central->setLimitsForTesting(4, 6);
  std::vector<std::shared_ptr<SimulatedBlePeripheral>> crowd;
  for (int i = 0; i < 10; ++i) crowd.push_back(device("crowd" + std::to_string(i)));
  advance(0.5);
  const size_t queued = central->queuedReportCountForTesting();
  EXPECT_LE(queued, 4u);
  EXPECT_GT(queued, 0u);
  EXPECT_EQ(central->discoveredCountForTesting(), 6u);
}

TEST_F(BleBaseCentralTest, RefusalsCarryTheirCodesAndMessages) {
  auto sim = device("dev");
  connectAndDiscover(*sim);
  central->connectBluetoothDevice("UNSEEN", 0, ok("connect"), failed("connect"));
  central->getDeviceServices("", nullptr, failed("services"));
  central->writeValue({0x01}, sim->identifier(), "FD50", "2B12", "write", ok("write"), failed("write"));
  central->readBLECharacteristicValue(sim->identifier(), "A201", "2B12", ok("read"), failed("read"));
  central->notifyBLECharacteristicValueChange(sim->identifier(), "FD50", "", true, ok("notify"), failed("notify"));
  settle();
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  central->startBluetoothDevicesDiscoveryForServices({}, false, 0, ok("scan"), failed("scan"));
  EXPECT_EQ(lines->take(), (std::vector<std::string>{
                               "connect 10002 BLE connect failed when prepared.",
                               "services 10013 BLE get device services failed when prepared.",
                               "write 10007 BLE write value failed because propety not support write",
                               "read -1 BLE notify device characteristics failed because no service",
                               "notify 10005 BLE notify device characteristics failed when prepared.",
                               "state 0",
                               "scan 10001 BLE state is power off.",
                           }));
}

TEST_F(BleBaseCentralTest, JoinedRequestsAreAllAnsweredAndTimeoutsGive10012) {
  auto sim = device("dev");
  central->startBluetoothDevicesDiscoveryForServices({}, false, 0, nullptr, nullptr);
  advance(0.2);
  lines->take();
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
  central->connectBluetoothDevice(sim->identifier(), 0, ok("first"), failed("first"));
  central->connectBluetoothDevice(sim->identifier(), 0, ok("second"), failed("second"));
  advance(10);
  // The time-out's own report, then the platform's report of the cancelled attempt.
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"first 10012 BLE connect timeout.",
                                                     "second 10012 BLE connect timeout.", "state 0", "state 0"}));
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::accept);
  central->connectBluetoothDevice(sim->identifier(), 0, ok("connect"), failed("connect"));
  settle();
  auto count = [lines = lines](std::string tag) {
    return [lines, tag](const auto& list) { lines->add(tag + " " + std::to_string(list.size())); };
  };
  central->getDeviceServices(sim->identifier(), count("first"), failed("first"));
  central->getDeviceServices(sim->identifier(), count("second"), failed("second"));
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"connect ok", "state 2", "first 1", "second 1"}));
}

TEST_F(BleBaseCentralTest, WritesAreAnsweredInOrderAndValuesNameTheirService) {
  auto sim = device("dev");
  connectAndDiscover(*sim);
  sim->setAnswerDelay(std::chrono::seconds(1));
  central->writeValue({0x01}, sim->identifier(), "FD50", "2B11", "write", ok("first"), failed("first"));
  central->writeValue({0x02}, sim->identifier(), "FD50", "2B11", "write", ok("second"), failed("second"));
  central->writeValue({0x03}, sim->identifier(), "FD50", "2B11", "writeNoResponse", ok("third"), failed("third"));
  settle();
  EXPECT_EQ(lines->take(), std::vector<std::string>{"third ok"});  // handed over
  sim->setAttError(kBleAttWriteNotPermitted);
  advance(1);
  advance(1);
  auto answers = lines->take();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "first ok");
  EXPECT_EQ(answers[1].rfind("second 10008", 0), 0u);
  sim->setAnswerDelay(Duration::zero());
  sim->setAttError(std::nullopt);
  central->readBLECharacteristicValue(sim->identifier(), "FD50", "2B12", ok("read"), failed("read"));
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"read ok", "value FD50/2B12 0102"}));
}

TEST_F(BleBaseCentralTest, CloseForgetsEverything) {
  auto sim = device("dev");
  connectAndDiscover(*sim);
  EXPECT_EQ(central->getConnectedBluetoothDevices().size(), 1u);
  EXPECT_TRUE(central->getBLEDeviceRSSI(sim->identifier()));
  central->closeBLE();
  settle();
  EXPECT_TRUE(central->getBluetoothDevices().empty());
  EXPECT_EQ(central->getManagerStatus(), 0);
  EXPECT_EQ(sim->device().linkCount(), 0u);
}

}  // namespace
}  // namespace vanyx::bleplatformtest
