// Conformance of the central side: scanning, connecting, GATT requests, flow control, power changes,
// services changes, restoration and retrieval, against simulated peripherals on the virtual air.
#include <chrono>

#include "platform/bluetooth/ble_conformance_fixture.h"

namespace vanyx::bletest {
namespace {

using namespace std::chrono_literals;

TEST_P(BleConformanceTest, ScanFiltersByServiceAndReportsOnceUnlessDuplicatesAreAllowed) {
  auto a = device("A", {kServiceFd50});
  auto b = device("B", {kServiceA201});
  auto c = device("C", {});
  a->device().setRssi(-42);

  central->scanForPeripherals({kServiceFd50});
  EXPECT_TRUE(central->isScanning());
  for (auto* sim : {a.get(), b.get(), c.get()}) sim->device().startAdvertising();
  settle();
  clock.advance(1s);  // ten more advertising events of each device
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -42"});

  // A changed advertisement is news even without duplicates.
  BleAdvertisementData changed;
  changed.localName = "A";
  changed.serviceUuids = {kServiceFd50};
  changed.manufacturerData = Bytes{0xD0, 0x07, 0x02};
  a->device().setAdvertisement(changed);
  clock.advance(100ms);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -42"});

  central->scanForPeripherals({}, {.allowDuplicates = true});
  settle();  // a radio behind IPC starts the scan once its stack took the request
  clock.advance(1s);
  settle();
  EXPECT_EQ(recorder->count("discover A -42"), 10u);
  EXPECT_EQ(recorder->count("discover B -60"), 10u);
  EXPECT_EQ(recorder->count("discover C -60"), 10u);
  recorder->take();

  central->stopScan();
  EXPECT_FALSE(central->isScanning());
  clock.advance(1s);
  settle();
  EXPECT_TRUE(recorder->take().empty());
}

TEST_P(BleConformanceTest, ConnectAndCancelAreAnsweredInEveryState) {
  auto sim = device("A");
  auto peripheral = handleOf(*sim);
  EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);

  // Cancelling what is not connected has nothing to end.
  central->cancelPeripheralConnection(peripheral);
  settle();
  EXPECT_TRUE(recorder->take().empty());

  // A device that never answers leaves the connect pending until it is cancelled.
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
  central->connect(peripheral);
  EXPECT_EQ(peripheral->state(), BlePeripheralState::connecting);
  clock.advance(60s);
  settle();
  EXPECT_TRUE(recorder->take().empty());
  central->cancelPeripheralConnection(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"disconnect ok"});
  EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);

  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::refuse);
  central->connect(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"fail E10"});

  // Accepted after the device's latency; a second request while connecting is the same connect.
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::accept);
  sim->device().setConnectLatency(2s);
  central->connect(peripheral);
  central->connect(peripheral);
  settle();  // the device has taken the request: its latency runs from here
  clock.advance(1999ms);
  settle();
  EXPECT_TRUE(recorder->take().empty());
  clock.advance(1ms);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"connect"});
  EXPECT_EQ(peripheral->state(), BlePeripheralState::connected);
  EXPECT_EQ(sim->device().linkCount(), 1u);

  // Connecting what is connected answers at once.
  central->connect(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"connect"});

  central->cancelPeripheralConnection(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"disconnect ok"});
  EXPECT_EQ(sim->device().linkCount(), 0u);

  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  recorder->take();
  central->connect(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"fail E10"});
}

TEST_P(BleConformanceTest, DiscoveryFindsServicesAndCharacteristicsWithOrWithoutFilter) {
  auto sim = device("A");
  auto peripheral = connected(*sim);

  peripheral->discoverServices(std::vector<BleUuid>{kServiceA201});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"services ok 1"});
  auto a201 = peripheral->services().front();
  EXPECT_EQ(a201->uuid(), kServiceA201);

  // A later discovery adds what it finds and keeps the objects already handed out.
  peripheral->discoverServices();
  settle();
  EXPECT_EQ(recorder->take(), Lines{"services ok 2"});
  auto services = peripheral->services();
  EXPECT_EQ(services[0]->uuid(), kServiceFd50);
  EXPECT_EQ(services[1], a201);

  peripheral->discoverCharacteristics(services[0], std::vector<BleUuid>{kWriteChar});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"characteristics ok 1"});
  peripheral->discoverCharacteristics(services[0]);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"characteristics ok 4"});
  auto write = services[0]->characteristic(kWriteChar);
  ASSERT_TRUE(write);
  EXPECT_EQ(write->properties(), kBlePropertyWrite | kBlePropertyWriteWithoutResponse);
  EXPECT_EQ(write->service(), services[0]);
  EXPECT_EQ(services[0]->peripheral(), peripheral);
}

