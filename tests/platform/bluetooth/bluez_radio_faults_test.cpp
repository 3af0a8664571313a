// The BlueZ radio when its stack misbehaves: no bus or no owner of org.bluez, the stack leaving the bus in the
// middle of a transfer and coming back, a device removed during a connect, and each D-Bus error reply BlueZ
// documents, which must reach the caller once as the platform's error with nothing left pending.
#include <chrono>

#include "platform/bluetooth/ble_conformance_fixture.h"
#include "platform/bluetooth/bluez/bluez_radio.h"
#include "testbed/bluez/bluez_stand_in.h"
#include "testbed/dbus/private_bus.h"
#include "testbed/support/main_queue.h"

namespace vanyx::bletest {
namespace {

using namespace std::chrono_literals;

// Waits (in real time: the other end is a process of its own) until `condition` holds.
bool eventually(const std::function<bool()>& condition) {
  // Callbacks are posted to the main queue and run only when it is drained, so each round drains
  // before it looks. 500 rounds of 10 ms give the other process about five seconds before the
  // caller's ASSERT_TRUE fails.
  for (int i = 0; i < 500; ++i) {
    testbed::drainMainQueue();
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(BluezRadioStackTest, NoBusOrNoOwnerOfOrgBluezIsUnsupportedAndTheStackIsFollowedWhenItComes) {
  // No bus at all: unsupported at once, and requests are answered instead of hanging.
  {
    // The address names a socket path that does not exist, so the radio has to cope with a
    // connection that cannot be opened at all.
    auto radio = BluezRadio::create({.busAddress = "unix:path=/nonexistent/vanyx-bus", .adapterPath = {}});
    auto recorder = std::make_shared<Recorder>();
    auto central = radio->makeCentralManager(recorder, mainQueue());
    // In the recorder's lines "state 2" is unsupported, "state 4" poweredOff and "state 5"
    // poweredOn. The count must be exactly 1, so a state reported twice before the first look
    // fails as well.
    ASSERT_TRUE(eventually([&] { return recorder->count("state 2") == 1; }));
    central->scanForPeripherals({});
    EXPECT_FALSE(central->isScanning());
    EXPECT_TRUE(central->retrievePeripherals({"00000000-0000-0000-0000-C00000000001"}).empty());
  }

  // A bus without org.bluez: unsupported until the stack takes the name, then the adapter's state.
  testbed::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto radio = BluezRadio::create({.busAddress = bus.address(), .adapterPath = {}});
  auto recorder = std::make_shared<Recorder>();
  auto central = radio->makeCentralManager(recorder, mainQueue());
  ASSERT_TRUE(eventually([&] { return recorder->count("state 2") == 1; }));
  EXPECT_EQ(central->state(), BleManagerState::unsupported);

  auto air = VirtualAir::create();
  // Held by pointer so that reset() below can end the stack while the bus itself goes on running.
  auto standIn = std::make_unique<testbed::BluezStandIn>(air, bus.address());
  ASSERT_TRUE(eventually([&] { return central->state() == BleManagerState::poweredOn; }));
  standIn.reset();
  // Waits on state() and not on the count, because one "state 2" is already recorded from before
  // the stack came.
  ASSERT_TRUE(eventually([&] { return central->state() == BleManagerState::unsupported; }));
  EXPECT_EQ(recorder->take(), (Lines{"state 2", "state 5", "state 2"}));
}

// Adds nothing to the conformance fixture, but its own suite name lets the tests below be
// instantiated for the BlueZ radio alone. They need that, since they drive bench.standIn().
class BluezFaultsTest : public BleConformanceTest {};

TEST_P(BluezFaultsTest, TheStackLeavingTheBusEndsLinksAndRequestsAndItsReturnIsFollowed) {
  auto sim = device("A");
  auto peripheral = connected(*sim);
  auto read = characteristic(peripheral, kServiceFd50, kReadChar);
  // Without an answer the read stays pending, so the bus is dropped with a link, a request and a
  // scan all open. The take() below clears what led up to this, leaving only the effects of the
  // drop to compare.
  sim->setNeverAnswer(true);
  peripheral->readValue(read);
  central->scanForPeripherals({});
  settle();
  recorder->take();

  bench.standIn()->dropBus();
  settle();
  // The order is part of the check: first the new state, then the pending read's error, then the
  // end of the link. A read that was given up after the disconnect would fail here.
  EXPECT_EQ(recorder->take(), (Lines{"state 2", "read E0", "disconnect E0"}));
  EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
  EXPECT_FALSE(central->isScanning());
  EXPECT_EQ(sim->device().linkCount(), 0u);
  // A read begun without a link gets E3, unlike the E0 of the read that was cut off. It must still
  // be answered, not left waiting for the stack.
  peripheral->readValue(read);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"read E3"});

  // Back on the bus: the tree is read again and the same handle connects and reads.
  bench.standIn()->restoreBus();
  settle();
  // Only the state is reported: neither the link nor the scan comes back until the owner asks for
  // it.
  EXPECT_EQ(recorder->take(), Lines{"state 5"});
  sim->setNeverAnswer(false);
  central->connect(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"connect"});
  // The characteristic is looked up again after the reconnect instead of using the one from the
  // earlier link.
  read = characteristic(peripheral, kServiceFd50, kReadChar);
  ASSERT_TRUE(read);
  peripheral->readValue(read);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"read 0102"});
}

