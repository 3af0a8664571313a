// Conformance of the phone's peripheral role: advertising as an AirObserver and simulated scanners see it,
// and the GATT server used by a simulated central.
#include <chrono>

#include "platform/bluetooth/ble_conformance_fixture.h"

namespace vanyx::bletest {
namespace {

using namespace std::chrono_literals;

// Shared by publish() and the tests. The tests that publish a real service use this UUID, so the
// expected "added ..." lines are built from its uuidString() and need no literal text.
const BleUuid kServerService = BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E").value();
const BleUuid kFixedChar = BleUuid::from16(0x2A29);    // read, fixed value
const BleUuid kDynamicChar = BleUuid::from16(0x2C01);  // read and write, answered by the owner
const BleUuid kPushChar = BleUuid::from16(0x2C02);     // notify

// Adds the phone's peripheral role to the base fixture. The server reports into the same Recorder
// as the central manager, so one ordered list holds the lines of both, and a test that compares
// the whole list also shows that no other line came.
class BlePeripheralManagerTest : public BleConformanceTest {
 protected:
  // The base runs first because it builds the central manager and empties the recorder. The only
  // line left to check here is the server's own first state report, and each test then starts with
  // an empty recorder.
  void SetUp() override {
    BleConformanceTest::SetUp();
    server = radio->makePeripheralManager(recorder, mainQueue());
    settle();
    EXPECT_EQ(recorder->take(), Lines{"server state 5"});
  }

  // Publishes one primary service with the three characteristics above and waits for its answer.
  // The recorder must be empty on entry, because the check compares everything recorded so far
  // with the single "added" line.
  void publish() {
    BleMutableService service{kServerService, true, {}};
    // A value given here makes the characteristic fixed: the platform answers its reads and the
    // recorder sees no request. The entries with std::nullopt leave the answer to the owner.
    service.characteristics.push_back({kFixedChar, kBlePropertyRead, kBlePermissionReadable, Bytes{'V', 'X'}, {}});
    service.characteristics.push_back({kDynamicChar,
                                       kBlePropertyRead | kBlePropertyWrite,
                                       kBlePermissionReadable | kBlePermissionWriteable,
                                       std::nullopt,
                                       {}});
    service.characteristics.push_back(
        {kPushChar, kBlePropertyNotify, kBlePermissionReadable, std::nullopt, {{BleUuid::from16(0x2901), Bytes{'p'}}}});
    server->addService(service);
    settle();
    EXPECT_EQ(recorder->take(), Lines{"added " + kServerService.uuidString() + " ok"});
  }

  std::shared_ptr<BlePeripheralManager> server;
};

TEST_P(BlePeripheralManagerTest, AdvertsAreSeenWithTheirTiming) {
  testbed::AirObserver observer(*air);
  testbed::SimulatedBleCentral scanner(*air);
  scanner.startScan();
  BleAdvertisingPayload payload{"vx", {BleUuid::from16(0xFD50), BleUuid::from16(0x0102)}, std::nullopt};

  // Settling does not move the manual clock, so the observed start can be compared with this
  // instant exactly, without a tolerance.
  auto start = Clock::monotonicNow();
  server->startAdvertising(payload);
  EXPECT_TRUE(server->isAdvertising());
  settle();
  EXPECT_EQ(recorder->take(), Lines{"advertising ok"});
  // A second start while on air is answered with E9 and leaves the running advert alone: the
  // observer still finds a single span at the end.
  server->startAdvertising(payload);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"advertising E9"});

  clock.advance(3s);
  settle();
  server->stopAdvertising();
  settle();  // a radio behind IPC stops once its stack took the request
  // A further second off air shows that the advert really ended. The span stays at 3 s and the
  // scanner at 1 + 30 = 31 events; an advert still running would have brought about ten more.
  clock.advance(1s);
  settle();

  auto spans = observer.spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, start);
  EXPECT_EQ(spans[0].length(), 3s);
  EXPECT_EQ(spans[0].advertisement.localName, "vx");
  EXPECT_EQ(spans[0].advertisement.serviceUuids, payload.serviceUuids);
  EXPECT_TRUE(observer.onAir().empty());
  // One advertising event at the start and one per 100 ms while on air.
  EXPECT_EQ(scanner.advertsSeen().size(), 31u);
}

