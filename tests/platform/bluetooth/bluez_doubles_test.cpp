// The BlueZ radio against two independent doubles of bluetoothd, by parameter: the project's stand-in and
// python-dbusmock's bluez5 template with the LE behaviour added (testbed/bluez/bluez_gatt_double.py).
// Scanning, connecting, GATT and the error replies are held to what bluetoothd answers: its error texts, one
// manufacturer entry per company, the '-' alias of a nameless device, "Already notifying" / "Not notifying",
// a refused StartDiscovery and a Notifying that BlueZ ends; replies held back show the order bluetoothd
// takes a discovery's start and stop in, and a write beside a read that is never answered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "foundation/dispatch.h"
#include "platform/bluetooth/ble_recorder.h"
#include "platform/bluetooth/bluez/bluez_radio.h"
#include "testbed/bluez/bluez_double.h"

namespace vanyx::bletest {
namespace {

using Lines = std::vector<std::string>;
using testbed::BluezDoubleKind;

const BleUuid kService = BleUuid::from16(0xFD50);
const BleUuid kNotify = BleUuid::from16(0x2B10);
const BleUuid kWrite = BleUuid::from16(0x2B11);
const BleUuid kRead = BleUuid::from16(0x2B12);

class BluezDoubleTest : public ::testing::TestWithParam<BluezDoubleKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bluetoothd->running()) << "python3-dbusmock (scripts/deps.sh) runs the second BlueZ double";
    radio = BluezRadio::create({.busAddress = bluetoothd->busAddress(), .adapterPath = {}});
    central = radio->makeCentralManager(recorder, mainQueue());
    settle();
    ASSERT_EQ(recorder->take(), Lines{"state 5"});
  }
  void TearDown() override {
    central.reset();
    radio.reset();
  }

  void settle() { bluetoothd->settle(*radio); }

  std::shared_ptr<BlePeripheral> handleOf(const std::string& identifier) {
    auto found = central->retrievePeripherals({identifier});
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return nullptr;
    found.front()->setDelegate(recorder);
    return found.front();
  }

  // A connected peripheral with its service and characteristics discovered.
  std::shared_ptr<BlePeripheral> connected(const std::string& identifier) {
    settle();
    auto peripheral = handleOf(identifier);
    if (!peripheral) return nullptr;
    central->connect(peripheral);
    settle();
    EXPECT_EQ(recorder->take(), Lines{"connect"});
    peripheral->discoverServices();
    settle();
    EXPECT_EQ(recorder->take(), Lines{"services ok 1"});
    if (peripheral->services().empty()) return peripheral;
    peripheral->discoverCharacteristics(peripheral->services().front());
    settle();
    EXPECT_EQ(recorder->take(), Lines{"characteristics ok 3"});
    return peripheral;
  }

  std::shared_ptr<BleCharacteristic> characteristic(const std::shared_ptr<BlePeripheral>& peripheral,
                                                    const BleUuid& uuid) {
    if (!peripheral || peripheral->services().empty()) return nullptr;
    return peripheral->services().front()->characteristic(uuid);
  }

  std::unique_ptr<testbed::BluezDouble> bluetoothd = testbed::BluezDouble::make(GetParam());
  std::shared_ptr<BluezRadio> radio;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<BleCentralManager> central;
};

TEST_P(BluezDoubleTest, AScanReportsEachPeerWithItsOwnManufacturerDataAndNoAddressForAName) {
  // The SDK's company next to Apple's (whose id is lower), and a peer without a name, whose Alias BlueZ
  // makes of its address.
  auto own = bluetoothd->addPeer({.name = "A", .manufacturer = {{0x07D0, {0x01, 0x02}}, {0x004C, {0x02, 0x15}}}});
  auto nameless = bluetoothd->addPeer({.name = std::nullopt, .manufacturer = {{0x004C, {0x02, 0x15}}}});
  central->scanForPeripherals({kService});
  settle();
  EXPECT_TRUE(central->isScanning());
  auto lines = recorder->take();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"discover ? -60", "discover A -60"}));
  EXPECT_EQ(recorder->advertOf(own).manufacturerData, (Bytes{0xD0, 0x07, 0x01, 0x02}));
  auto other = recorder->advertOf(nameless);
  EXPECT_EQ(other.localName, std::nullopt);
  EXPECT_EQ(other.manufacturerData, (Bytes{0x4C, 0x00, 0x02, 0x15}));
  EXPECT_EQ(handleOf(nameless)->name(), std::nullopt);
}

