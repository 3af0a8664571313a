// Beacon-mesh pairing through the SIG mesh front activator with the SDK started against the test cloud, on
// the virtual radio and the manual clock: simulated beacon-mesh nodes read their packages off the air,
// answer with their provisioned frames and join the simulated mesh network; the test plays the SIG mesh
// manager's part of handing each announced answer back to the front.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "account/smart_user.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "mesh/beacon/activator/mesh_advertising_peripheral_manager.h"
#include "mesh/beacon/activator/mesh_task_manager.h"
#include "mesh/beacon/activator/smart_beacon_mesh_activator.h"
#include "mesh/beacon/service/beacon_adv_service.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_manager_support.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "sdk/session_end.h"
#include "testbed/ble/beacon_mesh/simulated_beacon_mesh_node.h"
#include "testbed/ble/mesh/sig_mesh_pairing_delegate.h"
#include "testbed/ble/mesh/simulated_mesh_network.h"
#include "testbed/ble/mesh/simulated_mesh_node.h"
#include "testbed/ble/settle.h"
#include "testbed/cloud/world_users.h"
#include "testbed/support/notification_log.h"

namespace vanyx::mesh_test {
namespace {

using testbed::SigMeshPairingDelegate;
using testbed::SimulatedBeaconMeshNode;
using testbed::SimulatedMeshNetwork;
using testbed::WorldMesh;

// Yields 12 hex digits, six bytes, as long as i stays within 0 to 255: bmtMac(21) is a1b2c3d4e515,
// while 256 would add a thirteenth digit. The width is fixed and the case lower, so sorting the
// strings sorts by i.
std::string bmtMac(int i) { return fmt::format("a1b2c3d4e5{:02x}", i); }
// The 30 fixed digits and the two from i make a 16-byte key, a different one for each i up to 255.
// node() gives this same key to the cloud, so both ends agree unless a test passes its own
// nodeKey.
std::string bmtKey(int i) { return fmt::format("8f1e2d3c4b5a69788796a5b4c3d2e1{:02x}", i); }

// Fixture that drives the front, the beacon activator and the simulated nodes from one thread.
// startRun() begins a run, run() moves the manual clock in small steps, and between steps settle()
// delivers radio traffic and main-queue work while forwardAnswers() passes announced answers to
// the front. Time-outs are therefore reached by stepping the clock and not by sleeping. The
// delegate collects completions and failures for the whole test, so tests with several rounds
// compare against the count taken before each round.
class BeaconMeshActivatorTest : public MeshManagerCloudTest {
 protected:
  // The order matters: the manual clock and the virtual radio are in place before the shared
  // singletons are reset and before the manager and front are built, so nothing here starts on the
  // real clock or on a radio left by another test.
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    clock.emplace(std::chrono::system_clock::now());
    installBleRadio(air);
    VanyxSmartPeripheralAdvertisingManager::sharedInstance().resetForTesting();
    VanyxBeaconAdvService::sharedInstance().resetForTesting();
    VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
    // The tests with held cloud calls depend on this value: they step the clock for up to 40 s,
    // which leaves room for a 20 s request time-out to be reported. Raising it means raising those
    // limits too.
    VanyxMeshTaskManager::setRequestTimeout(std::chrono::seconds(20));
    vanyxsdk_registerBeaconMeshActivator();
    // A manager left registered by another test would keep whatever keys that test left it.
    VanyxSmartBleMeshSIGMesh::removeAllForTesting();
    manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(cacheHomeMesh(), 0, {});
    ASSERT_FALSE(state_keys_missing());
    state = manager->meshState();
    manager->setIsScanning(true);
    front = VanyxSmartSIGMeshActivator::create();
    front->setMeshState(state);
    front->setDelegate(delegate);
    // The tests observe the activator that the front itself holds, not one of their own, so
    // isRunning() and taskManager() show what the front's calls really did. A failed cast gives
    // null and ends the set-up.
    beacon = std::dynamic_pointer_cast<VanyxSmartBeaconMeshActivator>(front->beaconActivator());
    ASSERT_TRUE(beacon);
    run(0.5);
  }
  // Stops the run first and settles, so that callbacks already queued still find the front and the
  // nodes alive. Only then are they released, and a second settle drains what their release has
  // queued before the manager and the radio go away.
  void TearDown() override {
    front->stopActiveDevice();
    settle();
    front.reset();
    beacon.reset();
    nodes.clear();
    settle();
    manager->setIsScanning(false);
    VanyxSmartBleMeshSIGMesh::removeAllForTesting();
    VanyxSmartPeripheralAdvertisingManager::sharedInstance().resetForTesting();
    VanyxBeaconAdvService::sharedInstance().resetForTesting();
    installBleRadio(nullptr);
    MeshManagerCloudTest::TearDown();
  }

