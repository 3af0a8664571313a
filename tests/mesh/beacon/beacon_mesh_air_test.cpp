// Beacon-mesh adverts on the virtual air under the manual clock, heard by simulated beacon-mesh nodes: the
// control adverts of VanyxBeaconAdvService (queue, timing, serials, the queue dropped when a pairing starts,
// its own advertiser beside the scheduler's), and the sub-package advertising manager (alternation, task
// change, stop, the 10 s one-shot and its effect on later control adverts, stopSend).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "beacon_mesh_vectors.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/sdk_paths.h"
#include "mesh/beacon/beacon_mesh_module.h"
#include "mesh/beacon/service/beacon_adv_service.h"
#include "mesh/beacon/service/mesh_beacon_packages.h"
#include "mesh/beacon/service/mesh_sub_package_advertising_manager.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig/sig_mesh_support.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/air_observer.h"
#include "testbed/ble/beacon_mesh/simulated_beacon_mesh_node.h"
#include "testbed/ble/settle.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/notification_log.h"

namespace vanyx {
namespace {

using beaconmeshtest::meshVector;
using testbed::SimulatedBeaconMeshNode;
namespace sim = testbed::beaconmeshsim;

// The two MACs differ in every byte, so the six bytes at the front of a control advert tell
// plainly which node it addresses.
constexpr const char* kMac = "a1b2c3d4e5f6";
constexpr const char* kOtherMac = "0a0b0c0d0e0f";
// The simulated nodes and the tasks use this same key. If the two differed, a node could not
// decrypt the packages built for it.
constexpr const char* kPairKey = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";

// One advert as the air carried it: the frame, the advertiser, start and end in ms from the origin.
struct Aired {
  Bytes frame;
  uint64_t advertiser;
  int64_t start;
  int64_t end;  // -1 while on air
};

// Base of all air tests. The control service and the scheduler are process-wide singletons, so
// they are reset both before and after each test; otherwise a queue or a changed duration would
// carry over into the next one.
class BeaconMeshAirTest : public ::testing::Test {
 protected:
  BeaconMeshAirTest() {
    VanyxSDKPaths::setDataDirectory(data_.path());
    installBleRadio(air);
    scheduler().resetForTesting();
    service().resetForTesting();
    run(0.5);  // the radio reports its state to both advertisers
    node = makeNode(kMac);
    // Taken after the start-up half second, so every time in the tests counts from here and not
    // from the creation of the clock.
    origin = Clock::monotonicNow();
    observer = std::make_unique<testbed::AirObserver>(*air);
  }
  // The manager is destroyed on the main thread, where the tests also drive it. The radio is
  // removed last, after the resets and a settle, so work they leave behind still finds the air in
  // place.
  ~BeaconMeshAirTest() override {
    vanyxsdk_dispatch_sync_on_main_thread([this] { subPackages.reset(); });
    service().resetForTesting();
    scheduler().resetForTesting();
    settle();
    installBleRadio(nullptr);
  }

  static VanyxBeaconAdvService& service() { return VanyxBeaconAdvService::sharedInstance(); }
  static VanyxSmartPeripheralAdvertisingManager& scheduler() { return VanyxSmartPeripheralAdvertisingManager::sharedInstance(); }

  std::shared_ptr<SimulatedBeaconMeshNode> makeNode(const std::string& mac) {
    SimulatedBeaconMeshNode::Config config;
    config.mac = mac;
    config.pairKey = kPairKey;
    // The node's own copy of the control key: the scripted default of the quick-provisioning network key.
    config.controlKey = meshVector("in_control_key");
    // All nodes of a test share one air, so each hears every advert and has to pick out its own.
    return SimulatedBeaconMeshNode::create(*air, config);
  }

