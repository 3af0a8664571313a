// The advertising scheduler on the virtual air: what goes on air, when and for how long (AirObserver on the
// manual clock), by level, with cancellations, before the radio is ready, and the request conversions.
#include "ble/platform/peripheral_advertising_manager.h"
#include "ble_platform_fixture.h"
#include "testbed/ble/air_observer.h"

namespace vanyx::bleplatformtest {
namespace {

// Runs the shared scheduler against the manual clock and compares what the observer saw on air
// with expected spans. Tests submit requests, move time with at() and read spans(). All times
// count from origin, so the observer and origin have to fit each other.
class BleAdvertisingSchedulerTest : public BlePlatformTest {
 protected:
  explicit BleAdvertisingSchedulerTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio)
      : BlePlatformTest(radioKind) {
    // Origin is taken only after the reset scheduler's radio has settled; otherwise the wait for
    // the radio would shift every expected time.
    scheduler.resetForTesting();
    settle();  // the radio reports its state: ready
    origin = Clock::monotonicNow();
  }
  // The scheduler is a shared instance, so tasks still queued would otherwise run on into the next
  // test.
  ~BleAdvertisingSchedulerTest() override { scheduler.resetForTesting(); }

  // One name fills both fields: spans() shows the device name, while cancelling goes by the
  // identifier, so a test can use the same letter for both.
  VanyxAdvertiseRequestPtr request(const std::string& name) {
    auto made = std::make_shared<VanyxBaseBLEPeripheralAdvertiseRequest>();
    made->deviceName = name;
    made->identifier = name;
    made->serviceUUIDs = {std::string("FD50")};
    return made;
  }
  void submit(const std::string& name, uint64_t level, double seconds) {
    scheduler.startAdvertise(request(name), level, seconds);
    settle();
  }
  // Advances to `seconds` after the origin, 100 ms at a time so that what the scheduler asks of a radio behind
  // IPC lands at the time it was asked.
  void at(double seconds) {
    // The target is absolute: at(2) followed by at(20) ends at 20 s, not 22. A target already
    // passed moves nothing and only settles.
    auto target = origin + secondsToDuration(seconds);
    constexpr auto kStep = std::chrono::milliseconds(100);
    for (auto now = Clock::monotonicNow(); target > now; now = Clock::monotonicNow()) {
      // The last step is cut to what is left, so 0.25 s is walked as 100, 100 and 50 ms.
      clock.advance(std::min<Duration>(kStep, target - now));
      settle();
    }
    settle();
  }
  // "name start-end" in milliseconds from the origin; no end while on air.
  std::vector<std::string> spans() {
    std::vector<std::string> out;
    auto ms = [&](MonoTime t) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count());
    };
    for (const auto& span : observer->spans()) {
      // A span still on air prints with nothing after the dash, as in "A 0-", and an advertisement
      // without a name shows as "?".
      out.push_back(span.advertisement.localName.value_or("?") + " " + ms(span.start) + "-" +
                    (span.end ? ms(*span.end) : ""));
    }
    return out;
  }

  VanyxSmartPeripheralAdvertisingManager& scheduler = VanyxSmartPeripheralAdvertisingManager::sharedInstance();
  // Watches the air afresh from now on.
  void restartObservation() {
    observer = std::make_unique<testbed::AirObserver>(*air);
    origin = Clock::monotonicNow();
  }

  std::unique_ptr<testbed::AirObserver> observer = std::make_unique<testbed::AirObserver>(*air);
  MonoTime origin;
};

using Spans = std::vector<std::string>;

// The scheduler's road on each radio.
class BleAdvertisingSchedulerRoadTest : public BleAdvertisingSchedulerTest,
                                        public ::testing::WithParamInterface<testbed::RadioKind> {
 protected:
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can already be
  // read here.
  BleAdvertisingSchedulerRoadTest() : BleAdvertisingSchedulerTest(GetParam()) {}
};

TEST_P(BleAdvertisingSchedulerRoadTest, AnEmergencyEndsTheNormalTaskItInterrupts) {
  submit("A", 2, 10);
  submit("B", 2, 5);
  at(2);
  submit("E", 1, 3);
  at(20);
  // A loses its remaining 8 s for good. B, queued since 0, starts when E ends and still gets its
  // full 5 s.
  EXPECT_EQ(spans(), (Spans{"A 0-2000", "E 2000-5000", "B 5000-10000"}));
}