  // The isRunning() check also protects runUntilFinished(): finished() is true for an activator
  // that has not started, so a run that never began would otherwise look like one that ended at
  // once.
  void startRun(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
    front->startBeaconActive(list);
    EXPECT_TRUE(beacon->isRunning()) << "the front started the run";
  }
  // True when there is no manager or its state has no network key. The manager is tested first, so
  // a null one is not dereferenced.
  bool state_keys_missing() const { return !manager || manager->meshState()->netKey().empty(); }
  // Repeats the pair of steps because each can feed the other: a radio event may queue main-queue
  // work, and that work may send again. Three rounds bound the exchange, so no more than three
  // such hand-overs are followed in one call.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      testbed::settleAir(*air);
      testbed::drainMainQueue();
    }
  }
  // Hands each new announcement to the front, as the SIG mesh manager does.
  void forwardAnswers() {
    const auto posted = answers.posted();
    for (; forwarded < posted.size(); ++forwarded) {
      ++announced;
      front->devicePaired(posted[forwarded].object);
    }
  }
  // Moves the manual clock in steps; a cloud request in flight is awaited in real time first.
  void run(double seconds, double step = 0.1) {
    // The small margin absorbs rounding: adding 0.1 ten times gives slightly less than 1, and
    // without it run(1) would take an eleventh, almost empty step. The last step is shortened to
    // fit, so run(0.25) advances 0.1, 0.1 and 0.05.
    for (double t = 0; t < seconds - 1e-9; t += step) {
      settle();
      if (waitForCloud && beacon) {
        testbed::waitUntil([&] {
          testbed::drainMainQueue();
          return delegate->pendingAllocations() == 0 && !beacon->taskManager()->requesting() &&
                 !beacon->taskManager()->preFetching();
        }, std::chrono::seconds(5));
      }
      settle();
      forwardAnswers();
      clock->advanceSeconds(std::min(step, seconds - t));
      settle();
      forwardAnswers();
    }
  }
  // The limit counts manual seconds. Reaching it is not reported here; the caller's checks on
  // completions and failures show it. The extra half second at the end lets through callbacks that
  // follow the end of the run.
  void runUntilFinished(double limit = 60) {
    for (double t = 0; t < limit && !finished(); t += 0.5) run(0.5);
    run(0.5);
  }
  bool finished() {
    testbed::drainMainQueue();
    return beacon && !beacon->isRunning();
  }

  // Puts a node on the air and keeps it in nodes, from which records() builds the list for a run.
  // The cloud is always given bmtKey(i), even when nodeKey sets another key for the node itself;
  // that is how a test makes the two disagree. formerAddress is for a node that was in the mesh
  // before, and needs a matching entry from bmtListInMesh().
  std::shared_ptr<SimulatedBeaconMeshNode> node(int i, uint8_t categoryBit = 0x00, bool cloudKnowsKey = true,
                                                std::string nodeKey = "", std::optional<uint16_t> formerAddress = {}) {
    SimulatedBeaconMeshNode::Config config;
    config.formerAddress = formerAddress;
    config.mac = bmtMac(i);
    config.deviceRand = fmt::format("0bad{:04x}", i);
    config.categoryBit = categoryBit;
    config.pairKey = nodeKey.empty() ? bmtKey(i) : nodeKey;
    config.network = network;
    if (cloudKnowsKey) world.setPairKey(config.mac, bmtKey(i));
    auto n = SimulatedBeaconMeshNode::create(*air, config);
    n->advertiseUnprovisioned();
    nodes.push_back(n);
    return n;
  }
  // Builds the device record straight from the node's current frame, without going through the
  // mesh search. If the frame cannot be parsed, quickFrame is null and the mac stays empty.
  static VanyxSIGMeshDeviceInfoPtr record(const SimulatedBeaconMeshNode& n) {
    auto info = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    info->quickFrame = VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(n.unprovisionedFrame());
    info->activatorType = 2;
    info->provisionType = 1;
    info->mac = info->quickFrame ? info->quickFrame->mac : "";
    return info;
  }
  std::vector<VanyxSIGMeshDeviceInfoPtr> records() {
    std::vector<VanyxSIGMeshDeviceInfoPtr> list;
    for (const auto& n : nodes) list.push_back(record(*n));
    return list;
  }
  // Sorted, because devices may complete in any order. A completion without a device appears as an
  // empty string, so it spoils the comparison instead of being dropped.
  std::vector<std::string> completedMacs() const {
    std::vector<std::string> macs;
    for (const auto& c : delegate->completed()) macs.push_back(c.device ? c.device->mac : "");
    std::sort(macs.begin(), macs.end());
    return macs;
  }

  std::optional<ManualClock> clock;
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<SimulatedMeshNetwork> network = SimulatedMeshNetwork::create();
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
  std::shared_ptr<MeshStateManager> state;
  std::shared_ptr<SigMeshPairingDelegate> delegate = std::make_shared<SigMeshPairingDelegate>(WorldMesh::kMeshId);
  std::shared_ptr<VanyxSmartSIGMeshActivator> front;
  std::shared_ptr<VanyxSmartBeaconMeshActivator> beacon;
  std::vector<std::shared_ptr<SimulatedBeaconMeshNode>> nodes;
  testbed::NotificationLog answers{{kVanyxSearchedPairedBeaconMeshDevice}};
  testbed::NotificationLog starts{{kVanyxBeaconMeshWillStart}};
  // Index of the first entry in answers that has not yet been passed to the front.
  size_t forwarded = 0;
  size_t announced = 0;
  // Whether run() holds the manual clock until address, key and pre-fetch requests have been
  // answered. It must be false while a test holds a cloud call back on purpose.
  bool waitForCloud = true;
};

