// Quick (batch) provisioning end to end: the SIG mesh pairing front with its quick activator, the SDK started
// against the test cloud, simulated factory-fresh quick devices on the virtual radio and the manual clock.
// The devices are reached through one GATT link on 7FDD; once provisioned they join the simulated mesh
// network under the mesh's real keys and answer through a proxy of that network.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "ble/platform/agent.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_manager_support.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/node/smart_sig_mesh_standard_activator.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"
#include "mesh/sig_manager/quick/smart_sig_mesh_quick_activator.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/mesh/sig_mesh_pairing_delegate.h"
#include "testbed/ble/mesh/simulated_mesh_network.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"
#include "testbed/ble/mesh/simulated_quick_device.h"
#include "testbed/ble/settle.h"
#include "testbed/support/clock_step.h"
#include "testbed/support/notification_log.h"

namespace vanyx::mesh_test {
namespace {

using testbed::MeshNodeCore;
using testbed::SigMeshPairingDelegate;
using testbed::SimulatedMeshNetwork;
using testbed::SimulatedMeshNode;
using testbed::SimulatedMeshProxy;
using testbed::SimulatedQuickAir;
using testbed::SimulatedQuickDevice;
using testbed::WorldMesh;

// Runs the pairing code against simulated devices and checks what is reported, which keys and
// addresses the devices end up with and what the cloud was asked. The fixture builds a world in
// begin() and takes it down in end(). In between a test adds devices, scans for them, starts the
// front or the manager with the records, and lets run() move the time. Devices have to exist
// before the scan, since the records take their peripherals from it. Results are read from the
// delegate's logs and from the simulated devices themselves.
constexpr const char* kQuickLocalIdApi = "vanyx.m.device.ble.mesh.local.id.alloc";
// Lies apart from the other addresses the tests choose, 0x7100 + i for a device before pairing and
// 0x0155 for a former node, and below 0x8000, where unicast addresses end.
constexpr uint16_t kQuickProxyNodeAddress = 0x7F00;

// Device 1 is c44f33102001, device 2 ends in 02. The last byte rises with i, so sorted MACs stand
// in the order the devices were made, which the comparisons of completed MACs lean on. i has to
// stay below 256 to keep the MACs distinct.
Bytes qpMac(int i) { return Bytes{0xC4, 0x4F, 0x33, 0x10, 0x20, static_cast<uint8_t>(i)}; }

// Generic OnOff statuses the proxy connection hands on.
class QuickOnOffRecorder : public ProvisionedMeshNodeDelegate, public ProvisionedMeshNodeResponseHandler {
 public:
  // Keeps the latest status per source, both as hex text: node 0x0155 switched on is stored as
  // "0155" -> "01". A second status from the same node replaces the first.
  void proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode&, const Bytes& value, const Bytes& source) override {
    std::lock_guard lock(mutex_);
    statuses_[vanyxsdk_hexString(source)] = vanyxsdk_hexString(value);
  }
  // Returns a copy made under the lock, so the caller can go through it while further statuses
  // come in.
  std::map<std::string, std::string> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> statuses_;
};

class MeshQuickProvisioningTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    // Created once per test and not in begin(), so a table test that rebuilds its world goes on in
    // the same manual time.
    clock.emplace(std::chrono::system_clock::now());
    begin();
  }
  void TearDown() override {
    end();
    MeshManagerCloudTest::TearDown();
  }
  // A fresh world: radio, mesh network, devices, manager and front (the cases of a table each get one).
  void begin() {
    // run() compares the number of group id requests with the number answered in this world.
    // Requests left over from an earlier case would never be matched, and every step would then
    // wait out its five seconds.
    fixture.cloud().clearCalls();
    air = VirtualAir::create();
    quickAir = SimulatedQuickAir::create();
    network = SimulatedMeshNetwork::create();
    proxyNode = makeProxyNode();
    delegate = std::make_shared<SigMeshPairingDelegate>(WorldMesh::kMeshId);
    onOff = std::make_shared<QuickOnOffRecorder>();
    onTick = {};
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    // Comes before the manager and the front are created; the cast at the end of begin() checks
    // that the front then holds a quick activator.
    vanyxsdk_registerSIGMeshQuickActivator();
    VanyxSmartBleMeshSIGMesh::removeAllForTesting();
    manager = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(cacheHomeMesh(), 0, {});
    // A fatal assertion leaves begin() but not its caller. When it fails under SetUp(), googletest
    // skips the test body.
    ASSERT_TRUE(manager);
    state = manager->meshState();
    ASSERT_FALSE(state->netKey().empty());
    front = VanyxSmartSIGMeshActivator::create();
    front->setMeshState(state);
    front->setDelegate(delegate);
    quick = std::dynamic_pointer_cast<VanyxSmartSIGMeshQuickActivator>(front->quickActivator());
    ASSERT_TRUE(quick) << "the mesh installs the quick activator in the front";
  }
  // Stops what runs, lets the last reports arrive, drops the proxy link and only then releases the
  // objects. The settling in between gives queued work a chance to finish while the objects it
  // uses are still held. A table test also calls this straight after SetUp(), when no proxy link
  // exists yet, hence the null checks.
  void end() {
    // The hooks capture locals of the test body by reference, and that body has already returned
    // when TearDown() gets here.
    onTick = {};
    if (front) front->stopActiveDevice();
    settle();
    if (proxyLink) proxyLink->nodeShouldDisconnect();
    settle();
    proxyLink.reset();
    front.reset();
    quick.reset();
    devices.clear();
    records.clear();
    extraPeripherals.clear();
    proxy.reset();
    settle();
    VanyxSmartBleMeshSIGMesh::removeAllForTesting();
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxSIGMeshSettings::sharedInstance().resetForTesting();
    installBleRadio(nullptr);
  }
  // The proxy node holds the mesh's real keys and IV index from the start. A paired device can
  // therefore be reached through it only after it has switched over to the same keys. The device
  // key is the one a test gives the cached entry of this node.
  static std::shared_ptr<SimulatedMeshNode> makeProxyNode() {
    MeshNodeCore::Config config;
    config.netKey = WorldMesh::netKey();
    config.appKey = WorldMesh::appKey();
    config.deviceKey = Bytes(16, 0x33);
    config.address = kQuickProxyNodeAddress;
    config.ivIndex = WorldMesh::kIvIndex;
    return std::make_shared<SimulatedMeshNode>(config, std::vector<SimulatedMeshNode::Element>{{{0x0000, 0x1000}, {}}});
  }

  // Waits for the queues without moving the clock. An empty block run with sync returns once the
  // work queued before it is done. One round follows an answer from the radio over the devices'
  // queue and the link's task queue to the main queue; it is repeated because the main queue may
  // send again and start the next exchange.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      testbed::settleAir(*air);
      quickAir->queue()->sync([] {});
      if (auto node = quick ? quick->provisionedMeshNode() : nullptr) node->taskQueue()->sync([] {});
      testbed::drainMainQueue();
    }
  }
  // Group ids the cloud has answered: a record with its local id, or a device failed for want of one.
  size_t groupIdsAnswered() const {
    size_t answered = 0;
    // The records are the SDK's main queue's to change: read there.
    mainQueue()->sync([&] {
      for (const auto& r : records) {
        if (quickRecordHasMark(*r, kQuickLocalId)) ++answered;
      }
    });
    for (const auto& f : delegate->failed()) {
      if (f.error.code == 809) ++answered;
    }
    return answered;
  }
  // Moves the manual clock in steps; a cloud request in flight is awaited in real time first.
  void run(double seconds, double step = 0.05) {
    // Ten steps of 0.05 can add up to slightly less than 0.5 in floating point. The tolerance
    // keeps that remainder from causing an eleventh, almost empty step.
    for (double t = 0; t < seconds - 1e-9;) {
      settle();
      // The cloud answers in real time while the devices' time-outs follow the manual clock.
      // Moving on with a request open could let a step time out although its answer is about to
      // come. The main queue is drained inside the condition because the answers take effect
      // there, and nothing else runs it while this thread waits.
      testbed::waitUntil([&] {
        testbed::drainMainQueue();
        return delegate->pendingAllocations() == 0 && groupIdsAnswered() >= callsTo(kQuickLocalIdApi).size();
      }, std::chrono::seconds(5));
      settle();
      // Runs with the queues settled and before the time moves, so a hook sees the state of this
      // moment, and what it sends goes out ahead of the next time-out.
      if (onTick) onTick();
      const double moved = testbed::nextClockStep(*clock, step, seconds - t);
      clock->advanceSeconds(moved);
      // Counts what the clock really moved, which need not be the step asked for.
      t += moved;
    }
    settle();
  }
  // Gives up silently at the limit, so a test has to check the reports or isRunning() itself. The
  // extra half second lets reports through that are delivered after the run has ended.
  void runUntilFinished(double limit = 120) {
    for (double t = 0; t < limit && quick->isRunning(); t += 0.5) run(0.5);
    run(0.5);
  }

  // Device 1 gets local address 0x7101 and the quick keys the mesh state holds at this moment; the
  // real keys are not handed to it, so it can only learn them through pairing. tune runs after the
  // defaults and can replace them. The order of the calls is the order of the records, and the
  // last device is the one the activator connects to first.
  std::shared_ptr<SimulatedQuickDevice> device(int i, std::function<void(SimulatedQuickDevice::Config&)> tune = {}) {
    SimulatedQuickDevice::Config config;
    config.mac = qpMac(i);
    config.localAddress = static_cast<uint16_t>(0x7100 + i);
    config.quickNetKey = state->quickActiveNetKey();
    config.quickAppKey = state->quickActiveAppKey();
    config.mesh = network;
    if (tune) tune(config);
    auto d = SimulatedQuickDevice::create(*air, quickAir, std::move(config));
    devices.push_back(d);
    return d;
  }
  // The records of the devices as the scanner hands them on: each with the peripheral a scan found.
  std::vector<VanyxSIGMeshDeviceInfoPtr> scanRecords(const std::vector<std::string>& extra = {}) {
    auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    struct Found {
      std::mutex mutex;
      std::map<std::string, std::shared_ptr<VanyxBLEPeripheral>> byId;
    };
    // Shared with the scan callback, which may still be running on another thread while this
    // function goes on; the lock guards the map for the same reason.
    auto found = std::make_shared<Found>();
    agent->discoverWithScanFilter(nullptr, [found](const std::shared_ptr<VanyxBLEPeripheral>& p, const auto&) {
      std::lock_guard lock(found->mutex);
      found->byId[p->UUIDString()] = p;
    });
    run(0.3, 0.1);
    agent->stopDiscovering();
    settle();
    records.clear();
    std::lock_guard lock(found->mutex);
    // These devices have no entry in devices, so their peripherals are kept by identifier for the
    // test to build its own records. An identifier the scan did not see is stored with a null
    // peripheral, which the tests check for.
    for (const auto& id : extra) extraPeripherals[id] = found->byId[id];
    for (const auto& d : devices) {
      auto record = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
      record->peripheral = found->byId[d->identifier()];
      EXPECT_TRUE(record->peripheral) << "the scan saw " << d->macText();
      record->mac = d->macText();
      // 1 puts the record into the quick batch. The standard records built in the tests carry 0
      // here with the same provisionType.
      record->activatorType = 1;
      record->provisionType = 1;
      record->productId = "qkpid001";
      records.push_back(record);
    }
    return records;
  }
  // Sorted, because the order of completion is not what these comparisons are about. A report
  // without a device appears as an empty text and makes the comparison fail.
  std::vector<std::string> completedMacs() const {
    std::vector<std::string> macs;
    for (const auto& c : delegate->completed()) macs.push_back(c.device ? c.device->mac : "");
    std::sort(macs.begin(), macs.end());
    return macs;
  }
  // "mac code" of every failure report, in order.
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const auto& f : delegate->failed()) out.push_back(fmt::format("{} {}", f.device ? f.device->mac : "", f.error.code));
    return out;
  }
  // Connects a proxy link of the mesh (the real keys) and sets every device's Generic OnOff on.
  std::map<std::string, std::string> switchOnThroughProxy(const std::vector<uint16_t>& addresses) {
    proxy = SimulatedMeshProxy::create(*air, network, proxyNode, WorldMesh::netKey(), WorldMesh::kIvIndex);
    auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    std::shared_ptr<VanyxBLEPeripheral> peripheral;
    {
      struct Found {
        std::mutex mutex;
        std::shared_ptr<VanyxBLEPeripheral> p;
      };
      auto found = std::make_shared<Found>();
      const std::string id = proxy->identifier();
      agent->discoverWithScanFilter(nullptr, [found, id](const std::shared_ptr<VanyxBLEPeripheral>& p, const auto&) {
        std::lock_guard lock(found->mutex);
        if (p->UUIDString() == id) found->p = p;
      });
      run(0.3, 0.1);
      agent->stopDiscovering();
      settle();
      std::lock_guard lock(found->mutex);
      peripheral = found->p;
    }
    EXPECT_TRUE(peripheral);
    if (!peripheral) return {};
    // The phone's own address in the mesh, which the manager gets from the cloud when it logs in to the mesh.
    state->setSourceAddress(Bytes{static_cast<uint8_t>(WorldMesh::kSourceAddress >> 8),
                                  static_cast<uint8_t>(WorldMesh::kSourceAddress)});
    proxyLink = ProvisionedMeshNode::initWithBLEPeripheral(peripheral, Bytes{}, agent, state, onOff);
    proxyLink->isProxyed = true;
    // The handler and the manager are set before start(), so they are in place when the first
    // answer arrives.
    proxyLink->setReponseHandler(onOff);
    proxyLink->setMeshManager(manager);
    proxyLink->start();
    // Time on the manual clock for the link to come up before the first message is sent.
    run(2);
    uint8_t tid = 1;
    for (uint16_t address : addresses) {
      // 0x8202 is the acknowledged Generic OnOff Set, with 01 for on and a transaction number that
      // rises with every message. The destination is given high byte first, 0x0155 as 01 55. The
      // status sent in reply ends up in onOff, so a missing entry there means the node could not
      // be reached or did not answer.
      proxyLink->createSessionWithDestinationAddress(
          Bytes{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)},
          VanyxSIGMeshCommondModel::initWithOpCode(0x8202, Bytes{0x01, tid++}, false));
      run(0.3);
    }
    run(1);
    return onOff->statuses();
  }

  // Declared first and so destroyed last of these members; the objects below that run on its time
  // are gone before it.
  std::optional<ManualClock> clock;
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<SimulatedQuickAir> quickAir = SimulatedQuickAir::create();
  std::shared_ptr<SimulatedMeshNetwork> network = SimulatedMeshNetwork::create();
  std::shared_ptr<SimulatedMeshNode> proxyNode;
  std::shared_ptr<SimulatedMeshProxy> proxy;
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
  std::shared_ptr<MeshStateManager> state;
  std::shared_ptr<SigMeshPairingDelegate> delegate = std::make_shared<SigMeshPairingDelegate>(WorldMesh::kMeshId);
  std::shared_ptr<VanyxSmartSIGMeshActivator> front;
  std::shared_ptr<VanyxSmartSIGMeshQuickActivator> quick;
  std::shared_ptr<QuickOnOffRecorder> onOff = std::make_shared<QuickOnOffRecorder>();
  std::shared_ptr<ProvisionedMeshNode> proxyLink;
  std::vector<std::shared_ptr<SimulatedQuickDevice>> devices;
  std::vector<VanyxSIGMeshDeviceInfoPtr> records;
  // Called by run() once per step on the test's own thread. Tests use it to step in at a certain
  // point of a run or to watch a condition all the way through.
  std::function<void()> onTick;
  // Collects from the construction of the fixture on and is not emptied by begin().
  testbed::NotificationLog analytics{{kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}};
  // Peripherals of other devices a scan found, by identifier.
  std::map<std::string, std::shared_ptr<VanyxBLEPeripheral>> extraPeripherals;
};

