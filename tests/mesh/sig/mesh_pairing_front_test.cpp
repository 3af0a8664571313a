// The pairing front and the standard activator with the SDK started against the test cloud, on the virtual
// radio and the manual clock: unprovisioned simulated devices are provisioned over PB-GATT, become nodes of
// one simulated mesh network and are configured through their own proxy service, with addresses from the
// cloud's batch allocation, one report per device, the proxy kept from one device to the next and handed
// over at the end, the pairing analytics opened and closed, and the front's refusals and address counts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>

#include "ble/ble_scan_support.h"
#include "ble/platform/agent.h"
#include "foundation/hex.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/mesh_manager_support.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/node/smart_sig_mesh_standard_activator.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/http/http_session.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/mesh/sig_mesh_pairing_delegate.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"
#include "testbed/ble/settle.h"
#include "testbed/support/clock_step.h"
#include "testbed/support/notification_log.h"

namespace vanyx::mesh_test {
namespace {

using testbed::SigMeshPairingDelegate;
using testbed::SimulatedMeshNetwork;
using testbed::SimulatedMeshNode;
using testbed::SimulatedMeshProxy;
using testbed::WorldMesh;
using FrontStep = testbed::SimulatedProvisioningDevice::Step;

Bytes frontHex(std::string_view text) { return vanyxsdk_dataFromHexString(text); }
Bytes frontAddress(int64_t a) { return Bytes{static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}; }

// Records what nodes answer through the proxy that was handed over.
class FrontStatuses : public ProvisionedMeshNodeResponseHandler {
 public:
  void proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode&, const Bytes& value, const Bytes& src) override {
    std::lock_guard lock(mutex);
    lines.push_back(vanyxsdk_hexString(src) + " " + vanyxsdk_hexString(value));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class MeshPairingFrontTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    clock.emplace(std::chrono::system_clock::now());
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({"dc23"});
    VanyxSmartMeshEventManager::sharedInstance().resetForTesting();
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(cacheHomeMesh(), 0, {});
    state = manager->meshState();
    state->setKeyIndex(frontHex("0000"));
    state->setFlags(frontHex("00"));
    state->setSourceAddress(frontHex("6001"));
    agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    front = VanyxSmartSIGMeshActivator::create();
    front->setMeshState(state);
    front->setDelegate(delegate);
  }
  void TearDown() override {
    vanyxsdk_setSIGMeshActivatorFactories({});
    front->stopActiveDevice();
    settle();
    front.reset();
    devices.clear();
    settle();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
    VanyxSIGMeshSettings::sharedInstance().resetForTesting();
    VanyxSmartMeshEventManager::sharedInstance().resetForTesting();
    MeshManagerCloudTest::TearDown();
  }

  void settle() {
    for (int round = 0; round < 8; ++round) {
      testbed::settleAir(*air);
      testbed::drainMainQueue();
      if (front) {
        if (auto node = front->standardActivator()->provisionedMeshNode()) node->taskQueue()->sync([] {});
        if (auto node = front->activeNode()) node->taskQueue()->sync([] {});
      }
    }
  }
  // Moves the manual clock in small steps; a cloud allocation in flight is awaited in real time first.
  void advance(double seconds, double step = 0.05) {
    for (double t = 0; t < seconds - 1e-9;) {
      testbed::waitUntil([&] { return delegate->pendingAllocations() == 0; }, std::chrono::seconds(10));
      settle();
      const double moved = testbed::nextClockStep(*clock, step, seconds - t);
      clock->advanceSeconds(moved);
      t += moved;
      settle();
    }
  }
  // Runs until every device is reported or `limit` seconds of SDK time pass.
  void runPairing(size_t reports, double limit = 120) {
    for (double t = 0; t < limit; t += 0.5) {
      if (delegate->completed().size() + delegate->failed().size() >= reports && !front->isRunning()) break;
      advance(0.5);
    }
    advance(1);
  }

  // An unprovisioned device with one element (OnOff and Lightness servers) joining the mesh network.
  std::shared_ptr<SimulatedMeshProxy> device(uint8_t last, testbed::SimulatedProvisioningDevice::Faults faults = {},
                                             size_t elements = 1,
                                             std::function<void(SimulatedMeshProxy::Unprovisioned&)> more = nullptr) {
    SimulatedMeshProxy::Unprovisioned setup;
    if (more) more(setup);
    setup.mac = Bytes{0xDC, 0x23, 0x00, 0x00, 0x00, last};
    setup.elements.assign(elements, SimulatedMeshNode::Element{{0x0000, 0x1000, 0x1300}, {}});
    setup.compositionProductId = 0x3412;
    setup.compositionVersionId = 0x3132;
    setup.faults = faults;
    auto d = SimulatedMeshProxy::createUnprovisioned(*air, network, std::move(setup));
    devices.push_back(d);
    return d;
  }
  // The scanner's record of a device.
  VanyxSIGMeshDeviceInfoPtr record(const std::shared_ptr<SimulatedMeshProxy>& d, uint8_t last,
                                   std::string type = "0010", uint64_t activatorType = 0) {
    auto peripheral = blescantest::discoveredThroughScan(agent, d->identifier(), [&] {
      for (int i = 0; i < 3; ++i) {
        clock->advanceSeconds(0.1);
        testbed::settleAir(*air);
        testbed::drainMainQueue();
      }
      agent->stopDiscovering();
      testbed::settleAir(*air);
      testbed::drainMainQueue();
    });
    auto info = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    info->peripheral = peripheral;
    info->provisionType = 1;
    info->activatorType = activatorType;
    info->mac = fmt::format("dc23000000{:02x}", last);
    info->type = std::move(type);
    return info;
  }