TEST_F(BeaconMeshActivatorTest, ThreeNodesArePairedOnceEachAndJoinTheMeshWithTheKeysReceived) {
  for (int i = 1; i <= 3; ++i) node(i);
  auto list = records();
  // The same list is prepared and then started. The later checks for one key call and for a single
  // address request of 3 prove that the start uses what was fetched here and does not ask again.
  front->prepareBeaconActive(list);
  run(0.5);
  EXPECT_EQ(callsTo("m.vanyx.device.pair.key.batch.get").size(), 1u) << "the pre-fetch asks once for all three";
  startRun(list);
  runUntilFinished();

  EXPECT_EQ(starts.count(kVanyxBeaconMeshWillStart), 1u);
  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  ASSERT_EQ(completedMacs(), (std::vector<std::string>{bmtMac(1), bmtMac(2), bmtMac(3)}));
  EXPECT_EQ(delegate->addressRequests(), (std::vector<int64_t>{3})) << "the pre-fetched ids are taken over by the start";
  EXPECT_EQ(announced, 3u) << "each answer is announced once although it stays on air";
  for (const auto& c : delegate->completed()) {
    SCOPED_TRACE(c.device->mac);
    EXPECT_EQ(c.companyId, "07d0");
    EXPECT_EQ(c.venderId, "07d0");
    EXPECT_EQ(c.version, "1.0");
    EXPECT_EQ(c.productIdentifier, "bmpid001");
    EXPECT_TRUE(c.isFK);
    EXPECT_EQ(c.extra.value("meshCategoryExt", ""), "0001");
    EXPECT_EQ(c.extra.value("isBeaconMesh", 0), 1);
    EXPECT_TRUE(c.device->extendInfo.contains("resetData"));
    EXPECT_FALSE(c.device->extendInfo.contains("localId")) << "no publish address was asked for";
    EXPECT_EQ(c.device->meshCategroy, (Bytes{0x01, 0x04}));
  }
  for (const auto& n : nodes) {
    
    auto package = n->pairingPackage();
    ASSERT_TRUE(package);
    EXPECT_EQ(package->netKey, WorldMesh::netKey());
    EXPECT_EQ(package->appKey, WorldMesh::appKey());
    EXPECT_EQ(package->ivIndex, state->ivIndex());
    auto joined = n->meshNode();
    ASSERT_TRUE(joined) << "the node joined the mesh network";
    EXPECT_EQ(network->node(joined->address()), joined);
    const auto completed = delegate->completed();
    const Bytes frame = n->unprovisionedFrame();
    // Bytes 1 to 6 of the unprovisioned frame are the mac. The completion is looked up by it
    // because completions need not come in the order of nodes.
    const std::string mac = vanyxsdk_hexString(Bytes(frame.begin() + 1, frame.begin() + 7));
    auto it = std::find_if(completed.begin(), completed.end(), [&](const auto& c) { return c.device->mac == mac; });
    ASSERT_NE(it, completed.end());
    // The node id is the mesh address as four lower-case hex digits, so address 0x0321 would be
    // 0321. This ties what was reported to the delegate to the address the node really took.
    EXPECT_EQ(it->device->nodeId, fmt::format("{:04x}", joined->address())) << "registered at the address it holds";
  }
  EXPECT_FALSE(state->beaconActiving());
}

TEST_F(BeaconMeshActivatorTest, SevenNodesArePairedInTwoFetchCycles) {
  for (int i = 1; i <= 7; ++i) node(i);
  startRun(records());
  runUntilFinished(90);
  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  EXPECT_EQ(delegate->completed().size(), 7u);
  // One fetch cycle serves at most five devices here, so seven are asked for as 5 and then 2, with
  // one key request for each cycle. No pre-fetch comes before this start.
  EXPECT_EQ(delegate->addressRequests(), (std::vector<int64_t>{5, 2}));
  EXPECT_EQ(callsTo("m.vanyx.device.pair.key.batch.get").size(), 2u);
}

TEST_F(BeaconMeshActivatorTest, ANodeThatAsksForAPublishAddressIsReportedWithItsLocalId) {
  auto n = node(1, 0x01);
  startRun(records());
  runUntilFinished();
  ASSERT_EQ(delegate->completed().size(), 1u);
  const auto c = delegate->completed()[0];
  // The default of 0 makes a missing localId fail the comparison, since the expected value is
  // 0x8001.
  EXPECT_EQ(c.device->extendInfo.value("localId", int64_t{0}), 0x8001);
  auto package = n->pairingPackage();
  ASSERT_TRUE(package);
  EXPECT_EQ(package->publishAddr, (Bytes{0xC0, 0x01})) << "0x8001 + 0x4000, two bytes";
  const auto calls = callsTo("vanyx.m.device.ble.mesh.local.id.alloc");
  ASSERT_EQ(calls.size(), 1u);
}