TEST_F(MeshQuickProvisioningTest, TwelveDevicesArePairedInBatchesOfFiveFiveAndTwoThroughOneLink) {
  network->join(proxyNode);
  for (int i = 1; i <= 12; ++i) {
    // Every third device takes a group address.
    device(i, [i](SimulatedQuickDevice::Config& c) {
      // Devices 3, 6, 9 and 12 carry the category that makes the run ask for a group id.
      if (i % 3 == 0) c.categoryExt = 0x0004;
    });
  }
  auto list = scanRecords();
  // The app keeps an entry of its own in a record and a copy of the record's dictionary.
  list[0]->extendInfo["appNote"] = "kept";
  const Value heldByApp = list[0]->extendInfo;
  front->startActive(list);
  EXPECT_TRUE(quick->isRunning());
  runUntilFinished(150);

  EXPECT_TRUE(delegate->failed().empty()) << fmt::format("{}", fmt::join(failures(), ", "));
  std::vector<std::string> all;
  for (const auto& d : devices) all.push_back(d->macText());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(completedMacs(), all);
  // One entry per batch: 12 devices are asked for as 5 + 5 + 2, so addresses are requested for a
  // batch at a time and not for the whole list up front.
  EXPECT_EQ(delegate->addressRequests(), (std::vector<int64_t>{5, 5, 2}));
  EXPECT_FALSE(state->quickActiving()) << "the run switched the quick keys off at its end";
  EXPECT_EQ(heldByApp, (Value{{"appNote", "kept"}})) << "the app's copy is untouched";
  EXPECT_EQ(list[0]->extendInfo.value("appNote", ""), "kept") << "the installed copies keep the app's entries";
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i]->macText());
    EXPECT_EQ(devices[i]->connectRequests(), i + 1 == devices.size() ? 1u : 0u) << "one link, to the last device";
  }
  std::vector<uint16_t> addresses;
  for (const auto& c : delegate->completed()) {
    SCOPED_TRACE(c.device->mac);
    EXPECT_EQ(c.companyId, "07d0");
    EXPECT_EQ(c.venderId, "07d0");
    EXPECT_EQ(c.devKey, "");
    EXPECT_EQ(c.version, "1.0");
    EXPECT_EQ(c.productIdentifier, "qkpid001");
    EXPECT_TRUE(c.isFK);
    auto d = std::find_if(devices.begin(), devices.end(), [&](const auto& x) { return x->macText() == c.device->mac; });
    ASSERT_NE(d, devices.end());
    // The index is zero-based, so index 2 is device 3, the first with a group.
    const bool group = (d - devices.begin() + 1) % 3 == 0;
    EXPECT_EQ(c.extra.value("meshCategoryExt", ""), group ? "0004" : "0000");
    auto keys = (*d)->keys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->netKey, WorldMesh::netKey()) << "the real network key, never the quick one";
    EXPECT_EQ(keys->appKey, WorldMesh::appKey());
    EXPECT_EQ(keys->ivIndex, WorldMesh::kIvIndex);
    ASSERT_TRUE((*d)->unicastAddress());
    EXPECT_EQ(c.device->nodeId, fmt::format("{:04x}", *(*d)->unicastAddress()));
    EXPECT_EQ((*d)->groupAddress().has_value(), group);
    // A group address is the cloud's local id plus 0x4000: local id 0x8001 would give 0xc001,
    // inside the range for mesh groups.
    if (group) { EXPECT_EQ(c.device->extendInfo.value("localId", 0) + 0x4000, *(*d)->groupAddress()); }
    auto node = (*d)->meshNode();
    ASSERT_TRUE(node) << "switched to the real keys";
    EXPECT_EQ(network->node(node->address()), node);
    addresses.push_back(node->address());
  }
  EXPECT_EQ(devices[0]->delay(), 2000);

  // The last proof that the keys work: a message under the real keys reaches every node through a
  // proxy the pairing run had no part in.
  const auto statuses = switchOnThroughProxy(addresses);
  for (uint16_t address : addresses) {
    SCOPED_TRACE(address);
    // A node that did not answer shows as an empty text with its address in the trace, where at()
    // alone would throw and end the test.
    EXPECT_EQ(statuses.count(fmt::format("{:04x}", address)) ? statuses.at(fmt::format("{:04x}", address)) : "", "01");
    EXPECT_EQ(network->node(address)->onOff(), 1);
  }
}