TEST_P(BluezDoubleTest, ARefusedDiscoveryIsToldToTheScannerAndStartsAtTheAdaptersNextChange) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  bluetoothd->failNext("StartDiscovery", "org.bluez.Error.InProgress", "Operation already in progress");
  central->scanForPeripherals({});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"scan failed E0"});
  EXPECT_FALSE(central->isScanning());

  // The start that was on its way ends: the scan, still asked for, starts and hears the peer.
  bluetoothd->failNext("StartDiscovery", "", "");
  bluetoothd->announceDiscovering(false);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});
  EXPECT_TRUE(central->isScanning());

  // A scan given up is not started again.
  central->stopScan();
  settle();
  bluetoothd->failNext("StartDiscovery", "org.bluez.Error.NotReady", "Resource Not Ready");
  central->scanForPeripherals({});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"scan failed E0"});
  central->stopScan();
  bluetoothd->failNext("StartDiscovery", "", "");
  bluetoothd->announceDiscovering(false);
  settle();
  EXPECT_TRUE(recorder->take().empty());
  EXPECT_FALSE(central->isScanning());
}

TEST_P(BluezDoubleTest, AStopWhileTheStartIsOnItsWayEndsTheSessionOnceTheStartIsAnswered) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  bluetoothd->holdReplies("StartDiscovery", true);
  central->scanForPeripherals({});
  settle();
  central->stopScan();
  settle();
  EXPECT_TRUE(recorder->take().empty());

  // bluetoothd refuses a stop beside its start: the stop goes once the start is answered, and the session
  // ends, so the next scan is BlueZ's again and hears the peer.
  bluetoothd->holdReplies("StartDiscovery", false);
  settle();
  EXPECT_TRUE(recorder->take().empty());
  EXPECT_FALSE(central->isScanning());
  EXPECT_FALSE(bluetoothd->discovering());
  central->scanForPeripherals({});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});
  EXPECT_TRUE(central->isScanning());
}

TEST_P(BluezDoubleTest, AStopRefusedWithTheSessionStillOnIsSentAgainUntilTheSessionEnds) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  struct Refusal {
    const char* name;
    const char* text;
  };
  // bluetoothd busy with a start or stop of this client, the controller failing the stop, and a stop whose
  // answer did not come in time (the bus gave up waiting): each leaves the session with bluetoothd. And
  // bluetoothd signals nothing when what blocked the stop is over (another client may keep the adapter
  // discovering).
  for (const Refusal refusal : {Refusal{"org.bluez.Error.InProgress", "Operation already in progress"},
                                Refusal{"org.bluez.Error.Failed", "Failed to stop discovery"},
                                Refusal{"org.freedesktop.DBus.Error.NoReply", "Method call timed out"},
                                Refusal{"org.freedesktop.DBus.Error.TimedOut", "Connection timed out"}}) {
    SCOPED_TRACE(refusal.name);
    // A new session each round: the one before ended for BlueZ too, so this scan hears the peer.
    central->scanForPeripherals({});
    settle();
    EXPECT_EQ(recorder->take(), Lines{"discover A -60"});

    bluetoothd->failNext("StopDiscovery", refusal.name, refusal.text);
    central->stopScan();
    settle();
    EXPECT_FALSE(central->isScanning());
    EXPECT_TRUE(bluetoothd->discovering());
    // Still refused at the first retry; taken at the next, which waits twice as long.
    bluetoothd->passTime(*radio, std::chrono::milliseconds(500));
    EXPECT_TRUE(bluetoothd->discovering());
    bluetoothd->failNext("StopDiscovery", "", "");
    bluetoothd->passTime(*radio, std::chrono::milliseconds(700));
    EXPECT_TRUE(bluetoothd->discovering());
    bluetoothd->passTime(*radio, std::chrono::milliseconds(300));
    EXPECT_FALSE(bluetoothd->discovering());
    EXPECT_TRUE(recorder->take().empty());
  }
  central->scanForPeripherals({});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});
}