TEST_F(BeaconMeshActivatorTest, AWrongPairKeyReportsNothingAndFailsAfterSixSeconds) {
  // The cloud still hands out bmtKey(1), so the package is encrypted with a key the node does not
  // have. The run goes through all its steps and can end only by the device's own time-out.
  auto n = node(1, 0x00, true, "00112233445566778899aabbccddeeff");
  startRun(records());
  // Five manual seconds are below the limit of six, however long the cloud takes in real time. The
  // failure must therefore come later, in runUntilFinished().
  run(5);
  EXPECT_TRUE(delegate->failed().empty()) << "still within its 6 s";
  runUntilFinished();
  EXPECT_TRUE(delegate->completed().empty());
  EXPECT_EQ(announced, 0u) << "an answer under another key is not taken for a paired device";
  ASSERT_EQ(delegate->failed().size(), 1u);
  EXPECT_EQ(delegate->failed()[0].error.domain, "com.meshkit");
  EXPECT_EQ(delegate->failed()[0].error.code, -1);
  EXPECT_EQ(delegate->failed()[0].error.message, "Mesh Beacon Activator Time out!");
  EXPECT_FALSE(n->pairingPackage()) << "the node could not read its package";
}

TEST_F(BeaconMeshActivatorTest, ANodeThatNeverAnswersFailsWithAnUnbindAdvertThatItObeys) {
  auto n = node(1);
  // Silent means that the node reads its package and sends no answer. It then holds the keys,
  // which it needs in order to accept the unbind that follows the time-out.
  n->setFaults({.silent = true});
  startRun(records());
  runUntilFinished();
  ASSERT_EQ(delegate->failed().size(), 1u);
  EXPECT_EQ(delegate->failed()[0].error.message, "Mesh Beacon Activator Time out!");
  EXPECT_EQ(n->unbindsObeyed(), 1u) << "the key check of the unbind matched the keys it was sent";
  EXPECT_FALSE(n->meshNode());
}

// A record of the mesh's device list for a beacon-mesh node that was a node of the mesh before.
void bmtListInMesh(MeshManagerCloudTest& t, WorldMesh& world, const std::string& mac, uint16_t address,
                   const std::function<VanyxDeviceModelPtr(const Value&)>& cache) {
  Value record = world.addNode(address, Bytes(16, 0x42));
  std::string withColons;
  for (size_t i = 0; i < mac.size(); i += 2) withColons += (i ? ":" : "") + mac.substr(i, 2);
  record["mac"] = withColons;
  cache(record);
  (void)t;
}

// A recovery package goes through a relay node only; without one the recovery ends at its device's 6 s,
// and the failed recovery is re-armed as a pairing instead of being reported.
TEST_F(BeaconMeshActivatorTest, ARecoveryWithoutRelayIsReArmedAsAPairingAndCompletedAsOne) {
  auto n = node(1, 0x02, true, "", 0x0321);
  n->setFaults({.noRelayService = true});
  bmtListInMesh(*this, world, bmtMac(1), 0x0321, [this](const Value& r) { return cacheDevice(r); });
  startRun(records());
  runUntilFinished();
  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  ASSERT_EQ(delegate->completed().size(), 1u);
  const auto c = delegate->completed()[0];
  EXPECT_EQ(c.companyId, "07d0");
  EXPECT_FALSE(c.device->extendInfo.contains("kQuickRecoverSuccess"));
  // The old address 0x0321 would show that the recovery had been reported after all. A different
  // id proves that the device went through address allocation again.
  EXPECT_NE(c.device->nodeId, "0321") << "a new node id, as an ordinary pairing";
  EXPECT_FALSE(n->recoveryPlain()) << "the recovery package is not advertised";
  ASSERT_TRUE(n->pairingPackage());
  EXPECT_TRUE(beacon->taskManager()->taskForMac(bmtMac(1)) == nullptr || !beacon->isRunning());
}