// The manager's side of the front, as the app sees it.
class QuickManagerReports : public VanyxSmartSIGMeshManagerDelegate {
 public:
  // Writes "active", the MAC and the cloud's device id, with "-" when there is none, followed by
  // the message if there is an error. The tests compare these lines by text and by position.
  void sigMeshManagerDidActiveSubDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& device,
                                        const std::optional<std::string>& devId,
                                        const std::optional<VanyxError>& error) override {
    add(fmt::format("active {} {}{}", device.mac, devId.value_or("-"), error ? " " + error->message : ""));
  }
  void sigMeshManagerDidFailToActiveDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& device,
                                           const VanyxError& error) override {
    add(fmt::format("failed {} {} {}", device.mac, error.domain, error.code));
  }
  // Both end callbacks are recorded under different names, so the end of one run adds two lines. A
  // run of three devices is complete at 3 + 2 = 5 lines.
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

TEST_F(MeshQuickProvisioningTest, TheManagersQuickRunRegistersEachDeviceAndFindsTheMeshsProxyAfterwards) {
  // The mesh's proxy, a device of the mesh the cache knows: once the quick link is let go, the manager's
  // search finds it and logs in, and the new nodes come online.
  network->join(proxyNode);
  // Same address and device key as the simulated proxy node, so the cached entry and the node on
  // the radio are one and the same device.
  cacheDevice(world.addNode(kQuickProxyNodeAddress, Bytes(16, 0x33)));
  proxy = SimulatedMeshProxy::create(*air, network, proxyNode, WorldMesh::netKey(), WorldMesh::kIvIndex);
  for (int i = 1; i <= 3; ++i) device(i);
  auto list = scanRecords();
  auto reports = std::make_shared<QuickManagerReports>();
  manager->setDelegate(reports);
  // The manager brings its own front. The fixture's pointers are moved to it, since settle() waits
  // on the task queue of quick and end() stops front.
  front = manager->sigActivator();
  quick = std::dynamic_pointer_cast<VanyxSmartSIGMeshQuickActivator>(front->quickActivator());
  ASSERT_TRUE(quick);
  manager->startActive(list);
  for (double t = 0; t < 150 && reports->all().size() < 5; t += 0.5) run(0.5);

  const auto lines = reports->all();
  ASSERT_EQ(lines.size(), 5u) << fmt::format("{}", fmt::join(lines, ", "));
  // Two devices as the cloud registered them, then the run's end and the last one.
  EXPECT_EQ(lines[2], "finish");
  EXPECT_EQ(lines[3], "finish:");
  std::set<std::string> reported;
  for (size_t i : {0u, 1u, 4u}) {
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(lines[i].rfind("active ", 0), 0u);
    EXPECT_EQ(lines[i].find(" - "), std::string::npos) << "registered";
    // "active " takes 7 characters and a MAC 12.
    reported.insert(lines[i].substr(7, 12));
  }
  std::set<std::string> all;
  for (const auto& d : devices) all.insert(d->macText());
  EXPECT_EQ(reported, all);
  const auto joins = callsTo("vanyx.m.device.ble.mesh.join");
  ASSERT_EQ(joins.size(), 3u);
  for (const auto& join : joins) EXPECT_TRUE(all.count(join.postData.value("mac", ""))) << join.postData.dump();
  EXPECT_FALSE(manager->isActiving());
  // Leaves the manager time to search for the proxy and log in; the run itself is already over
  // here.
  run(3);
  EXPECT_TRUE(manager->isLogin()) << "logged in through the mesh's proxy";
  for (const auto& d : devices) {
    SCOPED_TRACE(d->macText());
    ASSERT_TRUE(d->unicastAddress());
    auto cached = manager->getDeviceModelFromNodeId(fmt::format("{:04x}", *d->unicastAddress()));
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->isMeshBleOnline());
  }
  // Every new node came online within the run-end wait.
  testbed::drainMainQueue();
  std::vector<std::string> results;
  for (const auto& n : analytics.posted()) {
    if (!n.userInfo.is_object()) continue;
    const Value attributes = n.userInfo.value("attributes", Value());
    if (attributes.is_object() && attributes.value("type", "") == "sigmesh_config")
      results.push_back(attributes.value("result", ""));
  }
  // Exactly one result for the whole run, not one per device.
  EXPECT_EQ(results, std::vector<std::string>{"success"});
}