TEST_P(BluezDoubleTest, AStopRefusedAsNoDiscoveryStartedIsNotSentAgain) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  central->scanForPeripherals({});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});
  // bluetoothd holds no session of this client any more (it lost it): the stop is refused as one that
  // found nothing to stop, and there is nothing left to stop.
  bluetoothd->failNext("StopDiscovery", "org.bluez.Error.Failed", "No discovery started");
  central->stopScan();
  settle();
  bluetoothd->failNext("StopDiscovery", "", "");
  EXPECT_EQ(bluetoothd->calls("StopDiscovery"), 1u);
  bluetoothd->passTime(*radio, std::chrono::milliseconds(500));
  bluetoothd->passTime(*radio, std::chrono::milliseconds(1'000));
  bluetoothd->passTime(*radio, std::chrono::milliseconds(2'000));
  EXPECT_EQ(bluetoothd->calls("StopDiscovery"), 1u) << "a stop that found no session was sent again";
  EXPECT_FALSE(central->isScanning());
  EXPECT_TRUE(recorder->take().empty());
}

TEST_P(BluezDoubleTest, ANewScanWhileScanningStartsAgainOnceTheStopIsAnsweredAndFailsNothing) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  central->scanForPeripherals({});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});

  // The new scan starts the session over; bluetoothd refuses a start beside the stop, so none is sent yet.
  bluetoothd->holdReplies("StopDiscovery", true);
  central->scanForPeripherals({kService});
  settle();
  EXPECT_TRUE(recorder->take().empty());
  EXPECT_TRUE(central->isScanning());
  bluetoothd->holdReplies("StopDiscovery", false);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});
  EXPECT_TRUE(central->isScanning());
}

TEST_P(BluezDoubleTest, AWriteGoesOutBesideAReadThatIsNotAnsweredAndWaitsForItWhenBluetoothdIsBusy) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  auto peripheral = connected(peer);
  ASSERT_TRUE(peripheral);
  auto write = characteristic(peripheral, kWrite);
  ASSERT_TRUE(write);

  // A read bluetoothd does not answer (the peer does not allow it: its answer comes late, as a refusal).
  bluetoothd->holdReplies("ReadValue", true);
  peripheral->readValue(write);
  peripheral->writeValue({0x0A}, write, BleWriteType::withResponse);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"write ok"});
  EXPECT_EQ(bluetoothd->writes(peer), std::vector<std::string>{"0a"});

  // bluetoothd busy with the characteristic: the write waits behind the read, and nobody hears the refusal.
  bluetoothd->failNext("WriteValue", "org.bluez.Error.InProgress", "In Progress");
  peripheral->writeValue({0x0B}, write, BleWriteType::withResponse);
  settle();
  EXPECT_TRUE(recorder->take().empty());
  bluetoothd->failNext("WriteValue", "", "");
  bluetoothd->holdReplies("ReadValue", false);
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"read ATT2", "write ok"}));
  EXPECT_EQ(bluetoothd->writes(peer), (std::vector<std::string>{"0a", "0b"}));
}

// An owner that lets its central manager and the radio go as soon as it hears the first state, while the
// bus thread may still be telling it.
class ReleasingOwner : public BleCentralManagerDelegate {
 public:
  void hold(std::shared_ptr<BluezRadio> radio, std::shared_ptr<BleCentralManager> central) {
    std::lock_guard lock(mutex_);
    if (heard_) return;  // heard already: the caller's hold is the last
    radio_ = std::move(radio);
    central_ = std::move(central);
  }
  void centralManagerDidUpdateState(BleCentralManager&) override {
    std::shared_ptr<BluezRadio> radio;
    std::shared_ptr<BleCentralManager> central;
    {
      std::lock_guard lock(mutex_);
      if (heard_) return;
      heard_ = true;
      radio.swap(radio_);
      central.swap(central_);
    }
    released_.notify_all();
  }
  bool waitUntilHeard() {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, std::chrono::seconds(10), [&] { return heard_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool heard_ = false;
  std::shared_ptr<BluezRadio> radio_;
  std::shared_ptr<BleCentralManager> central_;
};

// Runs each task at once, on the thread that queues it: the owner hears the state inside the bus thread's
// own call.
class InlineExecutor : public Executor {
 public:
  void async(Task task) override { task(); }
  bool isCurrent() const override { return true; }
};

TEST_P(BluezDoubleTest, AnOwnerLettingGoOfTheRadioAsItHearsTheStateEndsNothingInUse) {
  // Run under AddressSanitizer: a client ended inside its own call is a use after free there.
  constexpr int kRounds = 100;
  auto inlineExecutor = std::make_shared<InlineExecutor>();
  auto queue = DispatchQueue::create("releasing owner");
  for (int round = 0; round < 2 * kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto owner = std::make_shared<ReleasingOwner>();
    std::shared_ptr<Executor> executor = round % 2 == 0 ? std::shared_ptr<Executor>(inlineExecutor) : queue;
    auto shortLived = BluezRadio::create({.busAddress = bluetoothd->busAddress(), .adapterPath = {}});
    auto manager = shortLived->makeCentralManager(owner, executor);
    owner->hold(std::move(shortLived), std::move(manager));
    ASSERT_TRUE(owner->waitUntilHeard());
  }
  // The stack is none the worse: the radio of the test still scans.
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  central->scanForPeripherals({});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"discover A -60"});
}