TEST_P(BleConformanceTest, RequestsOnADisconnectedPeripheralFailOnce) {
  auto sim = device("A");
  auto peripheral = connected(*sim);
  auto read = characteristic(peripheral, kServiceFd50, kReadChar);
  auto service = read->service();
  central->cancelPeripheralConnection(peripheral);
  settle();
  recorder->take();

  peripheral->discoverServices();
  peripheral->discoverCharacteristics(service);
  peripheral->readValue(read);
  peripheral->writeValue({0x01}, read, BleWriteType::withResponse);
  peripheral->setNotifyValue(true, read);
  peripheral->readRSSI();
  peripheral->writeValue({0x01}, read, BleWriteType::withoutResponse);  // no answer by design
  settle();
  EXPECT_EQ(recorder->take(),
            (Lines{"services E3 0", "characteristics E3 4", "read E3", "write E3", "notify E3 off", "rssi E3"}));
}

TEST_P(BleConformanceTest, ReadsAndWritesAreAnsweredInOrderWithTheDevicesErrorsAndDelays) {
  auto sim = device("A");
  sim->device().setRssi(-55);
  auto peripheral = connected(*sim);
  auto read = characteristic(peripheral, kServiceFd50, kReadChar);
  auto write = peripheral->services().front()->characteristic(kWriteChar);

  sim->setAnswerDelay(300ms);
  peripheral->readValue(read);
  peripheral->writeValue({0xAA, 0xBB}, write, BleWriteType::withResponse);
  peripheral->readRSSI();  // not an ATT request: it does not wait behind them
  settle();
  // BlueZ has no signal-strength read on a connected LE link: it answers what discovery heard, if anything.
  EXPECT_EQ(recorder->take(), Lines{onBluez() ? "rssi E13" : "rssi -55"});
  clock.advance(300ms);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"read 0102"});
  EXPECT_EQ(read->value(), (Bytes{0x01, 0x02}));
  clock.advance(300ms);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"write ok"});
  EXPECT_EQ(sim->writes(kWriteChar), std::vector<Bytes>{(Bytes{0xAA, 0xBB})});

  sim->setAnswerDelay(Duration::zero());
  sim->setAttError(kBleAttInsufficientAuthentication);
  peripheral->readValue(read);
  peripheral->writeValue({0x01}, write, BleWriteType::withResponse);
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"read ATT5", "write ATT5"}));

  // What the characteristic's properties do not allow is refused without the device.
  sim->setAttError(std::nullopt);
  peripheral->writeValue({0x01}, read, BleWriteType::withResponse);
  peripheral->readValue(write);
  peripheral->writeValue(Bytes(513, 0x00), write, BleWriteType::withResponse);
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"write ATT3", "read ATT2", "write ATT13"}));
}

TEST_P(BleConformanceTest, AnUnansweredRequestHoldsTheQueueUntilTheLinkDropsAndThenEveryRequestFails) {
  auto sim = device("A");
  auto peripheral = connected(*sim);
  auto read = characteristic(peripheral, kServiceFd50, kReadChar);
  sim->setNeverAnswer(true);
  peripheral->readValue(read);
  peripheral->readValue(read);
  clock.advance(120s);
  settle();
  EXPECT_TRUE(recorder->take().empty());

  sim->dropConnection(kBleErrorConnectionTimeout);
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"read E6", "read E6", "disconnect E6"}));
  EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
  EXPECT_TRUE(peripheral->services().empty());
}