TEST_P(BluezFaultsTest, ADeviceRemovedDuringAConnectFailsItOnce) {
  auto sim = device("A");
  auto peripheral = handleOf(*sim);
  // The device never answers the connect, so it is still pending when the device goes. The empty
  // take() below proves that nothing has ended it early.
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
  central->connect(peripheral);
  settle();
  EXPECT_TRUE(recorder->take().empty());

  sim.reset();  // the device leaves the air: BlueZ removes its object
  settle();
  EXPECT_EQ(recorder->take(), Lines{"fail E12"});
  EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
  // The handle outlives the device. Connecting it again must fail with the same error instead of
  // waiting for an object that is gone.
  central->connect(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"fail E12"});
}

TEST_P(BluezFaultsTest, EachDBusErrorReplyReachesTheCallerOnceAsThePlatformsError) {
  // One D-Bus method, the error name and text it is made to reply with, and the one recorder line
  // expected. ATT codes are decimal in that line: "0x80" becomes ATT128 and "0x81" ATT129.
  struct Case {
    const char* member;
    const char* error;
    const char* message;
    const char* seen;
  };
  // The same error name depends on the request: NotPermitted is ATT2 for a read but ATT3 for a
  // write or a subscription. Failed yields an ATT code only if its text holds one, and E0
  // otherwise.
  const Case cases[] = {
      {"ReadValue", "org.bluez.Error.Failed", "0x80", "read ATT128"},
      {"ReadValue", "org.bluez.Error.Failed", "Operation failed", "read E0"},
      {"ReadValue", "org.bluez.Error.InProgress", "", "read E0"},
      {"ReadValue", "org.bluez.Error.NotPermitted", "", "read ATT2"},
      {"ReadValue", "org.bluez.Error.NotAuthorized", "", "read ATT8"},
      {"ReadValue", "org.bluez.Error.InvalidOffset", "", "read ATT7"},
      {"ReadValue", "org.bluez.Error.NotSupported", "", "read ATT6"},
      {"ReadValue", "org.bluez.Error.NotConnected", "", "read E3"},
      {"ReadValue", "org.freedesktop.DBus.Error.AccessDenied", "", "read E0"},
      {"WriteValue", "org.bluez.Error.NotPermitted", "", "write ATT3"},
      {"WriteValue", "org.bluez.Error.InvalidValueLength", "", "write ATT13"},
      {"WriteValue", "org.bluez.Error.Failed", "0x81", "write ATT129"},
      {"StartNotify", "org.bluez.Error.NotPermitted", "", "notify ATT3 off"},
      {"StartNotify", "org.bluez.Error.InProgress", "", "notify E0 off"},
  };
  auto sim = device("A");
  auto peripheral = connected(*sim);
  auto read = characteristic(peripheral, kServiceFd50, kReadChar);
  auto write = peripheral->services().front()->characteristic(kWriteChar);
  auto notify = peripheral->services().front()->characteristic(kNotifyChar);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.error + " " + c.message);
    bench.standIn()->failNext(c.member, c.error, c.message);
    // Copied into a std::string so that the comparisons below compare text and not pointers.
    std::string member = c.member;
    if (member == "ReadValue") peripheral->readValue(read);
    if (member == "WriteValue") peripheral->writeValue({0x01}, write, BleWriteType::withResponse);
    if (member == "StartNotify") peripheral->setNotifyValue(true, notify);
    settle();
    // The whole list is compared, so a second report of the same error fails just as a missing one
    // does.
    EXPECT_EQ(recorder->take(), Lines{c.seen});
    bench.standIn()->failNext(c.member, "");
  }
  // The link is untouched by refused requests.
  peripheral->readValue(read);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"read 0102"});

  // A refused connect.
  central->cancelPeripheralConnection(peripheral);
  settle();
  recorder->take();
  for (const char* error : {"org.bluez.Error.Failed", "org.bluez.Error.NotReady", "org.bluez.Error.InProgress"}) {
    SCOPED_TRACE(error);
    bench.standIn()->failNext("Connect", error);
    central->connect(peripheral);
    settle();
    auto lines = recorder->take();
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix: any platform error will do, but an ATT error or a
    // success will not.
    EXPECT_EQ(lines.front().rfind("fail E", 0), 0u);
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
  }
  bench.standIn()->failNext("Connect", "");
  central->connect(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"connect"});
}