TEST_P(BluezDoubleTest, RequestsOfOneCharacteristicInARowAreEachAnsweredInOrder) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  auto peripheral = connected(peer);
  ASSERT_TRUE(peripheral);
  auto read = characteristic(peripheral, kRead);
  auto write = characteristic(peripheral, kWrite);
  ASSERT_TRUE(read && write);

  peripheral->readValue(read);
  peripheral->readValue(read);
  peripheral->writeValue({0x0A}, write, BleWriteType::withResponse);
  peripheral->writeValue({0x0B}, write, BleWriteType::withResponse);
  // A write without response waits for the request before it; it has no answer of its own.
  peripheral->writeValue({0x0C}, write, BleWriteType::withoutResponse);
  peripheral->writeValue({0x0D}, write, BleWriteType::withResponse);
  peripheral->readValue(read);
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"read 0102", "read 0102", "write ok", "write ok", "write ok", "read 0102"}));
  EXPECT_EQ(bluetoothd->writes(peer), (std::vector<std::string>{"0a", "0b", "0c", "0d"}));

  central->cancelPeripheralConnection(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"disconnect ok"});
}

TEST_P(BluezDoubleTest, ThePeersAttErrorsAndBluezsRefusalsReachTheAppAsThePlatformsErrors) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  auto peripheral = connected(peer);
  ASSERT_TRUE(peripheral);
  auto read = characteristic(peripheral, kRead);
  auto write = characteristic(peripheral, kWrite);
  ASSERT_TRUE(read && write);

  // What the peer answers, as bluetoothd passes it on ("Operation failed with ATT error: 0x80", "Invalid
  // Length", "Not paired"...).
  struct PeerCase {
    int att;
    const char* read;
    const char* write;
  };
  const PeerCase peerCases[] = {
      {0x80, "read ATT128", "write ATT128"}, {0x9F, "read ATT159", "write ATT159"},
      {0x05, "read ATT5", "write ATT5"},     {0x0F, "read ATT5", "write ATT5"},
      {0x07, "read ATT7", "write ATT7"},     {0x0D, "read ATT13", "write ATT13"},
      {0x08, "read ATT8", "write ATT8"},     {0x06, "read ATT6", "write ATT6"},
      {0x02, "read ATT2", "write ATT2"},     {0x03, "read ATT3", "write ATT3"},
      {0x11, "read ATT17", "write ATT17"},
  };
  for (const auto& c : peerCases) {
    SCOPED_TRACE("ATT " + std::to_string(c.att));
    bluetoothd->setAttError(peer, c.att);
    peripheral->readValue(read);
    peripheral->writeValue({0x01}, write, BleWriteType::withResponse);
    settle();
    EXPECT_EQ(recorder->take(), (Lines{c.read, c.write}));
  }
  bluetoothd->setAttError(peer, 0);

  // What bluetoothd itself refuses with.
  struct RefusalCase {
    const char* member;
    const char* name;
    const char* text;
    const char* seen;
  };
  const RefusalCase refusals[] = {
      {"ReadValue", "org.bluez.Error.Failed", "Not connected", "read E3"},
      {"ReadValue", "org.bluez.Error.Failed", "Operation failed with ATT error: 0x80", "read ATT128"},
      {"ReadValue", "org.bluez.Error.InvalidArguments", "Invalid offset", "read ATT7"},
      {"ReadValue", "org.bluez.Error.NotPermitted", "Read not permitted", "read ATT2"},
      {"ReadValue", "org.bluez.Error.NotPermitted", "Not paired", "read ATT5"},
      {"ReadValue", "org.bluez.Error.InProgress", "In Progress", "read E0"},
      {"WriteValue", "org.bluez.Error.InvalidArguments", "Invalid Length", "write ATT13"},
      {"WriteValue", "org.bluez.Error.InvalidArguments", "Invalid arguments", "write E1"},
      {"WriteValue", "org.bluez.Error.NotPermitted", "Write not permitted", "write ATT3"},
      {"WriteValue", "org.bluez.Error.Failed", "Not connected", "write E3"},
      {"StartNotify", "org.bluez.Error.Failed", "Not connected", "notify E3 off"},
      {"StartNotify", "org.bluez.Error.NotPermitted", "Not paired", "notify ATT5 off"},
      // The bus gave up waiting (sd-bus, or the bus itself): a time-out. bluetoothd leaving: the stack is gone.
      {"ReadValue", "org.freedesktop.DBus.Error.NoReply", "Method call timed out", "read E6"},
      {"WriteValue", "org.freedesktop.DBus.Error.NoReply", "Message did not receive a reply (timeout by message bus)",
       "write E6"},
      {"ReadValue", "org.freedesktop.DBus.Error.NoReply",
       "Message recipient disconnected from message bus without replying", "read E0"},
  };
  auto notify = characteristic(peripheral, kNotify);
  for (const auto& c : refusals) {
    SCOPED_TRACE(std::string(c.member) + " " + c.name + " " + c.text);
    bluetoothd->failNext(c.member, c.name, c.text);
    std::string member = c.member;
    if (member == "ReadValue") peripheral->readValue(read);
    if (member == "WriteValue") peripheral->writeValue({0x01}, write, BleWriteType::withResponse);
    if (member == "StartNotify") peripheral->setNotifyValue(true, notify);
    settle();
    EXPECT_EQ(recorder->take(), Lines{c.seen});
    bluetoothd->failNext(c.member, "", "");
  }
  // The link is untouched by refused requests.
  peripheral->readValue(read);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"read 0102"});
}