  std::vector<std::pair<std::string, Value>> events() {
    testbed::drainMainQueue();
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& n : analytics.posted())
      if (n.userInfo.is_object()) out.emplace_back(n.userInfo.value("event", ""), n.userInfo.value("attributes", Value()));
    return out;
  }

  std::optional<ManualClock> clock;
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<SimulatedMeshNetwork> network = SimulatedMeshNetwork::create();
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
  std::shared_ptr<MeshStateManager> state;
  std::shared_ptr<VanyxBLEAgent> agent;
  std::shared_ptr<SigMeshPairingDelegate> delegate = std::make_shared<SigMeshPairingDelegate>(WorldMesh::kMeshId);
  std::shared_ptr<VanyxSmartSIGMeshActivator> front;
  std::vector<std::shared_ptr<SimulatedMeshProxy>> devices;
  testbed::NotificationLog analytics{{kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}};
};

TEST_F(MeshPairingFrontTest, ThreeDevicesArePairedOneAfterTheOtherAndTheLastIsHandedOverAsProxy) {
  std::vector<VanyxSIGMeshDeviceInfoPtr> list;
  for (uint8_t i = 1; i <= 3; ++i) list.push_back(record(device(i), i));
  std::vector<bool> firstConnectedAtReport;
  delegate->onCompleted = [&](const SigMeshPairingDelegate::Completed&) {
    firstConnectedAtReport.push_back(list[0]->peripheral->isConnected());
  };
  front->startActive(list);
  runPairing(3);

  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  const auto completed = delegate->completed();
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_EQ(delegate->addressRequests(), (std::vector<int64_t>{1, 1, 1})) << "one address per device";
  const auto given = delegate->addressesGiven();
  ASSERT_EQ(given.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto node = devices[i]->node();
    ASSERT_TRUE(node) << "provisioned and joined the network";
    EXPECT_EQ(node->address(), given[i]);
    EXPECT_EQ(completed[i].device, list[i]);
    EXPECT_EQ(completed[i].device->nodeId, fmt::format("{:04x}", given[i]));
    EXPECT_EQ(completed[i].devKey, vanyxsdk_hexString(devices[i]->provisioning()->deviceKey()));
    EXPECT_EQ(completed[i].version, "2.1");
    EXPECT_EQ(completed[i].productIdentifier, "3412");
    EXPECT_EQ(completed[i].companyId, "07d0");
    EXPECT_EQ(completed[i].venderId, "01") << "Light Lightness Server on the first element";
    EXPECT_FALSE(completed[i].isFK);
    EXPECT_EQ(completed[i].extra, (Value{{"meshCategoryExt", "1234"}}));
    EXPECT_EQ(completed[i].device->firmwareVersion, "1.2") << "the revision's third and fourth characters";
    EXPECT_TRUE(node->hasAppKey());
    EXPECT_FALSE(node->boundModels().empty());
  }
  // The first node is kept as proxy while the second pairs, and dropped once the second takes over.
  EXPECT_EQ(firstConnectedAtReport, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(list[0]->peripheral->isConnected());
  EXPECT_FALSE(list[1]->peripheral->isConnected());
  EXPECT_TRUE(list[2]->peripheral->isConnected());
  auto proxy = front->activeNode();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->peripheral()->UUIDString(), list[2]->peripheral->UUIDString());
  EXPECT_FALSE(front->popProxyedNode()) << "the last node is handed over, not kept";
  EXPECT_FALSE(front->isRunning());
  EXPECT_FALSE(state->standardActiving());

  // The mesh answers through the handed-over proxy, each node with the keys it received.
  auto statuses = std::make_shared<FrontStatuses>();
  proxy->setReponseHandler(statuses);
  for (size_t i = 0; i < 3; ++i) {
    proxy->createSessionWithDestinationAddress(frontAddress(given[i]),
                                               VanyxSIGMeshCommondModel::initWithOpCode(0x8201, {}, false));
    advance(1);
  }
  {
    std::lock_guard lock(statuses->mutex);
    ASSERT_EQ(statuses->lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(statuses->lines[i], fmt::format("{:04x} 00", given[i]));
  }

  // Each pairing record opened with the success report and closed by the manager's side.
  const auto sent = events();
  size_t starts = 0, successes = 0, summaries = 0;
  for (const auto& [id, attributes] : sent) {
    if (id == "bc78b0af622a504d8d1d7dc12bf84f0c") {
      ++starts;
      EXPECT_EQ(attributes.value("type", ""), "ble_config_sigmesh");
      EXPECT_EQ(attributes.value("token", "").rfind("pairID_", 0), 0u);
    }
    if (id == "3c99d3ab3debaf41d896296b490d2a85") {
      ++successes;
      EXPECT_EQ(attributes.value("result", ""), "success");
      EXPECT_TRUE(attributes.contains("time"));
      EXPECT_EQ(attributes.value("firmwareVersion", ""), "2.1");
    }
    if (id == "e6b5236772babeeddbe2f95e5b760eae") ++summaries;
  }
  EXPECT_EQ(starts, 3u);
  EXPECT_EQ(successes, 3u);
  EXPECT_EQ(summaries, 3u);
  for (const auto& r : list) EXPECT_FALSE(VanyxSmartMeshEventManager::sharedInstance().fetchEventFromMac(r->mac));
}

// A radio that completes the phone's disconnection some time after the request (BlueZ does): the node's own
// connection waits for the provisioning link to be down, instead of taking the still-open link that is
// about to drop.
TEST_F(MeshPairingFrontTest, ALateDisconnectionOfTheProvisioningLinkStillLeavesAConfiguredNode) {
  auto d = device(0x91);
  d->device().setDisconnectLatency(std::chrono::milliseconds(300));
  front->startActive({record(d, 0x91)});
  runPairing(1);
  EXPECT_TRUE(delegate->failed().empty()) << (delegate->failed().empty() ? "" : delegate->failed()[0].error.message);
  ASSERT_EQ(delegate->completed().size(), 1u);
  ASSERT_TRUE(d->node());
  EXPECT_TRUE(d->node()->hasAppKey());
  EXPECT_FALSE(d->node()->boundModels().empty());
}

TEST_F(MeshPairingFrontTest, EveryProvisioningFailureIsReportedOnceAndTheRunGoesOn) {
  using Faults = testbed::SimulatedProvisioningDevice::Faults;
  auto with = [](std::function<void(Faults&)> set) {
    Faults f;
    set(f);
    return f;
  };
  struct Row {
    const char* name;
    Faults faults;
    size_t elements;
    int64_t code;
    const char* step;  // of the device's pairing record
  };
  const std::vector<Row> rows = {
      {"our own public key reflected", with([](Faults& f) { f.reflectPublicKey = true; }), 1, 605,
       "mesh_send_public_key"},
      {"a public key off the curve", with([](Faults& f) { f.offCurvePublicKey = true; }), 1, 605,
       "mesh_send_public_key"},
      {"our own confirmation reflected", with([](Faults& f) { f.reflectConfirmation = true; }), 1, 609,
       "mesh_random_confirm"},
      {"a wrong confirmation", with([](Faults& f) { f.wrongConfirmation = true; }), 1, 609, "mesh_random_confirm"},
      {"a short Capabilities PDU", with([](Faults& f) { f.shortCapabilities = true; }), 1, 602, "mesh_invite"},
      {"nine elements leave the address's block of 8", {}, 9, 604, "mesh_node_id_get"},
      {"silent at the data", with([](Faults& f) { f.silentAt = FrontStep::data; }), 1, 612,
       "mesh_send_data_provision"},
      {"a Failed PDU at the data", with([](Faults& f) { f.failedPduAt = FrontStep::data; }), 1, 611,
       "mesh_send_data_provision"},
  };
  // Each faulty device sits between two good ones: the run reports it once and pairs the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    delegate = std::make_shared<SigMeshPairingDelegate>(WorldMesh::kMeshId);
    front->setDelegate(delegate);
    devices.clear();
    auto bad = device(0x10, row.faults, row.elements);
    auto good = device(0x11);
    const std::vector<VanyxSIGMeshDeviceInfoPtr> list = {record(bad, 0x10), record(good, 0x11)};
    // The manager opened the faulty device's pairing record: the failure fills in its step and error.
    VanyxSmartMeshEventManager::sharedInstance().startPairEventWithDiscoveryDeviceMac(list[0]->mac,
                                                                                      "ble_config_sigmesh", "t");
    front->startActive(list);
    runPairing(2);
    auto pairing = VanyxSmartMeshEventManager::sharedInstance().fetchEventFromMac(list[0]->mac);
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->step(), row.step);
    EXPECT_EQ(pairing->errorCode(), row.code);
    EXPECT_FALSE(pairing->errorMsg().empty());
    ASSERT_EQ(delegate->failed().size(), 1u);
    EXPECT_EQ(delegate->failed()[0].device, list[0]);
    EXPECT_EQ(delegate->failed()[0].error.domain, kVanyxMeshProvisionErrorDomain);
    EXPECT_EQ(delegate->failed()[0].error.code, row.code) << delegate->failed()[0].error.message;
    EXPECT_FALSE(bad->node()) << "not provisioned";
    EXPECT_FALSE(list[0]->peripheral->isConnected()) << "a failed device is disconnected";
    ASSERT_EQ(delegate->completed().size(), 1u);
    EXPECT_EQ(delegate->completed()[0].device, list[1]);
    advance(15, 0.5);
    EXPECT_EQ(delegate->log().size(), 2u) << "one report per device";
    front->popProxyedNode();
  }
}