  void settle() { testbed::settleAir(*air); }
  int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::monotonicNow() - origin).count();
  }
  // Moves to `ms` after the origin in steps of 50 ms, the air settling after each, and records the largest
  // number of adverts on air at once.
  void at(int64_t ms) {
    // The last step is shortened to land exactly on the target: from 1000 to 1130 it moves 50, 50
    // and 30. A time already passed does nothing.
    while (nowMs() < ms) {
      clock.advance(std::chrono::milliseconds(std::min<int64_t>(50, ms - nowMs())));
      settle();
      // Sampled once per step, after settling, so an overlap shorter than a step could go unseen.
      // The observer is null until the constructor ends.
      maxOnAir = std::max(maxOnAir, observer ? observer->onAir().size() : 0);
    }
  }
  void run(double seconds) {
    // The small margin absorbs rounding: ten additions of 0.1 come to slightly less than 1.0, and
    // without it run(1.0) would take an eleventh step.
    for (double t = 0; t < seconds - 1e-9; t += 0.1) {
      clock.advanceSeconds(0.1);
      settle();
    }
  }
  // Runs the task on the main thread and waits for it, then lets the air settle, so its immediate
  // effects are visible when this returns.
  void onMain(const std::function<void()>& task) {
    vanyxsdk_dispatch_sync_on_main_thread(task);
    settle();
  }

  std::vector<Aired> aired() const {
    std::vector<Aired> out;
    auto ms = [&](MonoTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count(); };
    for (const auto& span : observer->spans()) {
      auto frame = sim::frameOf(span.advertisement);
      // An advert that holds no beacon frame is listed with empty bytes, and the filters below
      // drop it. An open end is written as -1.
      out.push_back({frame.value_or(Bytes{}), span.advertiser, ms(span.start), span.end ? ms(*span.end) : -1});
    }
    return out;
  }
  // The control adverts on air (those that begin with a MAC of ours), in order.
  std::vector<Aired> controlAdverts() const {
    std::vector<Aired> out;
    for (const auto& a : aired()) {
      // The size is tested first because hexOf reads six bytes without a check. Control adverts
      // have no header byte in front of the MAC.
      if (a.frame.size() == 26 && (hexOf(a.frame, 0, 6) == kMac || hexOf(a.frame, 0, 6) == kOtherMac)) out.push_back(a);
    }
    return out;
  }
  std::vector<Aired> packageAdverts() const {
    std::vector<Aired> out;
    for (const auto& a : aired()) {
      // 0x48 and 0x50 open the two sub-packages, 0x70 the one-shot. Neither test MAC begins with
      // one of these, so no advert is counted by both filters.
      if (!a.frame.empty() && (a.frame[0] == 0x48 || a.frame[0] == 0x50 || a.frame[0] == 0x70)) out.push_back(a);
    }
    return out;
  }
  // The range must lie inside the data; callers check the size beforehand.
  static std::string hexOf(const Bytes& data, size_t from, size_t length) {
    return vanyxsdk_hexString(Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                                    data.begin() + static_cast<std::ptrdiff_t>(from + length)));
  }
  // The serial follows the six MAC bytes, high byte first: 0x12 and 0x34 give 0x1234.
  static uint16_t serialOf(const Aired& advert) { return static_cast<uint16_t>(advert.frame[6] << 8 | advert.frame[7]); }

  // An advertising task for a node: its quick frame read from the node's advert, the payload given.
  std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask> advertisingTask(const SimulatedBeaconMeshNode& forNode, Bytes payload) {
    // The frame supplies the MAC that the package headers need. The payload need not be encrypted,
    // as these tests compare frames and do not let the node read them.
    auto task = VanyxMeshTask::initWithQuickFrame(VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(forNode.unprovisionedFrame()));
    return std::make_shared<VanyxMeshBeaconMeshAdvertisingTask>(std::move(payload), task);
  }
  // 44 bytes is the length that yields two sub-packages. Seed 0x00 gives 00 to 2b and seed 0x80
  // gives 80 to ab, so payloads of two tasks share no byte.
  static Bytes payload44(uint8_t seed) {
    Bytes out(44);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i);
    return out;
  }

  // Declared first, so the manual clock is in place before the other members are built and is
  // destroyed after them.
  ManualClock clock;
  testbed::TempDir data_{"vanyx-beaconmesh"};
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<SimulatedBeaconMeshNode> node;
  std::unique_ptr<VanyxMeshSubPackageAdvertisingManager> subPackages = std::make_unique<VanyxMeshSubPackageAdvertisingManager>();
  MonoTime origin;
  std::unique_ptr<testbed::AirObserver> observer;
  size_t maxOnAir = 0;
};