TEST_P(BluezDoubleTest, NotificationsFollowTheStateBluezHoldsAndAnEndByBluezIsReported) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  auto peripheral = connected(peer);
  ASSERT_TRUE(peripheral);
  auto notify = characteristic(peripheral, kNotify);
  ASSERT_TRUE(notify);

  // Asked twice: the second finds it on already (bluetoothd would say "Already notifying").
  peripheral->setNotifyValue(true, notify);
  peripheral->setNotifyValue(true, notify);
  settle();
  EXPECT_EQ(recorder->take(), (Lines{"notify ok on", "notify ok on"}));
  bluetoothd->notify(peer, kNotify, {0x0A});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"value 0a"});

  // BlueZ ends it: the owner hears so, and no value follows.
  bluetoothd->endNotifications(peer);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"notify ok off"});
  EXPECT_FALSE(notify->isNotifying());
  bluetoothd->notify(peer, kNotify, {0x0B});
  settle();
  EXPECT_TRUE(recorder->take().empty());

  // Newer bluetoothd says "No notify session started" where older ones say "Not notifying": stopped either way.
  peripheral->setNotifyValue(true, notify);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"notify ok on"});
  bluetoothd->failNext("StopNotify", "org.bluez.Error.Failed", "No notify session started");
  peripheral->setNotifyValue(false, notify);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"notify ok off"});
  bluetoothd->failNext("StopNotify", "", "");

  // Stopping what is stopped is the state asked for ("Not notifying"); starting again works.
  peripheral->setNotifyValue(false, notify);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"notify ok off"});
  peripheral->setNotifyValue(true, notify);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"notify ok on"});
  bluetoothd->notify(peer, kNotify, {0x0C});
  settle();
  EXPECT_EQ(recorder->take(), Lines{"value 0c"});
  peripheral->setNotifyValue(false, notify);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"notify ok off"});
}

TEST_P(BluezDoubleTest, ARefusedConnectFailsOnceAndTheNextConnectLinks) {
  auto peer = bluetoothd->addPeer({.name = "A", .manufacturer = {}});
  settle();
  auto peripheral = handleOf(peer);
  ASSERT_TRUE(peripheral);
  for (const char* error : {"org.bluez.Error.Failed", "org.bluez.Error.NotReady", "org.bluez.Error.InProgress"}) {
    SCOPED_TRACE(error);
    bluetoothd->failNext("Connect", error, "le-connection-abort-by-local");
    central->connect(peripheral);
    settle();
    auto lines = recorder->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().rfind("fail E", 0), 0u);
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
  }
  bluetoothd->failNext("Connect", "", "");
  central->connect(peripheral);
  settle();
  EXPECT_EQ(recorder->take(), Lines{"connect"});
  EXPECT_EQ(peripheral->state(), BlePeripheralState::connected);
}

INSTANTIATE_TEST_SUITE_P(Bluetoothd, BluezDoubleTest,
                         ::testing::Values(BluezDoubleKind::standIn, BluezDoubleKind::dbusmock),
                         [](const ::testing::TestParamInfo<BluezDoubleKind>& info) {
                           return testbed::bluezDoubleName(info.param);
                         });

}  // namespace
}  // namespace vanyx::bletest