TEST_F(MeshPairingFrontTest, ALinkDroppedAtEachStepGivesThatStepsCodeAndNothingAfter) {
  const std::vector<std::pair<FrontStep, int64_t>> rows = {
      {FrontStep::invite, 613}, {FrontStep::publicKey, 614}, {FrontStep::confirmation, 615},
      {FrontStep::random, 616}, {FrontStep::data, 617}};
  for (const auto& [step, code] : rows) {
    SCOPED_TRACE(code);
    delegate = std::make_shared<SigMeshPairingDelegate>(WorldMesh::kMeshId);
    front->setDelegate(delegate);
    devices.clear();
    auto d = device(0x20);
    d->dropProvisioningLinkAt(step);
    front->startActive({record(d, 0x20)});
    runPairing(1);
    advance(15, 0.5);
    ASSERT_EQ(delegate->failed().size(), 1u);
    EXPECT_EQ(delegate->failed()[0].error.code, code);
    EXPECT_TRUE(delegate->completed().empty());
  }
}

TEST_F(MeshPairingFrontTest, AnAllocatedAddressAlreadyInTheMeshIsAskedForAgain) {
  world.handOutAddressNext(0x0005);
  delegate->addUsedAddress(0x0005);
  auto d = device(0x30);
  front->startActive({record(d, 0x30)});
  runPairing(1);
  ASSERT_EQ(delegate->completed().size(), 1u);
  const auto allocated = world.allocatedAddresses();
  ASSERT_EQ(allocated.size(), 2u);
  EXPECT_EQ(allocated[0], 0x0005u);
  ASSERT_TRUE(d->node());
  EXPECT_EQ(d->node()->address(), allocated[1]);
  EXPECT_NE(allocated[1], 0x0005u);
}