// Runs several cloud faults one after another in a single session, each with a fresh node. An
// empty answer for pair keys has an error of its own, while failed calls, unanswered calls and
// repeatedly empty node ids all end as a request time-out.
TEST_F(BeaconMeshActivatorTest, CloudFailuresAndSilencesEndInTheirErrors) {
  struct Case {
    const char* name;
    std::function<void(WorldMesh&, testbed::TestCloud&)> arrange;
    uint8_t categoryBit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"publish address fails", [](WorldMesh& w, testbed::TestCloud&) { w.failApi("vanyx.m.device.ble.mesh.local.id.alloc"); }, 0x01,
       "Mesh Beacon Activator Request Times Out"},
      {"pair keys fail four times", [](WorldMesh& w, testbed::TestCloud&) { w.failApi("m.vanyx.device.pair.key.batch.get"); }, 0x00,
       "Mesh Beacon Activator Request Times Out"},
      {"pair key missing", [](WorldMesh& w, testbed::TestCloud&) { w.answerApi("m.vanyx.device.pair.key.batch.get", Value::array()); },
       0x00, "Mesh Beacon pair key invalid"},
      {"pair key service silent", [](WorldMesh&, testbed::TestCloud& cloud) { cloud.hold("m.vanyx.device.pair.key.batch.get"); },
       0x00, "Mesh Beacon Activator Request Times Out"},
      {"publish address silent", [](WorldMesh&, testbed::TestCloud& cloud) { cloud.hold("vanyx.m.device.ble.mesh.local.id.alloc"); },
       0x01, "Mesh Beacon Activator Request Times Out"},
      {"node ids empty four times",
       [](WorldMesh& w, testbed::TestCloud&) { w.answerApi("vanyx.m.device.sig.mesh.node.alloc.batch", Value::array()); }, 0x00,
       "Mesh Beacon Activator Request Times Out"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++i;
    // Undoes the fault of the round before, so that each case meets only its own.
    world.restoreApi("vanyx.m.device.ble.mesh.local.id.alloc");
    world.restoreApi("m.vanyx.device.pair.key.batch.get");
    world.restoreApi("vanyx.m.device.sig.mesh.node.alloc.batch");
    nodes.clear();
    c.arrange(world, fixture.cloud());
    // The case name is also a switch: a name containing "silent" turns the wait for the cloud off,
    // because its request is held and would never finish. Keep that word in the name of a case
    // that holds a call, and out of the others.
    waitForCloud = std::string(c.name).find("silent") == std::string::npos;
    const size_t failedBefore = delegate->failed().size();
    // Uses macs 11 to 16, a new one each round, so neither a pair key nor a task from an earlier
    // round can belong to this device.
    node(10 + i, c.categoryBit);
    startRun(records());
    runUntilFinished(40);
    // Lets the held reply go after the run has ended. The check below then expects exactly one
    // failure for the round, so a late reply must not add another.
    fixture.cloud().releaseHeld();
    const auto failed = delegate->failed();
    ASSERT_EQ(failed.size(), failedBefore + 1);
    EXPECT_EQ(failed.back().error.message, c.message);
    EXPECT_TRUE(delegate->completed().empty());
    front->stopActiveDevice();
    settle();
  }
}

TEST_F(BeaconMeshActivatorTest, StopDuringARunMakesNoFinishCallAndLaterAnswersAreIgnored) {
  node(1);
  startRun(records());
  // Waits in real time without moving the manual clock, so the stop falls just after the package
  // goes out and before any time-out can be due.
  testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return beacon->taskManager()->advertisedCount() == 1;
  }, std::chrono::seconds(10));
  front->stopActiveDevice();
  // Three seconds give the node time to answer on the air, and run() still hands any such
  // announcement to the front. The stopped run must report neither a completion nor a failure for
  // it.
  run(3);
  EXPECT_TRUE(delegate->completed().empty());
  EXPECT_TRUE(delegate->failed().empty());
  EXPECT_FALSE(beacon->isRunning());
  EXPECT_FALSE(state->beaconActiving());
}