TEST_F(BeaconMeshAirTest, ControlAdvertsSwitchANodeOneAfterAnotherTheFirstLate) {
  testbed::NotificationLog events({kVanyxSmartAPMEventNotification});
  auto other = makeNode(kOtherMac);
  // No time passes between these six calls, so they all wait in the queue together and the spacing
  // seen later is the service's own.
  service().on(kMac);
  service().reverse(kMac);
  service().flash(kMac, 40);
  service().reverse(kMac);
  service().reset(kMac);
  service().on(kOtherMac);
  at(300 - 50);
  EXPECT_TRUE(controlAdverts().empty());  // the process's first advert waits 0.3 s
  at(7000);

  const auto adverts = controlAdverts();
  ASSERT_EQ(adverts.size(), 6u);
  for (size_t i = 0; i < adverts.size(); ++i) {
    SCOPED_TRACE(i);
    // The adverts follow each other without a gap: the first at 300, the fourth at 3300, the last
    // from 5300 to 6300.
    EXPECT_EQ(adverts[i].start, 300 + 1000 * static_cast<int64_t>(i));
    EXPECT_EQ(adverts[i].end, adverts[i].start + 1000);
    if (i > 0) {
      // The two toggles carry the same command, so the serial is what marks neighbouring adverts
      // as separate commands.
      EXPECT_NE(serialOf(adverts[i]), serialOf(adverts[i - 1]));
    }
  }
  const auto controls = node->controls();
  ASSERT_EQ(controls.size(), 5u);
  const char* kinds[] = {"on", "toggle", "flash", "toggle", "reset"};
  for (size_t i = 0; i < controls.size(); ++i) {
    EXPECT_EQ(controls[i].kind, kinds[i]);
    // The index fits both lists because the first five adverts are all for this node and the sixth
    // is for the other.
    EXPECT_EQ(controls[i].serial, serialOf(adverts[i]));
  }
  EXPECT_EQ(controls[2].flashDuration, 40);
  EXPECT_TRUE(node->wasReset());
  EXPECT_EQ(node->rejectedControls(), 0u);
  // The other node obeyed only its own advert.
  ASSERT_EQ(other->controls().size(), 1u);
  EXPECT_EQ(other->controls()[0].kind, "on");
  EXPECT_TRUE(other->isOn());
  EXPECT_FALSE(service().advRunning());

  // One analytics event per command, with the command's parameters.
  std::vector<std::string> params;
  for (const auto& n : events.posted()) {
    // Other analytics events may be posted as well, so only those of the control command are
    // collected.
    if (n.userInfo.value("event", "") != kVanyxBeaconMeshControlEventId) continue;
    const Value& a = n.userInfo["attributes"];
    params.push_back(a.value("cmd", "") + "/" + a.value("params", "") + "/" + a.value("mac", ""));
  }
  // In "0328" the 03 is the flash command and 28 is hex for its duration, 40. A reset carries the
  // MAC itself as its parameter.
  EXPECT_EQ(params, (std::vector<std::string>{"01/01/a1b2c3d4e5f6", "01/02/a1b2c3d4e5f6", "01/0328/a1b2c3d4e5f6",
                                              "01/02/a1b2c3d4e5f6", "02/a1b2c3d4e5f6/a1b2c3d4e5f6",
                                              "01/01/0a0b0c0d0e0f"}));

  // Later commands go on air at once when the queue is empty.
  service().off(kMac);
  settle();
  // Settling does not move the clock, so this is still the moment of the call. An equal start time
  // below proves that the 0.3 s wait is not repeated.
  const int64_t called = nowMs();
  at(called + 1500);
  ASSERT_EQ(controlAdverts().size(), 7u);
  EXPECT_EQ(controlAdverts().back().start, called);
  EXPECT_FALSE(node->isOn());
}

TEST_F(BeaconMeshAirTest, ControlKeyIsTheQuickProvisioningNetworkKeySetting) {
  const Bytes deployed = vanyxsdk_dataFromHexString("00112233445566778899aabbccddeeff");
  // This setting is shared by the whole process. It is reset below before the first expectation,
  // so it does not reach the next test.
  VanyxSIGMeshSettings::sharedInstance().setQuickActiveNetKey(deployed);
  SimulatedBeaconMeshNode::Config config;
  config.mac = kMac;
  config.controlKey = deployed;
  // This node has the same MAC as the fixture's node and a different control key, so the key alone
  // decides which of them obeys.
  auto keyed = SimulatedBeaconMeshNode::create(*air, config);
  service().on(kMac);
  at(1500);
  VanyxSIGMeshSettings::sharedInstance().resetForTesting();
  EXPECT_TRUE(keyed->isOn());
  // A device that holds the default key hears the advert and cannot read it.
  EXPECT_FALSE(node->isOn());
  EXPECT_GE(node->rejectedControls(), 1u);  // once for every time it heard it
}