TEST_F(MeshPairingFrontTest, TheFrontRefusesWithoutKeysOrWhileRunningAndStopFailsWhatIsLeft) {
  // A mesh without its keys starts nothing.
  auto keyless = std::make_shared<MeshStateManager>();
  auto other = VanyxSmartSIGMeshActivator::create();
  other->setMeshState(keyless);
  other->setDelegate(delegate);
  auto d1 = device(0x41);
  auto d2 = device(0x42);
  const std::vector<VanyxSIGMeshDeviceInfoPtr> list = {record(d1, 0x41), record(d2, 0x42)};
  other->startActive(list);
  advance(2);
  EXPECT_FALSE(other->isRunning());
  EXPECT_EQ(d1->connectRequests(), 0u);

  // A second start while the first runs leaves the queue as it is.
  front->startActive(list);
  advance(0.2);
  EXPECT_TRUE(front->isRunning());
  front->startActive({list[1]});
  EXPECT_EQ(front->standardActivator()->devList().size(), 2u);

  // Beacon-mesh records given to startActive are not paired.
  auto beacon = record(device(0x43), 0x43, "0010", 2);
  EXPECT_EQ(front->standardActivator()->devList().size(), 2u);

  // Stopping mid-run fails every record left, the one in work included, with the stop's cancel error.
  front->stopActiveDevice();
  settle();
  const auto failed = delegate->failed();
  ASSERT_EQ(failed.size(), 2u);
  for (const auto& f : failed) {
    EXPECT_EQ(f.error.domain, "com.ble.www");
    EXPECT_EQ(f.error.code, 100);
    EXPECT_EQ(f.error.message, "VANYX_BLE_CONFIG_CANCEL");
  }
  EXPECT_FALSE(front->isRunning());
  EXPECT_TRUE(front->standardActivator()->devList().empty());
  advance(15, 0.5);
  EXPECT_EQ(delegate->failed().size(), 2u) << "nothing reported after the stop";
  EXPECT_TRUE(delegate->completed().empty());

  // A list of beacon-mesh records only starts the standard activator on an empty queue: no report.
  front->startActive({beacon});
  advance(1);
  EXPECT_FALSE(front->isRunning());
  EXPECT_EQ(delegate->failed().size(), 2u);
}