// Signs out at three points of a run: while pair keys are awaited, while node ids are awaited, and
// after the package is on the air. In each, the failure must reach the delegate before the
// sign-out callback runs, and the call counts must not change afterwards.
TEST_F(BeaconMeshActivatorTest, SignOutFailsTheUnfinishedDevicesOnceBeforeItAnswersAndSendsNothingAfterIt) {
  constexpr const char* kPairKeys = "m.vanyx.device.pair.key.batch.get";
  constexpr const char* kNodeIds = "vanyx.m.device.sig.mesh.node.alloc.batch";
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldUsers::User user;
  user.email = "beaconmesh@example.org";
  user.password = "pw";
  user.uid = "eu1600000000000bmeshuid";
  user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
  users.addUser(user);
  struct Case {
    const char* what;
    const char* held;  // the cloud call the run waits on (none: the node's answer on the air)
  };
  const Case cases[] = {{"pair keys held", kPairKeys}, {"node ids held", kNodeIds}, {"package advertised", nullptr}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++i;
    // 0 means no reply yet, 1 success and 2 an error. The callbacks share ownership of the value,
    // so it stays valid even if one of them comes after the wait has given up. Each round signs in
    // again because the round before ended signed out.
    auto signedIn = std::make_shared<std::atomic<int>>(0);
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [signedIn] { *signedIn = 1; },
                                                  [signedIn](const VanyxError&) { *signedIn = 2; });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return signedIn->load() != 0;
    }));
    ASSERT_EQ(signedIn->load(), 1);
    // The mesh and the front of the session before are over with it: each round pairs in the signed-in
    // user's home through a manager and a front of its own.
    front->stopActiveDevice();
    settle();
    manager->setIsScanning(false);
    VanyxSmartBleMeshSIGMesh::removeAllForTesting();
    manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(cacheHomeMesh(), 0, {});
    ASSERT_FALSE(state_keys_missing());
    state = manager->meshState();
    manager->setIsScanning(true);
    front = VanyxSmartSIGMeshActivator::create();
    front->setMeshState(state);
    front->setDelegate(delegate);
    beacon = std::dynamic_pointer_cast<VanyxSmartBeaconMeshActivator>(front->beaconActivator());
    ASSERT_TRUE(beacon);
    nodes.clear();
    fixture.cloud().clearCalls();
    // The hold is placed before the run starts; otherwise the request could be answered before
    // sign-out, and the round would test a different moment.
    if (c.held) fixture.cloud().hold(c.held);
    waitForCloud = c.held == nullptr;
    const size_t failedBefore = delegate->failed().size();
    auto n = node(20 + i);
    startRun(records());
    if (c.held) {
      ASSERT_TRUE(testbed::waitUntil([&] {
        testbed::drainMainQueue();
        return fixture.cloud().arrivedCount(c.held) > 0;
      }));
    } else {
      ASSERT_TRUE(testbed::waitUntil([&] {
        testbed::drainMainQueue();
        return beacon->taskManager()->advertisedCount() == 1;
      }, std::chrono::seconds(10)));
    }

    // Snapshot taken inside the sign-out callback, so it shows what had happened at that moment
    // and not what the test sees later. The atomic done is written last, so a reader that finds it
    // true also sees the four counts.
    struct Answer {
      std::atomic<bool> done{false};
      size_t failed = 0, completed = 0, pairKeyCalls = 0, nodeIdCalls = 0;
    };
    auto answer = std::make_shared<Answer>();
    auto d = delegate;
    auto* cloud = &fixture.cloud();
    VanyxSmartUser::sharedInstance().loginOut(
        [answer, d, cloud] {
          answer->failed = d->failed().size();
          answer->completed = d->completed().size();
          answer->pairKeyCalls = cloud->callsTo(kPairKeys).size();
          answer->nodeIdCalls = cloud->callsTo(kNodeIds).size();
          answer->done = true;
        },
        [answer](const VanyxError&) { answer->done = true; });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return answer->done.load();
    }));
    const auto failed = delegate->failed();
    ASSERT_EQ(answer->failed, failedBefore + 1) << "the device failed before sign-out answered";
    ASSERT_EQ(failed.size(), failedBefore + 1);
    EXPECT_EQ(failed.back().error.code, VanyxErrorCodeSignedOut);
    ASSERT_TRUE(failed.back().device);
    EXPECT_EQ(failed.back().device->mac, bmtMac(20 + i));
    EXPECT_FALSE(beacon->isRunning());
    EXPECT_FALSE(state->beaconActiving());

    // What comes after: the held answer, the node's own answer on the air, the run's time-outs.
    fixture.cloud().releaseHeld();
    waitForCloud = false;
    run(5);
    // Jumps past both the 6 s of a device and the 20 s of a request in a single step. The run
    // after it delivers whatever those timers would have set off.
    clock->advanceSeconds(30);
    run(2);
    EXPECT_EQ(delegate->failed().size(), failedBefore + 1) << "nothing is reported after sign-out answered";
    EXPECT_TRUE(delegate->completed().empty());
    EXPECT_EQ(fixture.cloud().callsTo(kPairKeys).size(), answer->pairKeyCalls) << "nothing sent after it";
    EXPECT_EQ(fixture.cloud().callsTo(kNodeIds).size(), answer->nodeIdCalls) << "nothing registered after it";
    front->stopActiveDevice();
    settle();
  }
}

// The nodes as the SIG mesh search reports the beacon-mesh frames it hears, counting them: four or more send
// their packages through a relay.
std::vector<VanyxSIGMeshDeviceInfoPtr> bmtSearched(const std::vector<std::shared_ptr<SimulatedBeaconMeshNode>>& nodes) {
  auto& search = VanyxSmartSIGMeshSearch::sharedInstance();
  search.resetForTesting();
  for (const auto& n : nodes) {
    auto frame = VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(n->unprovisionedFrame());
    if (frame) search.handleDiscoveryMeshBeacon(nullptr, frame);
  }
  return search.searchedBeaconDeviceInfo();
}

// Reads the serial from bytes 4 to 7, lowest byte first: 01 00 00 00 gives 1. A frame shorter than
// eight bytes gives 0, which no frame from the phone carries in these tests, since they count from
// 1.
uint32_t bmtSerial(const Bytes& frame) {
  return frame.size() < 8 ? 0 : static_cast<uint32_t>(frame[4]) | static_cast<uint32_t>(frame[5]) << 8 |
                                     static_cast<uint32_t>(frame[6]) << 16 | static_cast<uint32_t>(frame[7]) << 24;
}

TEST_F(BeaconMeshActivatorTest, FiveCountedNodesArePairedThroughTheRelay) {
  for (int i = 1; i <= 5; ++i) node(i);
  const auto list = bmtSearched(nodes);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(VanyxSmartSIGMeshSearch::sharedInstance().scannedBeaconMeshCount(), 5);
  startRun(list);
  runUntilFinished(60);

  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  EXPECT_EQ(completedMacs(), (std::vector<std::string>{bmtMac(1), bmtMac(2), bmtMac(3), bmtMac(4), bmtMac(5)}));
  EXPECT_EQ(announced, 5u) << "an answer heard by scan and by notification is announced once";
  std::vector<std::shared_ptr<SimulatedBeaconMeshNode>> relays;
  for (const auto& n : nodes)
    if (!n->relayFrames().empty()) relays.push_back(n);
  ASSERT_EQ(relays.size(), 1u) << "one relay carries the run";
  const auto& relay = *relays[0];
  const auto frames = relay.relayFrames();
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(bmtSerial(frames[0]), 1u);
  EXPECT_EQ(bmtSerial(frames[1]), 2u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.size(), 80u);
    // Byte 1 is the frame length less three: 0x4D is 77 for a frame of 80 bytes, and 0x35 is 53
    // for the 56 bytes of a recovery frame.
    EXPECT_EQ(f[1], 0x4D);
  }
  EXPECT_EQ(relay.relayFramesRefused(), 0u) << "length byte, serial and CRC-16 checked by the relay";
  EXPECT_GE(relay.relayedPackages(), 5u);
  EXPECT_GE(relay.relayNotifications(), 1u) << "answers came back by notification too";
  for (const auto& n : nodes) {
    auto package = n->pairingPackage();
    ASSERT_TRUE(package);
    EXPECT_EQ(package->plain.size(), 43u) << "the relay's form of the pairing package";
    EXPECT_EQ(package->netKey, WorldMesh::netKey());
    auto joined = n->meshNode();
    ASSERT_TRUE(joined);
    // Looking the address up must lead back to this same node, so two nodes given one address
    // would be noticed.
    EXPECT_EQ(network->node(joined->address()), joined);
    for (const auto& heard : n->heardFrames()) EXPECT_NE(heard[0], 0x48) << "no sub-package went on air";
  }
}