TEST_F(BeaconMeshAirTest, AdvertDurationTakesOnlyPositiveValues) {
  // Zero and negative values fall back to one second, while 0.4 is kept, so there is no lower
  // limit of one second.
  const std::pair<double, double> cases[] = {{2.5, 2.5}, {0, 1.0}, {-3, 1.0}, {0.4, 0.4}};
  for (auto [given, taken] : cases) {
    service().setAdvDuration(given);
    EXPECT_DOUBLE_EQ(service().advDuration(), taken) << given;
  }
  service().setAdvDuration(2.5);
  service().on(kMac);
  at(4000);
  ASSERT_EQ(controlAdverts().size(), 1u);
  EXPECT_EQ(controlAdverts()[0].end - controlAdverts()[0].start, 2500);
  EXPECT_TRUE(node->isOn());
}

TEST_F(BeaconMeshAirTest, MacsThatAreNotTwelveHexDigitsSendNothing) {
  for (const char* mac : {"a1:b2:c3:d4:e5:f6", "a1b2c3", ""}) service().on(mac);
  at(2000);
  EXPECT_TRUE(controlAdverts().empty());
  // Stricter than the line above: no advertiser put anything on air, not even an advert the MAC
  // filter would miss.
  EXPECT_TRUE(observer->spans().empty());
  EXPECT_EQ(service().queuedAdvertCount(), 0u);
}

// The parameter is the name of a notification, so the same test covers both kinds of pairing.
class BeaconMeshQueueDropTest : public BeaconMeshAirTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(BeaconMeshQueueDropTest, APairingThatStartsDropsTheQueue) {
  service().on(kMac);
  service().reverse(kMac);
  service().flash(kMac, 5);
  at(800);  // the first is on air
  // The advert on air still counts as queued until its time is over, hence three and not two.
  EXPECT_EQ(service().queuedAdvertCount(), 3u);
  NotificationCenter::defaultCenter().post(GetParam());
  settle();
  EXPECT_EQ(service().queuedAdvertCount(), 0u);
  EXPECT_FALSE(service().advRunning());
  at(5000);
  ASSERT_EQ(controlAdverts().size(), 1u);
  EXPECT_EQ(controlAdverts()[0].end, 800);  // off the air with the queue
  // The node obeyed the first command before it was cut short; the two dropped ones never reached
  // it.
  ASSERT_EQ(node->controls().size(), 1u);
  EXPECT_TRUE(node->isOn());

  // The service starts over with the next command, at once and alone.
  service().off(kMac);
  settle();
  at(7000);
  ASSERT_EQ(controlAdverts().size(), 2u);
  // The command goes out at the very time it was given, so dropping the queue does not bring back
  // the first-advert wait.
  EXPECT_EQ(controlAdverts()[1].start, 5000);
  EXPECT_EQ(controlAdverts()[1].end, 6000);
  EXPECT_FALSE(node->isOn());
  EXPECT_EQ(node->controls().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BothPairings, BeaconMeshQueueDropTest,
                         ::testing::Values(kVanyxBeaconMeshWillStart, kVanyxBeaconWillActivator));

TEST_F(BeaconMeshAirTest, ControlAdvertiserAndSchedulerAreOnAirTogetherAndBothHeard) {
  // The node's real pairing package, alternated by the scheduler, while the control service switches it on.
  auto task = VanyxMeshTask::initWithQuickFrame(VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(node->unprovisionedFrame()));
  // The node holds the same pair key, and the task's frame came from that node, so both sides form
  // the same IV and the node can really decrypt the package.
  task->pairKey = kPairKey;
  task->unicastAddr = meshVector("in_unicast");
  task->localId = meshVector("in_publish");
  const VanyxMeshBeaconNetworkKeys keys{meshVector("in_net_key"), meshVector("in_app_key"), meshVector("in_iv_index")};
  ASSERT_FALSE(calculateRequestPackage(*task, keys, true));
  auto advertising = std::make_shared<VanyxMeshBeaconMeshAdvertisingTask>(*task->orginData, task);
  onMain([&] { subPackages->changeAndStartTask(advertising); });
  service().on(kMac);
  // By now the control advert has been on since 300 and the second sub-package since 400, so both
  // advertisers are active.
  at(450);
  const auto onAir = observer->onAir();
  ASSERT_EQ(onAir.size(), 2u);
  at(1500);
  // The alternating packages replace one another and do not pile up, so the scheduler adds only
  // one advert to that of the control service.
  EXPECT_EQ(maxOnAir, 2u);  // one advert per peripheral manager
  const auto packages = packageAdverts();
  ASSERT_FALSE(packages.empty());
  ASSERT_FALSE(controlAdverts().empty());
  EXPECT_NE(packages[0].advertiser, controlAdverts()[0].advertiser);

  EXPECT_TRUE(node->isOn());
  // The payload is split over two adverts, so the node can only rebuild it after hearing both,
  // which were first sent at 200 and 400.
  const auto heard = node->pairingPackage();
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->plain, meshVector("plain44"));
  EXPECT_EQ(heard->netKey, keys.netKey);
  EXPECT_EQ(heard->appKey, keys.appKey);
  EXPECT_EQ(heard->ivIndex, keys.ivIndex);
  EXPECT_EQ(heard->unicastAddr, meshVector("in_unicast"));
  EXPECT_EQ(heard->publishAddr, meshVector("in_publish"));
  EXPECT_EQ(node->rejectedPackages(), 0u);
}