TEST_F(MeshPairingFrontTest, ASpecialDeviceIsNeverKeptAsProxyAndIsResetWhenItsRegistrationFails) {
  // Special product type 1052: registered, reported, never kept.
  auto s = device(0x51);
  auto g = device(0x52);
  const std::vector<VanyxSIGMeshDeviceInfoPtr> list = {record(s, 0x51, "1052"), record(g, 0x52)};
  front->startActive(list);
  runPairing(2);
  ASSERT_EQ(delegate->completed().size(), 2u);
  EXPECT_EQ(delegate->specialRegistrations(), std::vector<std::string>{"1052"});
  EXPECT_FALSE(list[0]->peripheral->isConnected()) << "a special device is not kept as proxy";

  // A special device whose registration fails is reset, then reported failed.
  delegate = std::make_shared<SigMeshPairingDelegate>(WorldMesh::kMeshId);
  delegate->failSpecialRegistration(VanyxError("com.meshkit", 204702, "group failed"));
  front->setDelegate(delegate);
  auto r = device(0x53);
  front->startActive({record(r, 0x53, "2053")});
  runPairing(1);
  ASSERT_EQ(delegate->failed().size(), 1u);
  EXPECT_EQ(delegate->failed()[0].error.code, 204702);
  ASSERT_TRUE(r->node());
  EXPECT_TRUE(r->node()->wasReset()) << "reset so that it can be paired again";
  EXPECT_TRUE(delegate->completed().empty());
}

TEST_F(MeshPairingFrontTest, ALinkThatShowsTheProxyServiceIsReusedForTheConfiguration) {
  auto d = device(0x81, {}, 1, [](SimulatedMeshProxy::Unprovisioned& u) { u.proxyServiceFromStart = true; });
  front->startActive({record(d, 0x81)});
  runPairing(1);
  ASSERT_EQ(delegate->completed().size(), 1u);
  ASSERT_TRUE(d->node());
  EXPECT_TRUE(d->node()->hasAppKey());
  EXPECT_EQ(d->connectRequests(), 1u) << "provisioned and configured over one link";
}

TEST_F(MeshPairingFrontTest, AProxyServiceGoneAfterProvisioningEndsTheDeviceWithAFailure) {
  auto d = device(0x82, {}, 1, [](SimulatedMeshProxy::Unprovisioned& u) {
    u.proxyServiceFromStart = true;
    u.noProxyServiceWhenProvisioned = true;
  });
  front->startActive({record(d, 0x82)});
  runPairing(1, 90);
  EXPECT_FALSE(front->isRunning()) << "the fresh connection's own bounds end the device";
  ASSERT_EQ(delegate->failed().size(), 1u);
  EXPECT_TRUE(delegate->completed().empty());
}

// A manager that answers none of the front's requests: the address request fails at once, so the device
// ends with 604 instead of waiting for ever.
class SilentManager : public VanyxSmartSIGMeshActivatorDelegate {
 public:
  void activatorDidFailedToActiveDevice(VanyxSmartSIGMeshActivator&, const VanyxSIGMeshDeviceInfoPtr&,
                                        const VanyxError& error) override {
    std::lock_guard lock(mutex);
    codes.push_back(error.code);
  }
  std::mutex mutex;
  std::vector<int64_t> codes;
};

TEST_F(MeshPairingFrontTest, AManagerThatCannotAllocateEndsTheDeviceWith604) {
  auto silent = std::make_shared<SilentManager>();
  front->setDelegate(silent);
  auto d = device(0x61);
  front->startActive({record(d, 0x61)});
  for (int i = 0; i < 40 && front->isRunning(); ++i) advance(0.5);
  EXPECT_FALSE(front->isRunning());
  std::lock_guard lock(silent->mutex);
  EXPECT_EQ(silent->codes, std::vector<int64_t>{604});
  EXPECT_FALSE(d->node());
}

// A stand-in for the quick activator, made through the front's factory: it asks for addresses with 12
// devices waiting.
class QuickStandIn : public VanyxSmartSIGMeshActivatorProtocol {
 public:
  void addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override {
    if (!list.empty()) devices = list;
  }
  void addDeviceInfo(VanyxSIGMeshDeviceInfoPtr d) override { devices.push_back(std::move(d)); }
  std::vector<VanyxSIGMeshDeviceInfoPtr> devList() const override { return devices; }
  void startActivator() override { running = true; }
  void stopActivator() override { running = false; }
  std::shared_ptr<MeshStateManager> meshState() const override { return state; }
  void setMeshState(std::shared_ptr<MeshStateManager> s) override { state = std::move(s); }
  bool isRunning() const override { return running; }
  void setIsRunning(bool r) override { running = r; }
  std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate() const override { return front.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> d) override { front = std::move(d); }
  std::optional<int64_t> unactivedDevCount() const override { return 12; }
  std::shared_ptr<ProvisionedMeshNode> provisionedMeshNode() const override { return node; }
  std::shared_ptr<ProvisionedMeshNode> node;