TEST_F(BeaconMeshActivatorTest, ARecoveryThroughTheRelayKeepsTheOldNodeId) {
  // A single device is enough to use the relay here, because a recovery package does not depend on
  // the count of four. The node serves as the relay for its own package.
  node(1, 0x02, true, "", 0x0321);
  bmtListInMesh(*this, world, bmtMac(1), 0x0321, [this](const Value& r) { return cacheDevice(r); });
  startRun(records());
  runUntilFinished();
  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  ASSERT_EQ(delegate->completed().size(), 1u);
  const auto c = delegate->completed()[0];
  EXPECT_EQ(c.device->nodeId, "0321");
  EXPECT_TRUE(c.device->extendInfo.value("kQuickRecoverSuccess", false));
  auto recovery = nodes[0]->recoveryPlain();
  ASSERT_TRUE(recovery);
  // The recovery package begins with the old address, high byte first, so 0x0321 is written as 03
  // 21.
  EXPECT_EQ(Bytes(recovery->begin(), recovery->begin() + 2), (Bytes{0x03, 0x21}));
  EXPECT_FALSE(nodes[0]->pairingPackage()) << "recovered, not paired again";
  const auto frames = nodes[0]->relayFrames();
  ASSERT_FALSE(frames.empty()) << "the node relayed its own recovery package";
  EXPECT_EQ(frames[0].size(), 56u);
  EXPECT_EQ(frames[0][1], 0x35);
}