TEST_F(BeaconMeshAirTest, SubPackagesAlternateAndKeepTheirIndexAcrossATaskChange) {
  auto nodeB = makeNode(kOtherMac);
  auto a = advertisingTask(*node, payload44(0x00));
  auto b = advertisingTask(*nodeB, payload44(0x80));
  onMain([&] { subPackages->changeAndStartTask(a); });
  at(700);
  // The change does not reset the alternation: the next tick, at 800, sends B's second package and
  // not its first.
  onMain([&] { subPackages->changeAndStartTask(b); });  // A's P2 was due next
  at(1100);
  onMain([&] { subPackages->stop(); });
  at(1500);
  EXPECT_FALSE(subPackages->isBroadcasting());
  // The tick at 1000 sent a first package, so a second would be due, yet 1700 brings a first one
  // again. Stopping resets the index, unlike a task change. The first tick comes 200 ms after the
  // start.
  onMain([&] { subPackages->changeAndStartTask(a); });
  at(1800);

  struct Expect {
    // Points into the tasks a and b, which must outlive this table.
    const Bytes* frame;
    int64_t start;
  } expected[] = {{&*a->pacakge1, 200}, {&*a->package2, 400}, {&*a->pacakge1, 600}, {&*b->package2, 800},
                  {&*b->pacakge1, 1000}, {&*a->pacakge1, 1700}};
  const auto packages = packageAdverts();
  ASSERT_EQ(packages.size(), std::size(expected));
  for (size_t i = 0; i < packages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packages[i].frame, *expected[i].frame);
    EXPECT_EQ(packages[i].start, expected[i].start);
  }
  // Each package holds the air until the next tick; after stop the last runs out its 0.3 s.
  EXPECT_EQ(packages[0].end, 400);
  // Started at 1000 with 0.3 s to run. No tick came at 1200 to replace it, because of the stop at
  // 1100.
  EXPECT_EQ(packages[4].end, 1300);
  ASSERT_TRUE(subPackages->currentRequest());
  EXPECT_EQ(subPackages->currentRequest()->identifier, "BeaconMesh");
}

TEST_F(BeaconMeshAirTest, OneShotHoldsTenSecondsAndLengthensLaterControlAdverts) {
  Bytes proxy(26, 0x11);
  // The 0x70 in front is what lets packageAdverts find this frame.
  proxy[0] = 0x70;
  onMain([&] { subPackages->sendData(proxy); });
  // Sending a one-shot changes the duration of the shared control service, and the change outlasts
  // the one-shot itself.
  EXPECT_DOUBLE_EQ(service().advDuration(), 10.0);
  EXPECT_EQ(subPackages->lastSendData(), proxy);
  at(10500);
  service().on(kMac);
  // Far enough for a ten-second control advert that began after 10500 to end; an open one would
  // report -1 as its end.
  at(22000);

  const auto packages = packageAdverts();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].frame, proxy);
  // A one-shot starts at once; it waits neither for the 200 ms tick nor for the 0.3 s of a first
  // control advert.
  EXPECT_EQ(packages[0].start, 0);
  EXPECT_EQ(packages[0].end, 10000);
  const auto controls = controlAdverts();
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].end - controls[0].start, 10000);
  EXPECT_TRUE(node->isOn());
}