TEST_P(BleConformanceTest, WritesWithoutResponseFollowTheLinksCredits) {
  if (onBluez()) {
    GTEST_SKIP() << "BlueZ takes writes without response through D-Bus and holds them while the link is full: "
                    "none is dropped, and the radio only caps those on their way";
  }
  auto sim =
      device("A", {kServiceFd50},
             {.maximumMtu = 247, .writeWithoutResponseCredits = 2, .creditReturnDelay = std::chrono::milliseconds(50)});
  auto peripheral = connected(*sim);
  auto write = characteristic(peripheral, kServiceFd50, kWriteChar);

  EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
  peripheral->writeValue({0x01}, write, BleWriteType::withoutResponse);
  peripheral->writeValue({0x02}, write, BleWriteType::withoutResponse);
  EXPECT_FALSE(peripheral->canSendWriteWithoutResponse());
  peripheral->writeValue({0x03}, write, BleWriteType::withoutResponse);  // no credit: dropped
  settle();
  EXPECT_TRUE(recorder->take().empty());
  clock.advance(50ms);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"ready"});  // once, when the first credit came back
  EXPECT_TRUE(peripheral->canSendWriteWithoutResponse());
  EXPECT_EQ(sim->writes(kWriteChar), (std::vector<Bytes>{{0x01}, {0x02}}));

  auto traffic = air->traffic();
  EXPECT_EQ(std::count_if(traffic.begin(), traffic.end(),
                          [](const AirEvent& e) { return e.kind == AirEvent::Kind::writeDropped; }),
            1);
}

TEST_P(BleConformanceTest, MaximumWriteLengthFollowsTheNegotiatedMtu) {
  struct Case {
    size_t phoneMtu;
    size_t deviceMtu;
    size_t withoutResponse;
  };
  for (const Case& c : {Case{185, 247, 182}, Case{185, 23, 20}, Case{517, 247, 244}, Case{185, 100, 97}}) {
    SCOPED_TRACE(testing::Message() << c.phoneMtu << "/" << c.deviceMtu);
    air->setPhoneMaximumMtu(c.phoneMtu);
    auto sim = device("A", {kServiceFd50}, {.maximumMtu = c.deviceMtu});
    auto peripheral = handleOf(*sim);
    EXPECT_EQ(peripheral->maximumWriteValueLength(BleWriteType::withoutResponse), 20u);
    central->connect(peripheral);
    settle();
    recorder->take();
    EXPECT_EQ(peripheral->maximumWriteValueLength(BleWriteType::withoutResponse), c.withoutResponse);
    EXPECT_EQ(peripheral->maximumWriteValueLength(BleWriteType::withResponse), 512u);
    EXPECT_EQ(sim->device().linkMtu(sim->lastLink()), c.withoutResponse + 3);

    // A write without response longer than the link takes never reaches the device.
    auto write = characteristic(peripheral, kServiceFd50, kWriteChar);
    peripheral->writeValue(Bytes(c.withoutResponse + 1, 0x11), write, BleWriteType::withoutResponse);
    peripheral->writeValue(Bytes(c.withoutResponse, 0x22), write, BleWriteType::withoutResponse);
    settle();
    EXPECT_EQ(sim->writes(kWriteChar), std::vector<Bytes>{Bytes(c.withoutResponse, 0x22)});
    central->cancelPeripheralConnection(peripheral);
    settle();
    recorder->take();
  }
}

TEST_P(BleConformanceTest, NotificationsAndIndicationsReachOnlySubscribersApartFromReadAnswers) {
  auto sim = device("A");
  auto peripheral = connected(*sim);
  auto notify = characteristic(peripheral, kServiceFd50, kNotifyChar);
  auto indicate = peripheral->services().front()->characteristic(kIndicateChar);
  auto read = peripheral->services().front()->characteristic(kReadChar);

  EXPECT_EQ(sim->notify(kServiceFd50, kNotifyChar, {0x01}), 0u);  // nobody subscribed yet
  peripheral->setNotifyValue(true, notify);
  peripheral->setNotifyValue(true, indicate);
  peripheral->setNotifyValue(true, read);  // neither notify nor indicate
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"notify ok on", "notify ok on", "notify ATT6 off"}));
  EXPECT_TRUE(sim->isSubscribed(kNotifyChar));

  EXPECT_EQ(sim->notify(kServiceFd50, kNotifyChar, {0x10, 0x11}), 1u);
  EXPECT_EQ(sim->indicate(kServiceFd50, kIndicateChar, {0x20}), 1u);
  sim->setValue(kIndicateChar, {0x21});
  peripheral->readValue(indicate);
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"value 1011", "value 20", "read 21"}));

  // A value longer than the link's MTU allows is not sent.
  EXPECT_EQ(sim->notify(kServiceFd50, kNotifyChar, Bytes(21, 0x00)), 0u);

  peripheral->setNotifyValue(false, notify);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"notify ok off"});
  EXPECT_FALSE(sim->isSubscribed(kNotifyChar));
  EXPECT_EQ(sim->notify(kServiceFd50, kNotifyChar, {0x01}), 0u);
}