  std::vector<VanyxSIGMeshDeviceInfoPtr> devices;
  std::shared_ptr<MeshStateManager> state;
  bool running = false;
  std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> front;
};

TEST_F(MeshPairingFrontTest, TheQuickBatchAsksForAtMostFiveAddressesRunsFirstAndEachRoadSetsTheActiveNode) {
  auto quick = std::make_shared<QuickStandIn>();
  vanyxsdk_setSIGMeshActivatorFactories({[quick] { return quick; }, nullptr});
  front = VanyxSmartSIGMeshActivator::create();
  auto quickFront = front;
  quickFront->setMeshState(state);
  quickFront->setDelegate(delegate);
  auto standardRecord = record(device(0x71), 0x71);
  auto quickRecord = record(device(0x72), 0x72, "0010", 1);
  quickFront->startActive({standardRecord, quickRecord});
  testbed::drainMainQueue();  // the front starts on the main queue
  EXPECT_TRUE(quick->running) << "the quick batch first";
  EXPECT_FALSE(quickFront->standardActivator()->isRunning());
  EXPECT_EQ(quick->devices, std::vector<VanyxSIGMeshDeviceInfoPtr>{quickRecord});
  EXPECT_EQ(quickFront->standardActivator()->devList(), std::vector<VanyxSIGMeshDeviceInfoPtr>{standardRecord});
  std::atomic<size_t> given{0};
  quickFront->activatorRegistDeviceWithNodeIdsBlock(
      *quick, [&](const std::vector<int64_t>& ids, const std::optional<VanyxError>&) { given = ids.size(); });
  testbed::waitUntil([&] { return given.load() > 0; });
  EXPECT_EQ(delegate->addressRequests(), std::vector<int64_t>{5});
  EXPECT_EQ(given.load(), 5u);
  // The quick batch's end starts the standard list.
  quick->running = false;
  quickFront->activatorDidFinishAllDevice(*quick, nullptr);
  EXPECT_TRUE(quickFront->standardActivator()->isRunning());
  runPairing(1);
  ASSERT_EQ(delegate->completed().size(), 1u);
  auto standardNode = quickFront->activeNode();
  ASSERT_TRUE(standardNode) << "the standard road's node, its peripheral connected";
  EXPECT_EQ(standardNode->peripheral()->UUIDString(), standardRecord->peripheral->UUIDString());

  // A quick device reported complete with its peripheral connected: the quick road's node.
  quick->node = ProvisionedMeshNode::initWithBLEPeripheral(standardRecord->peripheral, agent, state, {});
  auto quickDone = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>(*standardRecord);
  quickDone->activatorType = 1;
  quickFront->activatorDidCompleteDevice(*quick, quickDone, "00", "1.0", "0001", "07d0", "02", false, Value::object());
  EXPECT_EQ(quickFront->activeNode(), quick->node);
  EXPECT_EQ(delegate->completed().size(), 2u) << "passed on to the manager";
}