TEST_F(BeaconMeshAirTest, StopSendAndStopWithdrawTheOneShot) {
  Bytes proxy(26, 0x22);
  proxy[0] = 0x70;
  onMain([&] { subPackages->sendData(proxy); });
  at(2000);
  onMain([&] { subPackages->stopSend(); });
  // Withdrawing the one-shot also forgets its data.
  EXPECT_FALSE(subPackages->lastSendData());
  at(3000);
  onMain([&] { subPackages->sendData(proxy); });
  at(4000);
  onMain([&] { subPackages->stop(); });
  // Past the ten seconds of the first one-shot, so its end time is shown to start nothing again.
  at(12000);

  const auto packages = packageAdverts();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].start, 0);
  EXPECT_EQ(packages[0].end, 2000);
  EXPECT_EQ(packages[1].start, 3000);
  EXPECT_EQ(packages[1].end, 4000);
}

TEST_F(BeaconMeshAirTest, StopSendLeavesTheAlternatingPackagesOnAir) {
  auto a = advertisingTask(*node, payload44(0x00));
  onMain([&] { subPackages->changeAndStartTask(a); });
  at(300);
  onMain([&] { subPackages->stopSend(); });
  at(1000);
  // Ticks at 200, 400, 600, 800 and 1000. The last falls on the very end of the run and is
  // counted.
  EXPECT_EQ(packageAdverts().size(), 5u);  // every tick from 200 to 1000
}

TEST_F(BeaconMeshAirTest, QuickControlOfTheSigMeshSideReachesTheControlService) {
  // Connects the quick control of the SIG side to the beacon control service.
  vanyxsdk_registerBeaconMeshModule();
  VanyxSIGMeshQuickControl quick;
  quick.setAdvDuration(2.0);
  quick.flash(kMac, 7);
  quick.on(kMac);
  // With two seconds each, the adverts run from 300 to 2300 and from 2300 to 4300, so both are
  // over.
  at(5000);
  // The hooks are process-wide and are cleared before the first assertion, so a failed assertion
  // cannot leave them installed for other tests.
  VanyxSIGMeshInstallQuickControlHooks({});
  const auto controls = node->controls();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].kind, "flash");
  EXPECT_EQ(controls[0].flashDuration, 7);
  EXPECT_EQ(controls[1].kind, "on");
  ASSERT_EQ(controlAdverts().size(), 2u);
  EXPECT_EQ(controlAdverts()[0].end - controlAdverts()[0].start, 2000);
}

TEST_F(BeaconMeshAirTest, NodeReadsItsUnbindAndRecoveryPackages) {
  auto task = VanyxMeshTask::initWithQuickFrame(VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(node->unprovisionedFrame()));
  task->pairKey = kPairKey;
  task->unicastAddr = meshVector("in_unicast");
  const VanyxMeshBeaconNetworkKeys keys{meshVector("in_net_key"), meshVector("in_app_key"), meshVector("in_iv_index")};
  // The unbind advert goes through the control service's queue, not through the sub-package
  // manager.
  service().sendBeaconAdv(calculateUnbindMessage(*task, keys));
  service().sendBeaconAdv(std::nullopt);  // ignored
  at(1500);
  ASSERT_TRUE(node->unbindPlain());
  EXPECT_EQ(*node->unbindPlain(), meshVector("unbind_plain"));

  // The same task is used again; with the node id and the NID its next payload is a recovery
  // payload.
  task->canRecover = true;
  task->recoverNodeId = meshVector("in_recover_node");
  task->nid = meshVector("in_nid");
  ASSERT_FALSE(calculateRequestPackage(*task, keys, true));
  auto recovery = std::make_shared<VanyxMeshBeaconMeshAdvertisingTask>(*task->orginData, task);
  onMain([&] { subPackages->changeAndStartTask(recovery); });
  // Started at 1500, the first package goes out at 1700. That one is enough, since both
  // sub-packages of a recovery are identical.
  at(2000);
  ASSERT_TRUE(node->recoveryPlain());
  EXPECT_EQ(*node->recoveryPlain(), meshVector("recovery_plain"));
}

}  // namespace
}  // namespace vanyx