TEST_P(BleConformanceTest, EitherSideEndsTheLink) {
  struct Case {
    const char* name;
    std::function<void(SimulatedBlePeripheral&, BleCentralManager&, const std::shared_ptr<BlePeripheral>&)> end;
    const char* seen;
  };
  Case cases[] = {
      {"phone cancels", [](auto&, auto& c, const auto& p) { c.cancelPeripheralConnection(p); }, "disconnect ok"},
      {"device leaves", [](auto& s, auto&, const auto&) { s.dropConnection(); }, "disconnect E7"},
      {"supervision time-out", [](auto& s, auto&, const auto&) { s.dropConnection(kBleErrorConnectionTimeout); },
       "disconnect E6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = device("A");
    auto peripheral = connected(*sim);
    auto notify = characteristic(peripheral, kServiceFd50, kNotifyChar);
    peripheral->setNotifyValue(true, notify);
    settle();
    recorder->take();
    c.end(*sim, *central, peripheral);
    settle();
    EXPECT_EQ(recorder->take(), Lines{c.seen});
    EXPECT_EQ(sim->device().linkCount(), 0u);
    EXPECT_FALSE(notify->isNotifying());
    EXPECT_EQ(sim->notify(kServiceFd50, kNotifyChar, {0x01}), 0u);
  }
}

TEST_P(BleConformanceTest, PowerOffAndUnauthorizedEndScansLinksAndPendingRequests) {
  // BlueZ has no unauthorized state: a host that may not use the adapter has its calls refused.
  std::vector<BleManagerState> states = {BleManagerState::poweredOff};
  if (!onBluez()) states.push_back(BleManagerState::unauthorized);
  for (auto state : states) {
    SCOPED_TRACE(int(state));
    auto sim = device("A");
    auto peripheral = connected(*sim);
    auto read = characteristic(peripheral, kServiceFd50, kReadChar);
    sim->setNeverAnswer(true);
    peripheral->readValue(read);
    central->scanForPeripherals({});
    sim->device().startAdvertising();
    settle();
    recorder->take();

    air->setPhoneState(state);
    settle();
    std::string stateLine = "state " + std::to_string(int(state));
    EXPECT_EQ(recorder->take(), (Lines{stateLine, "read E7", "disconnect E7"}));
    EXPECT_EQ(central->state(), state);
    EXPECT_FALSE(central->isScanning());
    EXPECT_EQ(sim->device().linkCount(), 0u);
    clock.advance(1s);
    settle();
    EXPECT_TRUE(recorder->take().empty());

    // Back on, nothing resumes by itself.
    air->setPhoneState(BleManagerState::poweredOn);
    clock.advance(1s);
    settle();
    EXPECT_EQ(recorder->take(), Lines{"state 5"});
    EXPECT_FALSE(central->isScanning());
  }
}

TEST_P(BleConformanceTest, ServicesChangedInvalidatesTheServicesThatWent) {
  auto sim = device("A");
  auto peripheral = connected(*sim);
  auto notify = characteristic(peripheral, kServiceFd50, kNotifyChar);
  peripheral->setNotifyValue(true, notify);
  settle();
  recorder->take();
  auto a201 = peripheral->services().at(1);

  // FD50 stays as it was; A201 goes and 180A comes.
  sim->removeService(kServiceA201)
      .addService(BleUuid::from16(0x180A))
      .addCharacteristic(BleUuid::from16(0x180A), BleUuid::from16(0x2A29), kBlePropertyRead, Bytes{'V'});
  sim->publish();
  settle();
  EXPECT_EQ(recorder->take(), Lines{"modify A201"});
  ASSERT_EQ(peripheral->services().size(), 1u);
  EXPECT_EQ(peripheral->services().front()->uuid(), kServiceFd50);
  EXPECT_EQ(sim->notify(kServiceFd50, kNotifyChar, {0x05}), 1u);  // untouched service keeps its subscription
  settle();  // over IPC the value travels further than the local answers below

  // Requests on the gone service fail; a new discovery finds the new one.
  peripheral->discoverCharacteristics(a201);
  peripheral->discoverServices();
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"value 05", "characteristics ATT1 0", "services ok 2"}));
  EXPECT_EQ(peripheral->services().at(1)->uuid(), BleUuid::from16(0x180A));
}