TEST_P(BlePeripheralManagerTest, AnAdvertReplacedAtOnceLeavesOnlyTheNewOneOnAir) {
  // A sender that changes its advert each time stops and starts again at once, before the stack has taken
  // the first start: each start is answered once, in order, the second advert is the one on air, and a stop
  // ends it.
  testbed::AirObserver observer(*air);
  const BleAdvertisingPayload first{"vx-first", {BleUuid::from16(0xFD50)}, std::nullopt};
  const BleAdvertisingPayload second{"vx-second", {BleUuid::from16(0xFD51)}, std::nullopt};
  // Repeating the sequence shows that a finished round leaves nothing behind that would change the
  // answers of the next one.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    server->startAdvertising(first);
    server->stopAdvertising();
    server->startAdvertising(second);
    settle();
    EXPECT_TRUE(server->isAdvertising());
    // Two starts give two answers, although the first was withdrawn before anything settled. The
    // stop between them adds no line of its own.
    EXPECT_EQ(recorder->take(), (Lines{"advertising ok", "advertising ok"}));
    auto onAir = observer.onAir();
    ASSERT_EQ(onAir.size(), 1u);
    EXPECT_EQ(onAir[0].localName, "vx-second");
    clock.advance(1s);
    settle();
    server->stopAdvertising();
    settle();
    EXPECT_TRUE(observer.onAir().empty());
    // Stopping is silent, and no late answer from either start turns up after the clock has moved.
    EXPECT_TRUE(recorder->take().empty());
  }
}

TEST_P(BlePeripheralManagerTest, IBeaconDataHasTheStandardLayout) {
  testbed::AirObserver observer(*air);
  BleBeaconPayload beacon;
  beacon.proximityUuid = *BleBeaconPayload::parseProximityUuid("FDA50693-A4E2-4FB1-AFCF-C6EB07647825");
  // The two bytes of each number differ, so a swapped byte order would show, as 0x1234 would read
  // back as 0x3412. The negative power likewise checks the sign: -59 read as an unsigned byte
  // would be 197.
  beacon.major = 0x1234;
  beacon.minor = 0xABCD;
  beacon.measuredPower = -59;
  server->startAdvertising({std::string("ignored"), {BleUuid::from16(0xFD50)}, beacon});
  settle();

  auto onAir = observer.onAir();
  ASSERT_EQ(onAir.size(), 1u);
  EXPECT_FALSE(onAir[0].localName);  // a beacon is the whole advertisement
  EXPECT_TRUE(onAir[0].serviceUuids.empty());
  auto seen = testbed::AirObserver::readIBeacon(onAir[0]);
  ASSERT_TRUE(seen);
  EXPECT_EQ(vanyxsdk_hexString(Bytes(seen->proximityUuid.begin(), seen->proximityUuid.end())),
            "fda50693a4e24fb1afcfc6eb07647825");
  EXPECT_EQ(seen->major, 0x1234);
  EXPECT_EQ(seen->minor, 0xABCD);
  EXPECT_EQ(seen->measuredPower, -59);
}

TEST_P(BlePeripheralManagerTest, PowerOffStopsAdvertisingAndRefusesNewAdverts) {
  testbed::AirObserver observer(*air);
  server->startAdvertising({std::string("vx"), {}, std::nullopt});
  settle();
  recorder->take();
  clock.advance(2s);
  // The state is changed on the air, not on the server, so both managers hear of it. That is why
  // the final list holds "state 4" as well as "server state 4".
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  EXPECT_FALSE(server->isAdvertising());
  ASSERT_EQ(observer.spans().size(), 1u);
  EXPECT_EQ(observer.spans()[0].length(), 2s);

  // Requests made while powered off are still answered, each with E0, so an owner waiting for the
  // result is not left hanging.
  server->startAdvertising({std::string("vx"), {}, std::nullopt});
  server->addService({kServerService, true, {}});
  settle();
  EXPECT_EQ(recorder->take(),
            (Lines{"state 4", "server state 4", "advertising E0", "added " + kServerService.uuidString() + " E0"}));
}

TEST_P(BlePeripheralManagerTest, ASimulatedCentralReadsWritesAndSubscribes) {
  publish();
  testbed::SimulatedBleCentral peer(*air);
  // The 100 is the ATT MTU of the link. A notification spends 3 bytes on its opcode and handle,
  // which leaves the 97 expected below as maximumUpdateValueLength and in the "subscribed" line.
  ASSERT_TRUE(peer.connect(100));
  auto services = peer.discover();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].characteristics.size(), 3u);

  // A fixed value is served by the platform; the others are the owner's to answer.
  size_t fixed = peer.read(kServerService, kFixedChar);
  // Reads and writes return an index into answers(), which is filled in once the request has been
  // answered. The calls can therefore be issued together and matched afterwards.
  size_t dynamic = peer.read(kServerService, kDynamicChar);
  size_t written = peer.write(kServerService, kDynamicChar, {0x0A, 0x0B});
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"read request 2C01", "write request 2C01 0a0b"}));
  auto requests = recorder->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].central.identifier, bench.identifierOf(peer.identifier()));
  EXPECT_EQ(requests[0].central.maximumUpdateValueLength, 97u);
  EXPECT_TRUE(server->respond(requests[0].id, kBleAttSuccess, {0x42}));
  EXPECT_TRUE(server->respond(requests[1].id, kBleAttWriteNotPermitted));
  EXPECT_FALSE(server->respond(requests[1].id, kBleAttSuccess));  // each request is answered once
  settle();
  auto answers = peer.answers();
  EXPECT_EQ(answers[fixed].attResult, kBleAttSuccess);
  EXPECT_EQ(answers[fixed].value, (Bytes{'V', 'X'}));
  EXPECT_EQ(answers[dynamic].value, Bytes{0x42});
  EXPECT_EQ(answers[written].attResult, kBleAttWriteNotPermitted);

  // Properties the characteristic lacks are refused by the platform.
  size_t refused = peer.write(kServerService, kFixedChar, {0x01});
  EXPECT_EQ(peer.subscribe(kServerService, kFixedChar), kBleAttRequestNotSupported);
  settle();
  EXPECT_EQ(peer.answers()[refused].attResult, kBleAttWriteNotPermitted);

  EXPECT_EQ(peer.subscribe(kServerService, kPushChar), kBleAttSuccess);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"subscribed 2C02 97"});
  EXPECT_TRUE(server->updateValue({0x01, 0x02}, kServerService, kPushChar));
  // True means the update was accepted, not that someone received it. This one names a central
  // that is not subscribed, so the peer ends up with only the first value. An unknown
  // characteristic gives false.
  EXPECT_TRUE(server->updateValue({0x03}, kServerService, kPushChar, std::vector<std::string>{"someone else"}));
  EXPECT_FALSE(server->updateValue({0x03}, kServerService, BleUuid::from16(0x9999)));
  settle();
  EXPECT_EQ(peer.received(kPushChar), std::vector<Bytes>{(Bytes{0x01, 0x02})});

  // Dropping the link ends the subscription too, and the owner is told without the peer
  // unsubscribing first.
  peer.disconnect();
  settle();
  EXPECT_EQ(recorder->take(), Lines{"unsubscribed 2C02"});
}