TEST_F(BleAdvertisingSchedulerTest, TimeCriticalTasksWaitForTheEmergencyAndGoBeforeNormalOnes) {
  submit("E", 1, 3);
  at(0.5);
  submit("N", 2, 2);
  at(1);
  submit("T", 0, 1);
  at(10);
  // T is submitted half a second after N yet goes first; E is not cut short for it.
  EXPECT_EQ(spans(), (Spans{"E 0-3000", "T 3000-4000", "N 4000-6000"}));
}

TEST_F(BleAdvertisingSchedulerTest, EmergencyIsRefusedWhileATimeCriticalTaskIsQueued) {
  submit("T", 0, 2);
  at(0.5);
  submit("E", 1, 3);
  at(10);
  // T is already on air when E arrives. E is dropped, not postponed: nothing follows T up to 10 s.
  EXPECT_EQ(spans(), (Spans{"T 0-2000"}));
}

TEST_F(BleAdvertisingSchedulerTest, ASecondEmergencyReplacesTheFirstAndAdvertisingStopsAfterIt) {
  submit("E1", 1, 0.3);
  at(0.2);
  submit("E2", 1, 0.3);
  at(5);
  // E2 cuts E1 off at 200 ms and runs its own 300 ms; E1's last 100 ms are not made up.
  EXPECT_EQ(spans(), (Spans{"E1 0-200", "E2 200-500"}));
}

TEST_F(BleAdvertisingSchedulerTest, Level3GoesFirstInLineWithoutCuttingOffAndUnknownLevelsAreDropped) {
  submit("A", 2, 2);
  submit("B", 2, 1);
  at(0.5);
  submit("C", 3, 1);
  submit("X", 7, 1);
  at(10);
  EXPECT_EQ(spans(), (Spans{"A 0-2000", "C 2000-3000", "B 3000-4000"}));
  // The line is empty by now, so an accepted request would be on air at once.
  submit("Y", 7, 1);
  EXPECT_TRUE(observer->onAir().empty());
}