TEST_P(BleConformanceTest, RestorationHandsHeldPeripheralsToTheManagerOfThatIdentifier) {
  if (onBluez()) GTEST_SKIP() << "BlueZ keeps no connections for a later process to take over";
  auto sim = device("A");
  auto other = device("B");
  air->holdForRestoration("myCentralManagerIdentifier", sim->device());
  air->holdForRestoration("myCentralManagerIdentifier", other->device());
  other.reset();  // gone from the air meanwhile: handed back, but not connected

  auto plain = std::make_shared<Recorder>();
  auto unrelated = radio->makeCentralManager(plain, mainQueue(), {.restoreIdentifier = "another"});
  auto restoredRecorder = std::make_shared<Recorder>();
  auto restored =
      radio->makeCentralManager(restoredRecorder, mainQueue(), {.restoreIdentifier = "myCentralManagerIdentifier"});
  settle();
  EXPECT_EQ(plain->take(), Lines{"state 5"});
  EXPECT_EQ(restoredRecorder->take(), (Lines{"restore 2", "state 5"}));
  auto peripheral = restoredRecorder->lastDiscovered();
  ASSERT_TRUE(peripheral);
  EXPECT_EQ(peripheral->identifier(), sim->identifier());
  EXPECT_EQ(peripheral->state(), BlePeripheralState::connected);
  EXPECT_EQ(sim->device().linkCount(), 1u);

  // Held peripherals are handed over once.
  auto again = std::make_shared<Recorder>();
  auto second = radio->makeCentralManager(again, mainQueue(), {.restoreIdentifier = "myCentralManagerIdentifier"});
  settle();
  EXPECT_EQ(again->take(), Lines{"state 5"});
}

TEST_P(BleConformanceTest, RetrievalFindsSystemConnectedPeripheralsByServiceAndKnownOnesByIdentifier) {
  if (onBluez()) GTEST_SKIP() << "the BlueZ stand-in does not play other clients' connections yet";
  auto held = device("A");
  auto idle = device("B");
  held->device().setHeldBySystem(true);

  auto found = central->retrieveConnectedPeripherals({kServiceFd50});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front()->identifier(), held->identifier());
  EXPECT_EQ(found.front()->state(), BlePeripheralState::disconnected);  // held by the system, not by us
  EXPECT_TRUE(central->retrieveConnectedPeripherals({BleUuid::from16(0x1234)}).empty());

  // One handle per peripheral and manager.
  auto byId =
      central->retrievePeripherals({idle->identifier(), "00000000-0000-0000-0000-000000000000", held->identifier()});
  ASSERT_EQ(byId.size(), 2u);
  EXPECT_EQ(byId[1], found.front());

  // A peripheral this app connected is connected to the system too.
  connected(*idle);
  EXPECT_EQ(central->retrieveConnectedPeripherals({kServiceA201}).size(), 2u);
}

TEST_P(BleConformanceTest, IdentifiersAreUpperCaseUuidsAndNamesComeFromTheAdvertisement) {
  auto sim = device("Lamp");
  auto peripheral = handleOf(*sim);
  auto parsed = BleUuid::fromString(peripheral->identifier());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->byteWidth(), 16u);
  EXPECT_EQ(parsed->uuidString(), peripheral->identifier());
  EXPECT_EQ(peripheral->name(), "Lamp");
}

INSTANTIATE_TEST_SUITE_P(VirtualRadio, BleConformanceTest, ::testing::Values(testbed::RadioKind::virtualRadio), radioName);
INSTANTIATE_TEST_SUITE_P(BlueZ, BleConformanceTest, ::testing::Values(testbed::RadioKind::bluez), radioName);

}  // namespace
}  // namespace vanyx::bletest