// One manager run of every kind the front pairs: a quick device, then two standard ones, the first a
// low-power product. Each is registered in the cloud and reported as it is, the last one after the run's
// end; the last standard node is taken over as the logged-in proxy and the nodes count as online well
// within the run-end wait of 10 s.
TEST_F(MeshQuickProvisioningTest, OneManagerRunPairsAQuickAStandardAndALowPowerDevice) {
  // The standard devices below have MACs that begin with dc23. The setting is shared by the whole
  // process, and end() resets it.
  VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({"dc23"});
  // Set by hand, as no login to the mesh has taken place when the run starts. The source address
  // 0x6001 is the phone's own, high byte first.
  state->setKeyIndex(Bytes{0x00, 0x00});
  state->setFlags(Bytes{0x00});
  state->setSourceAddress(Bytes{0x60, 0x01});
  device(1);
  auto standard = [&](uint8_t last) {
    SimulatedMeshProxy::Unprovisioned setup;
    setup.mac = Bytes{0xDC, 0x23, 0x00, 0x00, 0x00, last};
    setup.elements.assign(1, SimulatedMeshNode::Element{{0x0000, 0x1000}, {}});
    return SimulatedMeshProxy::createUnprovisioned(*air, network, std::move(setup));
  };
  auto lowPowerDevice = standard(0x41);
  auto standardDevice = standard(0x42);
  auto list = scanRecords({lowPowerDevice->identifier(), standardDevice->identifier()});
  auto standardRecord = [&](const std::shared_ptr<SimulatedMeshProxy>& d, const std::string& mac,
                            const std::string& type) {
    auto r = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    r->peripheral = extraPeripherals[d->identifier()];
    EXPECT_TRUE(r->peripheral) << mac;
    r->provisionType = 1;
    r->activatorType = 0;
    r->mac = mac;
    r->type = type;
    r->productId = "meshprod";
    return r;
  };
  // The standard ones first in the list: the front still pairs the quick batch before them.
  list.insert(list.begin(), {standardRecord(lowPowerDevice, "dc2300000041", "0810"),
                             standardRecord(standardDevice, "dc2300000042", "0010")});
  // The reports come from the manager, so the delegate set in begin() stays out of this test.
  auto reports = std::make_shared<QuickManagerReports>();
  manager->setDelegate(reports);
  front = manager->sigActivator();
  quick = std::dynamic_pointer_cast<VanyxSmartSIGMeshQuickActivator>(front->quickActivator());
  ASSERT_TRUE(quick);
  manager->startActive(list);
  // SDK seconds from the last registration to the run's end.
  std::optional<double> lastJoinedAt, endedAt;
  double now = 0;
  for (; now < 200 && reports->all().size() < 5; now += 0.5) {
    run(0.5);
    // Sampled once per half second and noted before now moves on. If the run ends within the very
    // step of the last registration, the difference is therefore 0.5 and not 0.
    if (!lastJoinedAt && callsTo("vanyx.m.device.ble.mesh.join").size() == 3) lastJoinedAt = now;
  }
  endedAt = now;

  const auto lines = reports->all();
  const auto joins = callsTo("vanyx.m.device.ble.mesh.join");
  ASSERT_EQ(joins.size(), 3u);
  const std::string quickMac = devices[0]->macText();
  const std::vector<std::string> macs = {quickMac, "dc2300000041", "dc2300000042"};
  std::vector<std::string> nodeIds;
  for (size_t i = 0; i < joins.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joins[i].postData.value("mac", ""), macs[i]) << "registered in the order paired";
    nodeIds.push_back(joins[i].postData.value("nodeId", ""));
  }
  // The record's type 0810 reaches the cloud with its two bytes swapped, as 1008.
  EXPECT_EQ(joins[1].postData["options"].value("meshCategory", ""), "1008");
  // The device id given by the test cloud is "sig-" and the node id, so each line also shows that
  // the report belongs to the node registered for that MAC. The third device follows the two end
  // lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"active " + macs[0] + " sig-" + nodeIds[0],
                                             "active " + macs[1] + " sig-" + nodeIds[1], "finish", "finish:",
                                             "active " + macs[2] + " sig-" + nodeIds[2]}));
  ASSERT_TRUE(lastJoinedAt);
  EXPECT_LT(*endedAt - *lastJoinedAt, 10.0) << "the nodes were online before the wait ran out";

  EXPECT_FALSE(manager->isActiving());
  EXPECT_TRUE(manager->isLogin());
  auto proxyNow = manager->proxyNode();
  ASSERT_TRUE(proxyNow);
  EXPECT_TRUE(proxyNow->isConnected());
  EXPECT_EQ(proxyNow->peripheral()->UUIDString(), standardDevice->identifier()) << "the last standard node";
  EXPECT_EQ(manager->currentConnectNodeId(), nodeIds[2]);
  // The low-power node, index 1, is left out: what is checked for it is its kind, not that it is
  // online.
  for (size_t i : {0u, 2u}) {
    auto cached = manager->getDeviceModelFromNodeId(nodeIds[i]);
    ASSERT_TRUE(cached) << nodeIds[i];
    EXPECT_TRUE(cached->isMeshBleOnline()) << nodeIds[i];
  }
  auto lowPower = manager->getDeviceModelFromNodeId(nodeIds[1]);
  ASSERT_TRUE(lowPower);
  EXPECT_TRUE(VanyxSmartSIGMeshManager::isLowPowerNode(*lowPower));
  ASSERT_TRUE(devices[0]->unicastAddress());
  EXPECT_EQ(fmt::format("{:04x}", *devices[0]->unicastAddress()), nodeIds[0]);
  for (const auto& d : {lowPowerDevice, standardDevice}) {
    ASSERT_TRUE(d->node());
    EXPECT_TRUE(d->node()->hasAppKey());
  }
  testbed::drainMainQueue();
  std::vector<std::string> results;
  for (const auto& n : analytics.posted()) {
    if (!n.userInfo.is_object()) continue;
    const Value attributes = n.userInfo.value("attributes", Value());
    if (attributes.is_object() && attributes.value("type", "") == "sigmesh_config")
      results.push_back(attributes.value("result", ""));
  }
  EXPECT_EQ(results, std::vector<std::string>{"success"}) << "every registered node online in time";
  manager->stopActiveDevice();
  // The proxy here is the manager's, taken over from the pairing. end() disconnects only the
  // fixture's proxyLink, so this link is dropped by hand and then taken from the manager.
  if (proxyNow) proxyNow->nodeShouldDisconnect();
  settle();
  manager->setProxyNode(nullptr);
}