TEST_P(BlePeripheralManagerTest, AWriteWithoutResponseReachesTheOwnerAsNeedingNoAnswer) {
  const BleUuid commandChar = BleUuid::from16(0x2C03);
  BleMutableService service{kServerService, true, {}};
  service.characteristics.push_back({commandChar,
                                     kBlePropertyWrite | kBlePropertyWriteWithoutResponse,
                                     kBlePermissionWriteable,
                                     std::nullopt,
                                     {}});
  server->addService(service);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"added " + kServerService.uuidString() + " ok"});
  testbed::SimulatedBleCentral peer(*air);
  ASSERT_TRUE(peer.connect(100));
  ASSERT_EQ(peer.discover().size(), 1u);

  peer.writeWithoutResponse(kServerService, commandChar, {0x07});
  // Both kinds of write produce the same form of recorder line and arrive in the order sent. Only
  // needsResponse tells them apart, and only this second one is answered.
  size_t request = peer.write(kServerService, commandChar, {0x08});
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"write request 2C03 07", "write request 2C03 08"}));
  auto requests = recorder->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].needsResponse);
  EXPECT_TRUE(requests[1].needsResponse);
  EXPECT_TRUE(server->respond(requests[1].id, kBleAttSuccess));
  settle();
  EXPECT_EQ(peer.answers()[request].attResult, kBleAttSuccess);
}

TEST_P(BlePeripheralManagerTest, AFixedValueOnAWritableOrNotifyingCharacteristicIsRefused) {
  for (uint32_t properties :
       {kBlePropertyWrite, kBlePropertyWriteWithoutResponse, kBlePropertyNotify, kBlePropertyIndicate}) {
    // Deriving the UUID from the property gives each service its own, so a refusal cannot come
    // from a repeated UUID.
    BleMutableService service{BleUuid::from16(0x1800 + properties), true, {}};
    service.characteristics.push_back(
        {kFixedChar, properties | kBlePropertyRead, kBlePermissionReadable, Bytes{1}, {}});
    server->addService(service);
  }
  BleMutableService writeable{BleUuid::from16(0x1900), true, {}};
  // Here the properties allow only reading; the writeable permission alone conflicts with the
  // fixed value.
  writeable.characteristics.push_back({kFixedChar, kBlePropertyRead, kBlePermissionWriteable, Bytes{1}, {}});
  server->addService(writeable);
  settle();
  for (const auto& line : recorder->take()) EXPECT_TRUE(line.ends_with(" E1")) << line;

  // The same UUID twice is refused; removing it lets it be published again.
  publish();
  // The repeat has no characteristics at all, so the UUID alone is enough for the refusal.
  server->addService({kServerService, true, {}});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"added " + kServerService.uuidString() + " E1"});
  // Removal records no line, which publish() relies on when it expects exactly one "added ... ok".
  server->removeService(kServerService);
  publish();
}

// Every test of the suite runs once per radio. The parameter reaches the fixture's RadioBench
// through GetParam(), and radioName puts the radio's name into the test name.
INSTANTIATE_TEST_SUITE_P(VirtualRadio, BlePeripheralManagerTest, ::testing::Values(testbed::RadioKind::virtualRadio), radioName);
INSTANTIATE_TEST_SUITE_P(BlueZ, BlePeripheralManagerTest, ::testing::Values(testbed::RadioKind::bluez), radioName);

}  // namespace
}  // namespace vanyx::bletest