TEST_F(BleAdvertisingSchedulerTest, CancelsEndWhatIsOnAirOnlyWhenItWasCancelled) {
  struct Case {
    std::string name;
    std::function<void(VanyxSmartPeripheralAdvertisingManager&, const VanyxAdvertiseRequestPtr& b)> cancel;
    Spans expected;
  };
  // Cancelling A at 0.5 s brings B and C forward, each with its full second. Cancelling B while it
  // waits leaves A's time alone and moves C up to 2000.
  const Case cases[] = {
      {"queued by identifier", [](auto& s, const auto&) { s.cancelAdvertisingWithIdentifier("B"); },
       {"A 0-2000", "C 2000-3000"}},
      {"on air by identifier", [](auto& s, const auto&) { s.cancelAdvertisingWithIdentifier("A"); },
       {"A 0-500", "B 500-1500", "C 1500-2500"}},
      {"no match", [](auto& s, const auto&) { s.cancelAdvertisingWithIdentifier("Z"); },
       {"A 0-2000", "B 2000-3000", "C 3000-4000"}},
      {"queued by request", [](auto& s, const auto& b) { s.cancelAdvertiseWithServerList({b}); },
       {"A 0-2000", "C 2000-3000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scheduler.resetForTesting();
    settle();
    restartObservation();
    // Kept in a variable because the last case cancels by the request object that was submitted.
    auto b = request("B");
    scheduler.startAdvertise(request("A"), 2, 2);
    scheduler.startAdvertise(b, 2, 1);
    scheduler.startAdvertise(request("C"), 2, 1);
    settle();
    at(0.5);
    c.cancel(scheduler, b);
    settle();
    at(10);
    EXPECT_EQ(spans(), c.expected);
  }
}

TEST_F(BleAdvertisingSchedulerTest, CancelAllEndsAnEmergencyAndLaterSubmissionsStillGoOnAir) {
  submit("E", 1, 3);
  at(1);
  scheduler.cancelAllAdvertiseTask();
  settle();
  at(1.5);
  submit("N", 2, 1);
  at(10);
  EXPECT_EQ(spans(), (Spans{"E 0-1000", "N 1500-2500"}));
}

TEST_F(BleAdvertisingSchedulerTest, DuplicateCheckLooksAtNormalTasksOnly) {
  submit("A", 2, 5);
  submit("T", 0, 1);  // waits behind A
  // The request asked about is a new object, so the match goes by its content, not its address.
  EXPECT_TRUE(scheduler.checkRequestWillAdvertising(*request("A")));
  EXPECT_FALSE(scheduler.checkRequestWillAdvertising(*request("T")));
  // Without name or identifier there is nothing to match, and the answer is no.
  VanyxBaseBLEPeripheralAdvertiseRequest anonymous;
  EXPECT_FALSE(scheduler.checkRequestWillAdvertising(anonymous));
}

TEST_F(BleAdvertisingSchedulerTest, SubmissionsBeforeTheRadioIsReadyWaitAndKeepTheirFullTime) {
  // Reset and submissions run as one main-queue task, so the ready report cannot come between
  // them.
  mainQueue()->sync([&] {
    scheduler.resetForTesting();  // the new manager's state report comes after this task
    origin = Clock::monotonicNow();
    scheduler.startAdvertise(request("A"), 2, 2);
    scheduler.startAdvertise(request("B"), 2, 1);
    scheduler.startAdvertise(request("C"), 2, 1);
  });
  // Only the observer is renewed: origin has to stay at the moment of submission, or the 500 ms
  // wait would not show.
  observer = std::make_unique<testbed::AirObserver>(*air);
  at(10);
  EXPECT_EQ(spans(), (Spans{"A 500-2500", "B 2500-3500", "C 3500-4500"}));
}

TEST(BlePackageUtilTest, RequestsConvertToIBeaconsOrNameAndServices) {
  VanyxBaseBLEPeripheralAdvertiseRequest beacon;
  beacon.deviceName = "ignored";
  beacon.serviceUUIDs = {std::string("FD50")};
  // 258 is 0x0102 and 772 is 0x0304, so swapped bytes would read back as 513 and 1027.
  beacon.beacon = VanyxBaseBLEPeripheralBeacon{"E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", 258, 772, -59};
  auto payload = VanyxBaseBLEPackageUtil::transAdvertiseFromRequest(beacon);
  ASSERT_TRUE(payload);
  auto read = testbed::AirObserver::readIBeacon(payload->toAdvertisementData());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->major, 258);
  EXPECT_EQ(read->minor, 772);
  EXPECT_EQ(read->measuredPower, -59);
  EXPECT_FALSE(payload->toAdvertisementData().localName);
  // A beacon with a bad uuid yields no payload at all; it does not fall back to the name and
  // services.
  beacon.beacon->uuid = "not a uuid";
  EXPECT_FALSE(VanyxBaseBLEPackageUtil::transAdvertiseFromRequest(beacon));

  VanyxBaseBLEPeripheralAdvertiseRequest plain;
  plain.serviceUUIDs = {BleUuid::from16(0xA201), std::string("0000FD50"), std::string("bad")};
  payload = VanyxBaseBLEPackageUtil::transAdvertiseFromRequest(plain);
  ASSERT_TRUE(payload);
  EXPECT_FALSE(payload->localName);
  // The unreadable entry is left out and the others keep their order.
  EXPECT_EQ(payload->serviceUuids, (std::vector<BleUuid>{BleUuid::from16(0xA201), BleUuid::from32(0xFD50)}));
}

// Only the road test runs on both radios; the other fixture tests stay on the virtual one.
INSTANTIATE_TEST_SUITE_P(VirtualRadio, BleAdvertisingSchedulerRoadTest, ::testing::Values(testbed::RadioKind::virtualRadio),
                         [](const auto& info) { return testbed::radioKindName(info.param); });
INSTANTIATE_TEST_SUITE_P(BlueZ, BleAdvertisingSchedulerRoadTest, ::testing::Values(testbed::RadioKind::bluez),
                         [](const auto& info) { return testbed::radioKindName(info.param); });

}  // namespace
}  // namespace vanyx::bleplatformtest