// Three devices, the second one faulty: only it fails, once, with the code of its fault.
TEST_F(MeshQuickProvisioningTest, EachFaultFailsOnlyTheFaultyDeviceWithItsCode) {
  using Tune = std::function<void(SimulatedQuickDevice::Config&)>;
  struct Case {
    const char* name;
    Tune tune;
    std::optional<int64_t> code;  // none: no device fails
    std::string message;
    bool cloudRefusesGroupIds = false;
  };
  // The code tells the step that failed: 802 for the address, 803 for the recovery, 804 for the
  // keys, 809 for the group id from the cloud and 810 for the group address on the device. A
  // refused and an unanswered group address share 810 and differ in their message.
  const std::vector<Case> cases{
      {"the address is never acknowledged",
       [](auto& c) { c.faults.silentFor = {SimulatedQuickDevice::kDistributeAddress}; }, 802,
       "retry time out and device no response"},
      {"the recovery failed", [](auto& c) { c.faults.recoverFails = true; }, 803, "comfirm receive result: 2"},
      {"the keys are never confirmed", [](auto& c) { c.faults.silentFor = {SimulatedQuickDevice::kConfirm}; }, 804,
       "comfirm receive key"},
      {"a short answer to the address fetch fails nobody", [](auto& c) { c.faults.shortLocalAddress = true; },
       std::nullopt, ""},
      {"the cloud gives no group id", [](auto& c) { c.categoryExt = 0x0004; }, 809, "request group address fail", true},
      {"the group address is refused",
       [](auto& c) {
         c.categoryExt = 0x0004;
         c.faults.refuseGroup = 0x05;
       },
       810, "add group address errorCode:05"},
      {"the group address is never answered",
       [](auto& c) {
         c.categoryExt = 0x0004;
         c.faults.silentFor = {SimulatedQuickDevice::kSetGroupAddress};
       },
       810, "add group address fail: device not response"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // SetUp() has already built a world, so it is taken down before the first case as well.
    end();
    begin();
    if (test.cloudRefusesGroupIds) world.failApi(kQuickLocalIdApi);
    device(1);
    auto faulty = device(2, test.tune);
    device(3);
    front->startActive(scanRecords());
    runUntilFinished();
    // world outlives begin() and end(), so the refusal has to be lifted here or it would reach
    // into the next case.
    world.restoreApi(kQuickLocalIdApi);

    EXPECT_EQ(delegate->log().size(), 3u) << "one report per device";
    std::vector<std::string> expectedDone{devices[0]->macText(), devices[2]->macText()};
    // The faulty device is number 2. Inserted in the middle, its MAC keeps the list sorted the way
    // completedMacs() returns it.
    if (!test.code) expectedDone.insert(expectedDone.begin() + 1, faulty->macText());
    EXPECT_EQ(completedMacs(), expectedDone);
    if (test.code) {
      ASSERT_EQ(failures(), (std::vector<std::string>{fmt::format("{} {}", faulty->macText(), *test.code)}));
      EXPECT_EQ(delegate->failed()[0].error.domain, "com.vanyx.meshnode");
      EXPECT_EQ(delegate->failed()[0].error.message, test.message);
    } else {
      EXPECT_TRUE(failures().empty());
    }
    EXPECT_FALSE(quick->isRunning());
  }
}

// The device to connect is the last one of the list; one that cannot be reached is passed over.
TEST_F(MeshQuickProvisioningTest, ADeviceThatCannotBeConnectedIsPassedOverAndNoLinkFailsTheWholeList) {
  struct Case {
    const char* name;
    std::vector<size_t> unreachable;
  };
  for (const Case& test : {Case{"the last device never answers", {2}}, Case{"no device answers", {0, 1, 2}}}) {
    SCOPED_TRACE(test.name);
    end();
    begin();
    for (int i = 1; i <= 3; ++i) device(i);
    // The connection request is neither accepted nor refused, so each attempt ends by time-out on
    // the manual clock.
    for (size_t i : test.unreachable) devices[i]->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
    front->startActive(scanRecords());
    // Three attempts of 30 s each take 90 s, which the limit of 200 leaves room for.
    runUntilFinished(200);
    EXPECT_EQ(delegate->log().size(), 3u);
    // Counts the attempts that failed: 1 when the next device takes over, 3 when the list is used
    // up.
    EXPECT_EQ(quick->connectCount(), static_cast<int64_t>(test.unreachable.size()));
    if (test.unreachable.size() == 1) {
      EXPECT_TRUE(failures().empty());
      EXPECT_EQ(completedMacs().size(), 3u) << "the unreachable device is reached through the next one";
      EXPECT_EQ(devices[1]->connectRequests(), 1u);
    } else {
      EXPECT_TRUE(completedMacs().empty());
      ASSERT_EQ(delegate->failed().size(), 3u);
      // The agent's own connection time-out (30 s) comes before the link's 31 s guard, and is passed on as
      // the agent made it.
      for (const auto& f : delegate->failed()) {
        EXPECT_EQ(f.error.code, delegate->failed()[0].error.code);
        EXPECT_NE(f.error.code, 807);
      }
    }
    EXPECT_FALSE(quick->isRunning());
    EXPECT_FALSE(state->quickActiving());
  }
}

// Device 3 is the last of the list and so carries the link for the other two. When it drops out,
// device 1 has nothing left to do, while device 2 still waits for a group address that can no
// longer be sent.
TEST_F(MeshQuickProvisioningTest, ALinkDroppedMidBatchCompletesTheConfirmedDevicesAndFailsTheRest) {
  device(1);
  device(2, [](auto& c) { c.categoryExt = 0x0004; });
  // The connected device drops the link as the confirmation request goes out: the others confirm.
  device(3, [](auto& c) { c.faults.dropLinkOn = SimulatedQuickDevice::kConfirm; });
  front->startActive(scanRecords());
  runUntilFinished();

  EXPECT_EQ(completedMacs(), (std::vector<std::string>{devices[0]->macText()}));
  EXPECT_EQ(failures(), (std::vector<std::string>{fmt::format("{} 804", devices[2]->macText()),
                                                  fmt::format("{} 808", devices[1]->macText())}))
      << "the device that never confirmed fails in its step; the one waiting for its group when the link is "
         "found down fails with 808";
  EXPECT_EQ(delegate->log().size(), 3u) << "the disconnect does not report the device failed before again";
  EXPECT_FALSE(quick->isRunning());
}

TEST_F(MeshQuickProvisioningTest, ADeviceThatWasInTheMeshBeforeIsPutBackAtItsFormerAddress) {
  network->join(proxyNode);
  Value former = world.addNode(0x0155, Bytes(16, 0x44));
  // The cache now knows device 2's MAC as the node at 0x0155, while device 2 itself advertises as
  // a new quick device.
  former["mac"] = vanyxsdk_hexString(qpMac(2));
  cacheDevice(former);
  device(1);
  // Recoverable and group-capable: a recovered device keeps its groups and takes no new one.
  auto back = device(2, [](auto& c) {
    // 0x0004 is the group-capable category used in the other tests; the added 0x0080 marks the
    // device as recoverable.
    c.categoryExt = 0x0084;
    c.formerAddress = 0x0155;
  });
  front->startActive(scanRecords());
  runUntilFinished();

  EXPECT_TRUE(failures().empty()) << fmt::format("{}", fmt::join(failures(), ", "));
  ASSERT_EQ(completedMacs().size(), 2u);
  EXPECT_TRUE(back->recovered());
  const auto completed = delegate->completed();
  auto it = std::find_if(completed.begin(), completed.end(), [&](const auto& c) { return c.device->mac == back->macText(); });
  ASSERT_NE(it, completed.end());
  EXPECT_EQ(it->device->nodeId, "0155") << "reported at its former address";
  EXPECT_TRUE(quickRecordHoldsYes(*it->device, kQuickRecoverSuccess));
  const auto heard = back->heard();
  EXPECT_NE(std::find(heard.begin(), heard.end(), SimulatedQuickDevice::kRecover), heard.end());
  // Being asked to recover and not being given a group are checked on the device's side; the
  // missing cloud request below shows that no group id was asked for in vain.
  EXPECT_EQ(std::find(heard.begin(), heard.end(), SimulatedQuickDevice::kSetGroupAddress), heard.end());
  EXPECT_TRUE(callsTo(kQuickLocalIdApi).empty());
  ASSERT_TRUE(back->meshNode());
  EXPECT_EQ(back->meshNode()->address(), 0x0155);
  EXPECT_EQ(switchOnThroughProxy({0x0155}).count("0155"), 1u) << "it answers at its former address";
}

TEST_F(MeshQuickProvisioningTest, DevicesThatKnowTheirAddressStartAtTheAddressStepAndSkipTheGroupStep) {
  device(1);
  device(2);
  auto list = scanRecords();
  for (size_t i = 0; i < list.size(); ++i) {
    // Index 0 is device 1, whose local address is 0x7101, so the mark holds the same address the
    // device was created with. With the mark set there is nothing left to fetch.
    quickSetRecordMark(*list[i], kQuickLocalAddress, fmt::format("{:04x}", 0x7100 + i + 1));
  }
  front->startActive(list);
  runUntilFinished();

  EXPECT_TRUE(failures().empty());
  EXPECT_EQ(completedMacs().size(), 2u);
  for (const auto& d : devices) {
    SCOPED_TRACE(d->macText());
    const auto heard = d->heard();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), SimulatedQuickDevice::kDistributeAddress) << "no address fetch";
    EXPECT_EQ(std::find(heard.begin(), heard.end(), SimulatedQuickDevice::kSetGroupAddress), heard.end());
    // Two devices get 2000, the value three devices have in the message catalogue; 500 is the
    // value for one device.
    EXPECT_EQ(d->delay(), 2000);
  }
  EXPECT_TRUE(callsTo(kQuickLocalIdApi).empty()) << "no device needs a group address";

  // Each completed device opens its pairing record as a quick pairing.
  testbed::drainMainQueue();
  size_t opened = 0;
  for (const auto& n : analytics.posted()) {
    if (!n.userInfo.is_object()) continue;
    // The start of a pairing record (a device of another maker: these MACs are not the maker's).
    if (n.userInfo.value("event", "") != "vanyx_zi34p0r9qfrqm3poqqh2c4nzing5dmlq") continue;
    const Value attributes = n.userInfo.value("attributes", Value());
    EXPECT_EQ(attributes.value("type", ""), "ble_config_sigmesh_quick");
    const std::string token = attributes.value("token", "");
    EXPECT_EQ(token.rfind("pairID_", 0), 0u) << token;
    ++opened;
  }
  // One record per completed device, counted because the loop skips notifications of other kinds.
  EXPECT_EQ(opened, 2u);
}