// The manager's side of the front, as the app sees it.
class FrontManagerReports : public VanyxSmartSIGMeshManagerDelegate {
 public:
  void sigMeshManagerDidActiveSubDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& device,
                                        const std::optional<std::string>& devId,
                                        const std::optional<VanyxError>& error) override {
    add(fmt::format("active {} {}{}", device.mac, devId.value_or("-"),
                    error ? " " + (error->failureReason().empty() ? error->message : error->failureReason()) : ""));
  }
  void sigMeshManagerDidFailToActiveDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& device,
                                           const VanyxError& error) override {
    add(fmt::format("failed {} {} {} {}", device.mac, error.domain, error.code, error.message));
  }
  void didFinishToActiveDevList() override { add("finish"); }
  void didFinishToActiveDevList(VanyxSmartSIGMeshManager&) override { add("finish:"); }
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(MeshPairingFrontTest, TheManagersRunRegistersEachDeviceReportsThemInOrderAndLogsInThroughTheLast) {
  auto reports = std::make_shared<FrontManagerReports>();
  manager->setDelegate(reports);
  // Addresses come from the cloud in order: 0100, 0108, 0110, 0118. The third one's join is refused.
  world.failJoinOf("0110");
  std::vector<VanyxSIGMeshDeviceInfoPtr> list;
  list.push_back(record(device(0x21), 0x21));
  list.push_back(record(device(0x22), 0x22, "0810"));  // a low-power product: category 1008
  list.push_back(record(device(0x23), 0x23));
  list.push_back(record(device(0x24), 0x24));
  for (auto& r : list) r->productId = "meshprod";  // as the scanner's product look-up gives it
  front = manager->sigActivator();
  manager->startActive(list);
  for (double t = 0; t < 180 && reports->all().size() < 6; t += 0.5) advance(0.5);

  EXPECT_EQ(reports->all(), (std::vector<std::string>{"active dc2300000021 sig-0100", "active dc2300000022 sig-0108",
                                                       "active dc2300000023 - DEVICE_JOIN_FAILED", "finish", "finish:",
                                                       "active dc2300000024 sig-0118"}));
  // Each registered node is in the cloud with its device key and category, and in the stack state.
  const auto joins = callsTo("vanyx.m.device.ble.mesh.join");
  ASSERT_EQ(joins.size(), 4u);
  for (size_t i = 0; i < joins.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joins[i].postData.value("mac", ""), list[i]->mac);
    EXPECT_EQ(joins[i].postData.value("devKey", ""), vanyxsdk_hexString(devices[i]->provisioning()->deviceKey()));
    EXPECT_EQ(joins[i].postData["options"].value("meshCategory", ""), i == 1 ? "1008" : "1000");
  }
  EXPECT_EQ(manager->activeDeviceList(), (std::map<std::string, std::string>{{"dc2300000021", "0100"},
                                                                            {"dc2300000022", "0108"},
                                                                            {"dc2300000024", "0118"}}));
  // The last node took over as the logged-in proxy, and the registered nodes were online well within 10 s.
  EXPECT_FALSE(manager->isActiving());
  EXPECT_TRUE(manager->isLogin());
  auto proxy = manager->proxyNode();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->peripheral()->UUIDString(), list[3]->peripheral->UUIDString());
  EXPECT_TRUE(proxy->isConnected());
  EXPECT_EQ(manager->currentConnectNodeId(), "0118");
  for (size_t i : {0u, 1u, 2u}) EXPECT_FALSE(list[i]->peripheral->isConnected()) << i;
  for (const char* nodeId : {"0100", "0118"}) {
    auto cached = manager->getDeviceModelFromNodeId(nodeId);
    ASSERT_TRUE(cached) << nodeId;
    EXPECT_TRUE(cached->isMeshBleOnline()) << nodeId;
  }
  ASSERT_TRUE(manager->getDeviceModelFromNodeId("0108"));
  EXPECT_TRUE(VanyxSmartSIGMeshManager::isLowPowerNode(*manager->getDeviceModelFromNodeId("0108")));
  bool runEnd = false;
  for (const auto& [id, attributes] : events())
    if (attributes.is_object() && attributes.value("type", "") == "sigmesh_config") {
      runEnd = true;
      EXPECT_EQ(attributes.value("result", ""), "success");
    }
  EXPECT_TRUE(runEnd) << "the run-end event";
  // Their composition's product id has the publish flag: each registered node took its group address
  // (0x4000 above the local id the cloud gave) and the join carried the local id.
  for (size_t i : {0u, 1u, 3u}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(devices[i]->node());
    const auto group = devices[i]->node()->publishGroup();
    ASSERT_TRUE(group);
    EXPECT_GE(*group, 0xC000);
    EXPECT_EQ(joins[i].postData["options"]["serviceLayerData"].value("pubAddress", ""),
              fmt::format("{:04x}", *group - 0x4000));
  }
  // The registered nodes and their device keys entered the stack state.
  EXPECT_GE(manager->meshState()->provisionedNodes().size(), 3u);
}