// Four counted nodes commit the run to the relay. When no relay works, the packages are not sent
// over the air instead: no node gets one, and each device fails by its own time-out. The last case
// differs in that the relay accepts frames but passes none on.
TEST_F(BeaconMeshActivatorTest, WithoutAWorkingRelayEachCountedNodeFailsAtItsSixSeconds) {
  struct Case {
    const char* name;
    SimulatedBeaconMeshNode::Faults faults;
    bool framesWritten;  // the relay connected and took frames
  };
  const Case cases[] = {
      {"relay refused", {.refuseRelay = true}, false},
      {"no fd50 service", {.noRelayService = true}, false},
      {"relay lost its network", {.lostNetwork = true}, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nodes.clear();
    const size_t failedBefore = delegate->failed().size();
    // The numbers do not overlap between rounds: 21 to 24, then 25 to 28, then 29 to 32. Every
    // node gets the fault, so no other candidate can step in as relay.
    for (int i = 1; i <= 4; ++i) node(20 + 4 * round + i)->setFaults(c.faults);
    ++round;
    const auto list = bmtSearched(nodes);
    ASSERT_EQ(list.size(), 4u);
    startRun(list);
    runUntilFinished(40);
    const auto failed = delegate->failed();
    ASSERT_EQ(failed.size(), failedBefore + 4);
    for (size_t k = failedBefore; k < failed.size(); ++k) {
      EXPECT_EQ(failed[k].error.domain, "com.meshkit");
      EXPECT_EQ(failed[k].error.message, "Mesh Beacon Activator Time out!");
    }
    EXPECT_TRUE(delegate->completed().empty());
    size_t frames = 0, relayed = 0;
    for (const auto& n : nodes) {
      frames += n->relayFrames().size();
      relayed += n->relayedPackages();
      EXPECT_FALSE(n->pairingPackage());
      EXPECT_FALSE(n->meshNode());
    }
    EXPECT_EQ(frames > 0, c.framesWritten);
    EXPECT_EQ(relayed, 0u);
    front->stopActiveDevice();
    settle();
  }
}

TEST_F(BeaconMeshActivatorTest, RelayCandidatesThatRefuseArePassedOverForOneThatServes) {
  for (int i = 1; i <= 4; ++i) node(40 + i);
  // Only the fourth node is left to serve. Since the failed list must stay empty, the attempts on
  // the other three may not cost any device its pairing.
  for (int i = 0; i < 3; ++i) nodes[i]->setFaults({.refuseRelay = true});
  startRun(bmtSearched(nodes));
  runUntilFinished(60);
  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  EXPECT_EQ(delegate->completed().size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(nodes[i]->relayFrames().empty());
  EXPECT_GE(nodes[3]->relayedPackages(), 4u) << "the one candidate that accepts carries every package";
}

// A frame is 28 bytes up to and including the length byte at offset 27, then the package, then two
// bytes of CRC. A package of 50 bytes gives 28 + 50 + 2 = 80, and one of 26 gives 56.
TEST(BeaconMeshRelayFrame, FramesCarrySerialLengthsAndCrcHighByteFirst) {
  const Bytes extra(50, 0x11);
  const Bytes first = VanyxMeshAdvertisingPeripheralManager::relayFrame(extra, 1);
  ASSERT_EQ(first.size(), 80u);
  EXPECT_EQ(first[1], 0x4D);
  EXPECT_EQ(Bytes(first.begin() + 4, first.begin() + 8), (Bytes{0x01, 0x00, 0x00, 0x00}));
  // 0x3E is 62, the number of bytes from offset 16 to the end of the package at offset 77, with
  // the CRC left out. This field has its high byte first, while the serial at offset 4 has its low
  // byte first.
  EXPECT_EQ(Bytes(first.begin() + 14, first.begin() + 16), (Bytes{0x00, 0x3E}));
  EXPECT_EQ(first[27], 0x32);
  // CRC-16/MODBUS of offsets 4 to the end of the package, written high byte first.
  uint16_t crc = 0xFFFF;
  for (size_t i = 4; i < 78; ++i) {
    crc ^= first[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  EXPECT_EQ(first[78], crc >> 8);
  EXPECT_EQ(first[79], crc & 0xFF);
  const Bytes second = VanyxMeshAdvertisingPeripheralManager::relayFrame(extra, 2);
  EXPECT_EQ(second[4], 0x02);
  const Bytes recovery = VanyxMeshAdvertisingPeripheralManager::relayFrame(Bytes(26, 0x22), 1);
  ASSERT_EQ(recovery.size(), 56u);
  EXPECT_EQ(recovery[1], 0x35);
  EXPECT_EQ(recovery[27], 0x1A);
  // Notifications: 48 bytes are ignored; 49 are read at bytes 21 to 46.
  EXPECT_FALSE(VanyxMeshAdvertisingPeripheralManager::frameOfRelayNotification(Bytes(48, 0)));
}

// The relay node's own reading of the phone's frames: what it takes and what it refuses.
TEST(BeaconMeshRelayFrame, TheRelayTakesThePhonesFramesAndRefusesDamagedOnes) {
  const Bytes extra(50, 0x68);
  const Bytes recovery(26, 0x60);
  const Bytes good = VanyxMeshAdvertisingPeripheralManager::relayFrame(extra, 2);
  struct Case {
    const char* what;
    Bytes frame;
    uint32_t lastSerial;
    std::optional<Bytes> package;
  };
  // Changes one bit of a copy, so the good frame stays intact for the other cases. Byte 1 lies
  // before the range of the CRC, so only the length check can refuse it; byte 40 is inside the
  // package, and byte 79 is the low byte of the CRC itself.
  auto flipped = [&](size_t at) {
    Bytes f = good;
    f[at] ^= 0x01;
    return f;
  };
  const Case cases[] = {
      {"a pairing frame", good, 1, extra},
      {"a recovery frame", VanyxMeshAdvertisingPeripheralManager::relayFrame(recovery, 1), 0, recovery},
      {"a serial already taken", good, 2, std::nullopt},
      {"a wrong length byte", flipped(1), 1, std::nullopt},
      {"a damaged package", flipped(40), 1, std::nullopt},
      {"a damaged CRC", flipped(79), 1, std::nullopt},
      {"cut short", Bytes(good.begin(), good.end() - 1), 1, std::nullopt},
  };
  // A frame is taken only if its serial is above the last one: the good frame has serial 2, so it
  // passes after 1 and is refused after 2. A refused frame yields no package at all, not a partial
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SimulatedBeaconMeshNode::packageOfRelayFrame(c.frame, c.lastSerial), c.package);
  }
}

}  // namespace
}  // namespace vanyx::mesh_test

namespace vanyx::mesh_test {
namespace {

// A device the cloud gives no node id fails in the fourth fetch cycle that leaves it without one: a fifth
// is never asked for.
TEST_F(BeaconMeshActivatorTest, ATaskFailsAfterExactlyFourFetchCyclesWithoutANodeId) {
  // The cloud answers normally but with an empty list, so every cycle completes and still leaves
  // the device without an id. This tests the count of cycles, not the time-out of a request.
  world.answerApi("vanyx.m.device.sig.mesh.node.alloc.batch", Value::array());
  node(40);
  startRun(records());
  runUntilFinished(40);
  const auto failed = delegate->failed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.back().error.message, "Mesh Beacon Activator Request Times Out");
  // Ten more seconds after the failure give a fifth request the chance to appear before the calls
  // are counted.
  run(10);
  EXPECT_EQ(callsTo("vanyx.m.device.sig.mesh.node.alloc.batch").size(), 4u);
  EXPECT_TRUE(delegate->completed().empty());
}

}  // namespace
}  // namespace vanyx::mesh_test