TEST_F(MeshQuickProvisioningTest, ShortOrForgedStepMessagesChangeNothing) {
  auto forger = device(1);
  auto silent = device(2, [](auto& c) { c.faults.silentFor = {SimulatedQuickDevice::kDistributeAddress}; });
  device(3);
  auto list = scanRecords();
  bool forged = false;
  onTick = [&] {
    const auto heard = silent->heard();
    // The forged answers are sent once, and not before the silent device has heard the address
    // message. Earlier they would fall outside the step they are meant to disturb.
    if (forged || std::find(heard.begin(), heard.end(), SimulatedQuickDevice::kDistributeAddress) == heard.end()) return;
    forged = true;
    // The forged acknowledgement names the node id the run has given the silent device, so it
    // cannot be turned down for a wrong address. It is sent low byte first, as in a real one.
    const Bytes nodeId = vanyxsdk_dataFromHexString(list[1]->nodeId);
    ASSERT_EQ(nodeId.size(), 2u);
    const Bytes le{nodeId[1], nodeId[0]};
    auto ack = [&](uint8_t method, size_t productBytes) {
      Bytes m{0xC3, 0xD0, 0x07};
      m.insert(m.end(), le.begin(), le.end());
      m.push_back(method);
      // Filler for product id and version. Ten bytes are the 8 + 2 of a full message, so that one
      // is refused for its method alone; four bytes end in the middle of the product id.
      m.insert(m.end(), productBytes, 0x41);
      return m;
    };
    forger->sendToPhone(ack(0x02, 10));        // a method the step does not know
    forger->sendToPhone(ack(0x01, 4));         // too short for the version
    forger->sendToPhone(Bytes{0xC3, 0xD0});    // no opcode
    forger->sendToPhone(Bytes{0xC6, 0xD0, 0x07, 0x00, 0x00});  // another step's answer
  };
  front->startActive(list);
  runUntilFinished();

  EXPECT_TRUE(forged);
  EXPECT_EQ(failures(), (std::vector<std::string>{fmt::format("{} 802", silent->macText())}))
      << "the forged acknowledgements did not give the silent device an address";
  // A mark left by an accepted acknowledgement would show here even though the device is reported
  // as failed.
  EXPECT_FALSE(quickRecordHasMark(*list[1], kQuickIsFK));
  EXPECT_EQ(completedMacs().size(), 2u);
}