// The user stops the manager's run while its one device is held at a step. A device still in the standard
// activator fails once with its stop error, through the run's end; a device whose registration the cloud
// already has is reported as the cloud answers. Nothing else follows, and no registration is asked for
// after the stop. A new run started right after the stop does not swallow the stopped device's end.
TEST_F(MeshPairingFrontTest, AStopMidPairingEndsTheDeviceOnceAndANewRunDoesNotSwallowIt) {
  constexpr const char* kJoin = "vanyx.m.device.ble.mesh.join";
  constexpr const char* kAlloc = "vanyx.m.device.sig.mesh.node.alloc.batch";
  constexpr const char* kGroupId = "vanyx.m.device.ble.mesh.local.id.alloc";
  using Faults = testbed::SimulatedProvisioningDevice::Faults;
  using Device = std::shared_ptr<SimulatedMeshProxy>;
  struct Row {
    const char* what;
    Faults faults;
    const char* heldCall;  // the cloud holds its answers
    bool silentNode;       // the new node answers no configuration
    std::function<bool(const Device&)> reached;
    bool registered;  // the join reached the cloud before the stop
    bool restart;     // a new run starts right after the stop
  };
  auto silentAt = [](FrontStep step) {
    Faults f;
    f.silentAt = step;
    return f;
  };
  auto sawStep = [](FrontStep step) {
    return [step](const Device& d) {
      const auto seen = d->provisioning()->stepsSeen();
      return std::find(seen.begin(), seen.end(), step) != seen.end();
    };
  };
  auto called = [this](const char* api) { return [this, api](const Device&) { return !callsTo(api).empty(); }; };
  auto configuring = [this](const Device& d) { return d->node() && front->standardActivator()->provisionedMeshNode(); };
  const std::vector<Row> rows = {
      {"the invite unanswered", silentAt(FrontStep::invite), nullptr, false, sawStep(FrontStep::invite), false, false},
      {"the address held", {}, kAlloc, false, called(kAlloc), false, false},
      {"the data unanswered", silentAt(FrontStep::data), nullptr, false, sawStep(FrontStep::data), false, false},
      {"the configuration unanswered", {}, nullptr, true, configuring, false, false},
      {"the group address held", {}, kGroupId, false, called(kGroupId), false, false},
      {"the registration held", {}, kJoin, false, called(kJoin), true, false},
      {"the invite unanswered, then a new run", silentAt(FrontStep::invite), nullptr, false,
       sawStep(FrontStep::invite), false, true},
      {"the configuration unanswered, then a new run", {}, nullptr, true, configuring, false, true},
  };
  uint8_t last = 0xA0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto reports = std::make_shared<FrontManagerReports>();
    manager->setDelegate(reports);
    fixture.cloud().clearCalls();
    if (row.heldCall) fixture.cloud().hold(row.heldCall);
    auto d = device(++last, row.faults);
    auto r = record(d, last);
    r->productId = "meshprod";
    VanyxSIGMeshDeviceInfoPtr nextRecord;  // the new run's device
    if (row.restart) {
      const uint8_t nextLast = ++last;
      nextRecord = record(device(nextLast), nextLast);
      nextRecord->productId = "meshprod";
    }
    front = manager->sigActivator();
    manager->startActive({r});
    for (double t = 0; t < 60 && !row.reached(d); t += 0.05) {
      advance(0.05);
      if (row.silentNode && d->node()) {
        SimulatedMeshNode::Faults silent;
        silent.silent = true;
        d->node()->setFaults(silent);
      }
    }
    ASSERT_TRUE(row.reached(d));
    ASSERT_TRUE(reports->all().empty()) << reports->all().front();

    // The app stops (and starts again) in one pass of the main thread.
    mainQueue()->sync([&] {
      manager->stopActiveDevice();
      if (row.restart) manager->startActive({nextRecord});
    });
    testbed::drainMainQueue();
    EXPECT_EQ(manager->isActiving(), row.restart);
    std::vector<std::string> expected = {"finish", "finish:"};
    if (row.registered) {
      // The cloud has the device: it is reported with its id once the held answer comes.
      EXPECT_TRUE(reports->all().empty());
      fixture.cloud().releaseHeld();
      ASSERT_TRUE(testbed::waitUntil([&] { return !manager->activeDeviceList()[r->mac].empty(); }));
      expected.push_back(fmt::format("active {} sig-{}", r->mac, r->nodeId));
    } else {
      // The stop's cancel error, not a time-out's.
      expected.push_back("failed " + r->mac + " com.ble.www 100 VANYX_BLE_CONFIG_CANCEL");
    }
    if (row.restart) {
      front = manager->sigActivator();
      for (double t = 0; t < 60 && reports->all().size() < 6; t += 0.5) advance(0.5);
      expected.insert(expected.end(), {"finish", "finish:", fmt::format("active {} sig-{}", nextRecord->mac,
                                                                          nextRecord->nodeId)});
    }
    fixture.cloud().releaseHeld();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; });
    advance(15, 0.5);
    EXPECT_EQ(reports->all(), expected);
    EXPECT_EQ(callsTo(kJoin).size(), (row.registered ? 1u : 0u) + (row.restart ? 1u : 0u))
        << "no registration asked for after the stop";
    manager->stopActiveDevice();
    advance(1);
  }
}

TEST(MeshStandardActivatorTexts, VersionCategoryAndFKFromTheComposition) {
  using A = VanyxSmartSIGMeshStandardActivator;
  EXPECT_EQ(A::versionText(Bytes{0x31, 0x32}), "2.1");
  EXPECT_EQ(A::versionText(Bytes{0x31}), "1.0");
  EXPECT_EQ(A::versionText(Bytes{0x31, 0x32, 0x33}), "1.0");
  EXPECT_EQ(A::meshCategoryExt(Bytes{0x12, 0x34}), "3412");
  EXPECT_FALSE(A::isFK(Bytes{0x12, 0x34}));
  EXPECT_TRUE(A::isFK(Bytes{0x13, 0x34}));
  EXPECT_EQ(A::stepOfErrorCode(614), "mesh_send_public_key_disconnect");
  EXPECT_EQ(A::stepOfErrorCode(711), "mesh_bind_model");
  EXPECT_FALSE(A::stepOfErrorCode(712));
}

}  // namespace
}  // namespace vanyx::mesh_test