TEST_P(BluezFaultsTest, ThePowerGoingOffDuringALinkEndsItAndComingBackLetsAScanStart) {
  auto sim = device("A");
  auto peripheral = connected(*sim);
  central->scanForPeripherals({});
  settle();
  recorder->take();
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  // E7 tells a link ended by power-off from one ended by the stack leaving, which gives E0.
  EXPECT_EQ(recorder->take(), (Lines{"state 4", "disconnect E7"}));
  EXPECT_FALSE(central->isScanning());
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"state 5"});

  // What the owner starts again runs.
  central->scanForPeripherals({});
  settle();
  // Advertising starts only after the new scan runs, and the clock is moved by hand to let it be
  // heard.
  sim->device().startAdvertising();
  clock.advance(100ms);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});
}

TEST_P(BluezFaultsTest, TheAdapterIsOnOnlyOncePowerStateSaysSo) {
  // Powered turns true as the adapter starts powering on; PowerState tells when it is on.
  bench.standIn()->setPowerState("off-enabling");
  settle();
  EXPECT_EQ(recorder->take(), Lines{"state 4"});
  EXPECT_EQ(central->state(), BleManagerState::poweredOff);
  bench.standIn()->setPowerState("on");
  settle();
  EXPECT_EQ(recorder->take(), Lines{"state 5"});
  bench.standIn()->setPowerState("on-disabling");
  settle();
  EXPECT_EQ(recorder->take(), Lines{"state 4"});
}

TEST_P(BluezFaultsTest, ARemovedAdapterEndsTheLinksAsSuchWhileTheStackStays) {
  auto sim = device("A");
  auto peripheral = connected(*sim);
  bench.standIn()->removeAdapter();
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"state 2", "disconnect E0"}));
  // The lines above are the same as when the stack leaves the bus, so the message is what tells
  // the two apart.
  EXPECT_EQ(recorder->disconnectMessage(), "The Bluetooth adapter was removed.");
}

TEST_P(BluezFaultsTest, TheDiscoveryFilterNamesItsServicesAsBluezWritesThem) {
  // One service is a 16-bit id and the other a full UUID in capitals. Both must reach the filter
  // as 128-bit lower-case text, so fd50 becomes 0000fd50 followed by the Bluetooth base UUID.
  central->scanForPeripherals({kServiceFd50, BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E").value()});
  settle();
  auto uuids = bench.standIn()->discoveryFilterUuids();
  // Sorted because the order of the services in the filter does not matter.
  std::sort(uuids.begin(), uuids.end());
  EXPECT_EQ(uuids, (std::vector<std::string>{"0000fd50-0000-1000-8000-00805f9b34fb",
                                             "6e400001-b5a3-f393-e0a9-e50e24dcca9e"}));
}

INSTANTIATE_TEST_SUITE_P(BlueZ, BluezFaultsTest, ::testing::Values(testbed::RadioKind::bluez), radioName);

}  // namespace
}  // namespace vanyx::bletest