TEST_F(MeshQuickProvisioningTest, AStopDuringABatchReportsEachDeviceOnce) {
  for (int i = 1; i <= 3; ++i) device(i, [i](auto& c) { if (i == 2) c.categoryExt = 0x0004; });
  front->startActive(scanRecords());
  bool stopped = false;
  onTick = [&] {
    // The first device already holds the real keys at this point, but the batch is not finished.
    // The stop therefore meets devices at different stages, and all three have to be reported as
    // cancelled.
    if (stopped || !devices[0]->keys()) return;
    stopped = true;
    front->stopActiveDevice();
  };
  // Runs on far beyond the stop instead of ending with it, so a step timer still alive would show
  // up as a second report.
  run(60);

  EXPECT_TRUE(stopped);
  EXPECT_FALSE(quick->isRunning());
  EXPECT_FALSE(state->quickActiving());
  ASSERT_EQ(delegate->failed().size(), 3u) << fmt::format("{}", fmt::join(delegate->log(), ", "));
  for (const auto& f : delegate->failed()) {
    EXPECT_EQ(f.error.domain, "com.ble.www");
    EXPECT_EQ(f.error.code, 100) << "the stop's cancel error, not a time-out's";
    EXPECT_EQ(f.error.message, "VANYX_BLE_CONFIG_CANCEL");
  }
  EXPECT_TRUE(delegate->completed().empty()) << "a device failed by the stop is not reported completed after it";
}


// The manager's stop during a batch, and a new run at once: each stopped device is heard once (the last
// through the stopped run's end, before the new run's), and none of them is registered.
TEST_F(MeshQuickProvisioningTest, AManagerStopMidBatchThenANewRunReportsEachStoppedDeviceOnce) {
  for (int i = 1; i <= 3; ++i) device(i);
  const auto list = scanRecords();
  auto reports = std::make_shared<QuickManagerReports>();
  manager->setDelegate(reports);
  front = manager->sigActivator();
  quick = std::dynamic_pointer_cast<VanyxSmartSIGMeshQuickActivator>(front->quickActivator());
  // The third record is kept back for the new run, so a report can be told apart by its MAC.
  manager->startActive({list[0], list[1]});
  for (double t = 0; t < 60 && !devices[0]->keys(); t += 0.05) run(0.05);
  ASSERT_TRUE(devices[0]->keys());
  // The app stops and starts again in one pass of the main thread.
  mainQueue()->sync([&] {
    manager->stopActiveDevice();
    manager->startActive({list[2]});
  });
  // Read again after the restart, so that settle() and end() work on the front the manager uses
  // now.
  front = manager->sigActivator();
  quick = std::dynamic_pointer_cast<VanyxSmartSIGMeshQuickActivator>(front->quickActivator());
  // Seven lines are expected: two cancelled devices, two for each run's end and one active device.
  for (double t = 0; t < 120 && reports->all().size() < 7; t += 0.5) run(0.5);
  // Another 15 s for a report that would come late or twice.
  run(15, 0.5);

  const auto lines = reports->all();
  ASSERT_EQ(lines.size(), 7u) << fmt::format("{}", fmt::join(lines, ", "));
  for (const auto& r : {list[0], list[1]})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "failed " + r->mac + " com.ble.www 100"), 1) << r->mac;
  // The stopped run's end comes with its last device, before the new run's.
  for (size_t end : {1u, 4u}) {
    EXPECT_EQ(lines[end], "finish") << end;
    EXPECT_EQ(lines[end + 1], "finish:") << end;
  }
  EXPECT_EQ(lines[6].rfind("active " + list[2]->mac + " sig-", 0), 0u) << lines[6];
  const auto joins = callsTo("vanyx.m.device.ble.mesh.join");
  // A single registration shows that neither stopped device reached the cloud, although the first
  // one already had its keys.
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].postData.value("mac", ""), list[2]->mac);
}

TEST_F(MeshQuickProvisioningTest, TheFrontRunsTheQuickBatchBeforeTheStandardListAndThenLetsTheQuickLinkGo) {
  VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({"dc23"});
  state->setKeyIndex(Bytes{0x00, 0x00});
  state->setFlags(Bytes{0x00});
  state->setSourceAddress(Bytes{0x60, 0x01});
  device(1);
  device(2);
  SimulatedMeshProxy::Unprovisioned setup;
  setup.mac = Bytes{0xDC, 0x23, 0x00, 0x00, 0x00, 0x31};
  setup.elements.assign(1, SimulatedMeshNode::Element{{0x0000, 0x1000}, {}});
  auto standardDevice = SimulatedMeshProxy::createUnprovisioned(*air, network, std::move(setup));
  auto list = scanRecords({standardDevice->identifier()});
  ASSERT_TRUE(extraPeripherals[standardDevice->identifier()]);
  auto standardRecord = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
  standardRecord->peripheral = extraPeripherals[standardDevice->identifier()];
  standardRecord->provisionType = 1;
  standardRecord->activatorType = 0;
  standardRecord->mac = "dc2300000031";
  standardRecord->type = "0010";
  // Put in front of the quick records, so pairing in list order would start with it and be
  // noticed.
  list.insert(list.begin(), standardRecord);

  bool standardDuringQuick = false;
  onTick = [&] {
    // Looked at in every step, because the two activators running together for a moment would
    // leave no trace in the final reports.
    if (quick->isRunning() && front->standardActivator()->isRunning()) standardDuringQuick = true;
  };
  front->startActive(list);
  EXPECT_TRUE(quick->isRunning());
  EXPECT_FALSE(front->standardActivator()->isRunning()) << "the quick batch goes first";
  // The front can pause between the two lists and the last report can come after its end, so the
  // loop waits for both: a front at rest and three reports.
  for (double t = 0; t < 150 && (front->isRunning() || delegate->log().size() < 3); t += 0.5) run(0.5);
  run(1);

  EXPECT_FALSE(standardDuringQuick);
  EXPECT_TRUE(failures().empty()) << fmt::format("{}", fmt::join(failures(), ", "));
  EXPECT_EQ(delegate->completed().size(), 3u);
  EXPECT_EQ(delegate->log().back(), "complete dc2300000031") << "the standard device after the quick ones";
  // Device 2 is the last quick device and held the link.
  EXPECT_EQ(devices[1]->device().linkCount(), 0u) << "the quick link is let go when the standard list starts";
  EXPECT_TRUE(standardDevice->node()) << "the standard device was provisioned";
}


// The whole flow under the thread checker: each step executes on the link's paced executor and every send
// runs there as a session state, while notifications, the steps' timers and the reports run on the main
// queue, the devices answer on the radio's threads and the cloud on its own.
class MeshQuickProvisioningThreadsTest : public MeshQuickProvisioningTest {};

TEST_F(MeshQuickProvisioningThreadsTest, TwoBatchesOverOneLinkWhileTheMainQueueTakesEveryAnswer) {
  // Seven devices make a batch of five and one of two; device 4 alone takes the group step.
  for (int i = 1; i <= 7; ++i) device(i, [i](auto& c) { if (i == 4) c.categoryExt = 0x0004; });
  front->startActive(scanRecords());
  runUntilFinished(120);

  EXPECT_TRUE(failures().empty()) << fmt::format("{}", fmt::join(failures(), ", "));
  EXPECT_EQ(delegate->completed().size(), 7u);
  EXPECT_EQ(delegate->addressRequests(), (std::vector<int64_t>{5, 2}));
  // The last device is in the second batch's range of the list, yet it carries the link for both
  // batches and is connected to once.
  EXPECT_EQ(devices.back()->connectRequests(), 1u) << "the second batch reuses the link";
  for (const auto& d : devices) EXPECT_TRUE(d->meshNode()) << d->macText();
}

}  // namespace
}  // namespace vanyx::mesh_test
