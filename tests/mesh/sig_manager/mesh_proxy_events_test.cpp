// The manager's own proxy connection on the virtual radio and the manual clock: the search finds the
// simulated proxy, the manager connects it as the proxy node's delegate and response handler, logs in and
// hears the nodes; the link's loss takes the mesh offline and the search connects again; the network limit;
// the custom opcodes the nodes answer with; the online check's queries and their pacing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "ble/platform/agent.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_config.h"
#include "mesh/mesh_world.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"
#include "testbed/ble/settle.h"
#include "testbed/support/clock_step.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

using testbed::SimulatedMeshNode;
using testbed::SimulatedMeshProxy;

const Bytes kProxyEvDevKeyB = H("33333333333333333333333333333333");
const Bytes kProxyEvDevKeyC = H("44444444444444444444444444444444");
constexpr uint16_t kProxyEvSwitch = 0x0010;
constexpr uint16_t kProxyEvSensor = 0x0020;

const Value kProxyEvSwitchSchema = Value::array(
    {Value{{"id", 1}, {"code", "switch_led"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}}});

class ProxyEventsDelegate : public VanyxSmartSIGMeshManagerDelegate {
 public:
  void sigMeshManagerProvisionedSIGMeshDevice(VanyxSmartSIGMeshManager&,
                                              const VanyxSmartSIGMeshDiscoverDeviceInfo& device) override {
    events.push_back("advert " + device.nodeId);
  }
  void sigMeshManagerDidScanedDevice(VanyxSmartSIGMeshManager&, const VanyxSmartSIGMeshDiscoverDeviceInfo& d) override {
    events.push_back("scanned " + d.mac);
  }
  void didConnectMeshNodeAndLoginMesh() override { events.push_back("login"); }
  void didConnectMeshNodeAndLoginMesh(VanyxSmartSIGMeshManager&) override { events.push_back("login:"); }
  void notifyCentralManagerDidDisconnectPeripheral() override { events.push_back("lost"); }
  void notifyCentralManagerDidDisconnectPeripheral(VanyxSmartSIGMeshManager&) override { events.push_back("lost:"); }
  void sigMeshManagerDidReceivedCustomOpCodeData(VanyxSmartSIGMeshManager&, const Bytes& opCode,
                                                 const Bytes& payload) override {
    events.push_back("custom " + vanyxsdk_hexString(opCode) + " " + vanyxsdk_hexString(payload));
  }
  void sigMeshManagerQueryDeviceModel(VanyxSmartSIGMeshManager&, const VanyxDeviceModelPtr& device,
                                      uint32_t group) override {
    events.push_back("group " + (device ? device->nodeId() : std::string("none")) + " " + std::to_string(group));
  }
  void sigMeshManagerReceivedFittingMessage(VanyxSmartSIGMeshManager&, const VanyxSIGMeshFittingMsgModel& m) override {
    events.push_back("fitting " + m.devId + " " + m.mac);
  }
  std::vector<std::string> take() { return std::exchange(events, {}); }
  std::vector<std::string> events;
};

class MeshProxyEventsTest : public MeshWorldTest {
 public:
  MeshProxyEventsTest() {
    resetDeviceModelModule();
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
    state_->setUnicastAddr(addr(kNode));
    state_->setKeyIndex(H("0000"));
    lamp = node(kNode, kWorldDevKey, {{{0x0000, 0x1000}, {0x07D00004}}});
    wall = node(kProxyEvSwitch, kProxyEvDevKeyB, {{{0x0000, 0x1000}, {0x07D00004}}});
    sensor = node(kProxyEvSensor, kProxyEvDevKeyC, {{{0x0000, 0x1000}, {0x07D00004}}});
    proxy = SimulatedMeshProxy::create(*air, {lamp, wall, sensor}, kWorldNetKey, 1);
    lampModel = cacheNode(kNode, "1011", kWorldDevKey);
    wallModel = cacheNode(kProxyEvSwitch, "1011", kProxyEvDevKeyB);
    sensorModel = cacheNode(kProxyEvSensor, "1011", kProxyEvDevKeyC);
    manager_->setDelegate(delegate);
    VanyxSmartSIGMeshSearch::sharedInstance().agent();
    settle();
  }
  ~MeshProxyEventsTest() override {
    manager_->stopSerachDevice();
    manager_->onlineManager()->invalidteAllTimer();
    if (auto node = manager_->proxyNode()) node->nodeShouldDisconnect();
    settle();
    manager_->setProxyNode(nullptr);
    for (auto& extra : extraManagers) VanyxSmartBleMeshSIGMesh::deleteSIGMeshManager(extra->meshId());
    settle();
    VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
    resetDeviceModelModule();
  }

  static std::shared_ptr<SimulatedMeshNode> node(uint16_t address, const Bytes& devKey,
                                                 std::vector<SimulatedMeshNode::Element> elements) {
    auto config = coreConfig(address);
    config.deviceKey = devKey;
    return std::make_shared<SimulatedMeshNode>(config, std::move(elements));
  }

  VanyxDeviceModelPtr cacheNode(uint16_t address, const std::string& pcc, const Bytes& devKey) {
    const std::string nodeId = vanyxsdk_hexString(addr(address));
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", "dev-" + nodeId}, {"name", "node " + nodeId}, {"productId", "meshprod"}, {"meshId", "mesh-1"},
              {"nodeId", nodeId}, {"pcc", pcc}, {"schema", kProxyEvSwitchSchema.dump()}, {"dps", Value::object()},
              {"devKey", vanyxsdk_hexString(devKey)}});
    model->setDeviceType(12);
    model->setIsMeshBleOnline(false);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return cached(model);
  }
  static VanyxDeviceModelPtr cached(const VanyxDeviceModelPtr& model) {
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(model->devId());
  }

  void settle() {
    for (int round = 0; round < 10; ++round) {
      testbed::settleAir(*air);
      if (auto node = manager_->proxyNode()) node->taskQueue()->sync([] {});
      testbed::drainMainQueue();
    }
  }
  void advance(double seconds, double step = 0.05) {
    for (double t = 0; t < seconds - 1e-9;) {
      const double moved = testbed::nextClockStep(clock_, step, seconds - t);
      clock_.advanceSeconds(moved);
      t += moved;
      settle();
    }
  }
  void searchAndLogIn() {
    manager_->startSearch();
    advance(1.5, 0.1);
    ASSERT_TRUE(manager_->isLogin());
  }
  static size_t count(const SimulatedMeshNode& n, uint32_t opcode) {
    const auto ops = n.opcodesReceived();
    return static_cast<size_t>(std::count(ops.begin(), ops.end(), opcode));
  }

  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<ProxyEventsDelegate> delegate = std::make_shared<ProxyEventsDelegate>();
  std::shared_ptr<SimulatedMeshNode> lamp, wall, sensor;
  std::shared_ptr<SimulatedMeshProxy> proxy;
  VanyxDeviceModelPtr lampModel, wallModel, sensorModel;
  std::vector<std::shared_ptr<VanyxSmartSIGMeshManager>> extraManagers;
};

TEST_F(MeshProxyEventsTest, TheSearchConnectsTheProxyWhoseNodesThenReachTheManager) {
  searchAndLogIn();
  auto node = manager_->proxyNode();
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->isConnected());
  EXPECT_FALSE(manager_->isConnecting());
  EXPECT_EQ(manager_->currentConnectNodeId(), vanyxsdk_hexString(addr(kNode)));
  const auto events = delegate->take();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "advert ") << "a network-identity advert names no node";
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (std::vector<std::string>{"login", "login:"}));
  // Online profile 0 (no configuration): every device of the mesh comes online at login.
  for (const auto& model : {lampModel, wallModel, sensorModel}) EXPECT_TRUE(cached(model)->isMeshBleOnline());
  // The manager is the response handler: a switch's OnOff Status becomes its DP in the cache.
  manager_->sendOnoffWithNodeId(wallModel->nodeId(), true, false);
  advance(1);
  EXPECT_EQ(wall->onOff(), 1);
  EXPECT_EQ(cached(wallModel)->dps().value("1", Value()), Value(true));
  // A second search while logged in connects nothing new.
  manager_->startSearch();
  advance(1, 0.1);
  EXPECT_EQ(manager_->proxyNode(), node);
}

TEST_F(MeshProxyEventsTest, LosingTheProxyTakesTheMeshOfflineAndTheSearchConnectsAgain) {
  searchAndLogIn();
  delegate->take();
  auto first = manager_->proxyNode();
  proxy->dropConnection();
  settle();
  EXPECT_FALSE(manager_->isLogin());
  EXPECT_NE(manager_->proxyNode(), first);
  for (const auto& model : {lampModel, wallModel, sensorModel}) EXPECT_FALSE(cached(model)->isMeshBleOnline());
  auto events = delegate->take();
  const auto lost = std::find(events.begin(), events.end(), "lost");
  ASSERT_NE(lost, events.end());
  ASSERT_NE(lost + 1, events.end());
  EXPECT_EQ(*(lost + 1), "lost:");
  // Still scanning: the proxy's next advert is connected again.
  advance(1.5, 0.1);
  EXPECT_TRUE(manager_->isLogin());
  ASSERT_TRUE(manager_->proxyNode());
  EXPECT_TRUE(manager_->proxyNode()->isConnected());
}

TEST_F(MeshProxyEventsTest, AFourthMeshIsRefusedWhileThreeAreConnected) {
  for (int i = 0; i < 3; ++i) {
    auto other = VanyxSmartSIGMeshManager::create("mesh-other-" + std::to_string(i));
    other->setIsLogin(true);
    VanyxSmartBleMeshSIGMesh::addSIGMeshManager(other, other->meshId());
    extraManagers.push_back(other);
  }
  manager_->startSearch();
  advance(1.5, 0.1);
  EXPECT_FALSE(manager_->isLogin());
  const auto events = delegate->take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "login"), 0);
  // One network fewer: the next advert is admitted.
  extraManagers.back()->setIsLogin(false);
  manager_->setIsConnecting(false);
  manager_->setProxyNode(nullptr);
  advance(1.5, 0.1);
  EXPECT_TRUE(manager_->isLogin());
}

TEST_F(MeshProxyEventsTest, CustomOpcodesAndVendorStatuses) {
  searchAndLogIn();
  delegate->take();
  auto node = manager_->proxyNode();
  ASSERT_TRUE(node);
  std::vector<std::string> outcomes;
  auto exchange = [&](const std::string& name) {
    manager_->sendCustomDataWithNodeId(
        wallModel->nodeId(), 0xC9D007, H("0102"), [&, name] { outcomes.push_back(name + " ok"); },
        [&, name](const VanyxError& e) { outcomes.push_back(name + " " + std::to_string(e.code)); });
  };
  const Bytes vendorAnswer = H("D1D007");
  struct Case {
    std::string name;
    uint16_t from;
    std::string payload;
    std::string expected;  // the outcome after the answer, "" while the exchange still waits
  };
  const std::vector<Case> cases = {
      {"stray", kProxyEvSensor, "000001", ""},           // another node's answer is not awaited
      {"success", kProxyEvSwitch, "000001", "success ok"},
      {"failure", kProxyEvSwitch, "000012", "failure 12"},  // decimal reading of 0x12
      {"letters", kProxyEvSwitch, "00001a", "letters 1"},
      {"linkage ok", kProxyEvSwitch, "a00300", "linkage ok ok"},
      {"linkage bad", kProxyEvSwitch, "a00305", "linkage bad 5"},
  };
  for (const auto& c : cases) {
    outcomes.clear();
    exchange(c.name);
    manager_->proxyNodeReceivedCustomOpCode(*node, vendorAnswer, H(c.payload), addr(c.from));
    if (c.expected.empty()) {
      EXPECT_TRUE(outcomes.empty()) << c.name;
      manager_->setCustomVendorResult(std::nullopt);  // end it before the next case
    } else {
      EXPECT_EQ(outcomes, std::vector<std::string>{c.expected}) << c.name;
    }
  }
  // Relay states are taken by the manager; any other opcode goes to the delegate.
  manager_->proxyNodeReceivedCustomOpCode(*node, H("8028"), H("0104"), addr(kProxyEvSwitch));
  manager_->proxyNodeReceivedCustomOpCode(*node, H("C2D007"), H("abcd"), addr(kProxyEvSwitch));
  // A vendor status 82 02 hands the sender's device and the group address to the delegate, on the main queue.
  manager_->proxyNodeReceivedCustomVendorStatus(*node, H("8202C005"), addr(kProxyEvSwitch));
  manager_->proxyNodeReceivedCustomVendorStatus(*node, H("8202C0"), addr(kProxyEvSwitch));  // too short
  manager_->proxyNodeReceivedCustomVendorStatus(*node, H("82020001"), addr(0x0070));        // no device
  settle();
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"custom c2d007 abcd", "group 0010 49157", "group none 1"}));
}

TEST_F(MeshProxyEventsTest, TheOnlineCheckQueriesUnheardDevicesApart) {
  auto config = std::make_shared<VanyxSIGMeshConfigModel>();
  config->onlineProfile = 2;  // neither query nor mark at login: the check below decides
  manager_->setConfig(config);
  searchAndLogIn();
  for (const auto& model : {lampModel, wallModel, sensorModel}) EXPECT_FALSE(cached(model)->isMeshBleOnline());
  // The wall switch is heard (its OnOff Status), the lamp and the sensor stay silent.
  manager_->getOnoffStateWithDestinationAddress(addr(kProxyEvSwitch));
  advance(0.5);
  EXPECT_TRUE(cached(wallModel)->isMeshBleOnline());
  SimulatedMeshNode::Faults silent;
  silent.silentFor = {0x8201};
  lamp->setFaults(silent);
  sensor->setFaults(silent);
  const size_t lampGets = count(*lamp, 0x8201), sensorGets = count(*sensor, 0x8201);
  manager_->queryDeviceOnlineStatus({cached(lampModel), cached(wallModel), cached(sensorModel)});
  advance(0.05);
  EXPECT_TRUE(manager_->queryOnlineStatusArr().empty());
  EXPECT_TRUE(cached(wallModel)->isMeshBleOnline());
  EXPECT_FALSE(cached(lampModel)->isMeshBleOnline());
  EXPECT_EQ(count(*lamp, 0x8201), lampGets + 1) << "the first unheard device is queried at once";
  EXPECT_EQ(count(*sensor, 0x8201), sensorGets) << "the second waits 0.2 s";
  advance(0.1);
  EXPECT_EQ(count(*sensor, 0x8201), sensorGets);
  advance(0.1);
  EXPECT_EQ(count(*sensor, 0x8201), sensorGets + 1);
}

TEST_F(MeshProxyEventsTest, AFittingMessageReachesTheDelegateAndTheNotificationOnce) {
  std::vector<Value> posted;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxSIGMeshFittingMsg), [&](const Notification& n) { posted.push_back(n.object); });
  manager_->reportDpsFromReceivedData(H("900a01a1b2c3d4e5f6051234"), addr(kProxyEvSwitch));
  manager_->reportDpsFromReceivedData(H("900a01a1b2c3d4e5f6051234"), addr(0x0070));  // no device: no devId
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"fitting dev-0010 a1b2c3d4e5f6", "fitting  a1b2c3d4e5f6"}));
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], (Value{{"msgType", 1}, {"devId", "dev-0010"}, {"mac", "a1b2c3d4e5f6"}, {"groupId", 5},
                              {"authDeviceS1", "1234"}, {"result", false}}));
}

TEST_F(MeshProxyEventsTest, ARestartedSearchHearsEachFindOnceAndAStoppedOneNone) {
  auto post = [](std::string_view name, Value object, const std::string& mac) {
    auto record = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    record->mac = mac;
    Notification n;
    n.name = std::string(name);
    n.object = std::move(object);
    n.userInfoObjects["device"] = record;
    NotificationCenter::defaultCenter().post(n);
  };
  for (int i = 0; i < 3; ++i) manager_->startSearch();
  post(kVanyxSearchedNewSIGMeshDevice, Value::object(), "aa01");
  post(kVanyxSearchedNewBeaconMeshDevice, Value{{"meshId", "mesh-1"}}, "bb01");
  post(kVanyxSearchedNewBeaconMeshDevice, Value{{"meshId", "mesh-other"}}, "bb02");  // another mesh's
  manager_->stopSerachDevice();
  post(kVanyxSearchedNewSIGMeshDevice, Value::object(), "aa02");
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"scanned aa01", "scanned bb01"}));
}

TEST_F(MeshProxyEventsTest, TimeRequestsAreAnsweredOverTheMesh) {
  searchAndLogIn();
  const size_t before = count(*wall, 0xCAD007);
  // The node's time request is answered to it, the daylight-saving one to every node.
  manager_->reportDpsFromReceivedData(H("020104"), addr(kProxyEvSwitch));
  manager_->reportDpsFromReceivedData(H("030101"), addr(kProxyEvSwitch));
  advance(1);
  EXPECT_EQ(count(*wall, 0xCAD007), before + 2);
  EXPECT_EQ(count(*sensor, 0xCAD007), 1u);
}

TEST_F(MeshProxyEventsTest, AScanOfAnotherMeshDisconnectsFirstAndOfTheSameMeshDoesNot) {
  auto record = VanyxSmartBleMeshModel::modelWithJSON(
      Value{{"meshId", "mesh-1"}, {"name", vanyxsdk_hexString(kWorldNetKey)}, {"meshKey", vanyxsdk_hexString(kWorldAppKey)},
            {"ivIndex", 1}, {"ownerId", 7}, {"pv", "1.0"}});
  VanyxCoreCacheService::sharedInstance().updateMeshModel(record);
  testbed::waitForCoreCacheWrites();
  searchAndLogIn();
  auto first = manager_->proxyNode();
  // The manager has no mesh object yet: the scan is of another mesh; the old proxy goes first.
  manager_->startScanWithScanType(0, record);
  settle();
  EXPECT_NE(manager_->proxyNode(), first);
  EXPECT_TRUE(manager_->isScanning());
  EXPECT_EQ(manager_->meshState()->netKey(), kWorldNetKey);
  EXPECT_EQ(VanyxSmartBleMeshSIGMesh::getSIGMeshManager("mesh-1"), manager_);
  advance(1.5, 0.1);
  ASSERT_TRUE(manager_->isLogin());
  auto second = manager_->proxyNode();
  // The same mesh again: the proxy stays.
  manager_->startScanWithScanType(0, record);
  advance(0.5, 0.1);
  EXPECT_EQ(manager_->proxyNode(), second);
  EXPECT_TRUE(manager_->isLogin());
}

// The node's statuses arrive on the proxy node's queue while the online check and the link's loss run on the
// main queue.
class SigMeshProxyEventsThreadsTest : public MeshProxyEventsTest {};

TEST_F(SigMeshProxyEventsThreadsTest, StatusesOffTheMainQueueWhileTheOnlineCheckAndTheLossRunOnIt) {
  searchAndLogIn();
  auto node = manager_->proxyNode();
  ASSERT_TRUE(node);
  std::atomic<bool> done{false};
  std::thread statuses([&] {
    for (int i = 0; i < 100; ++i) {
      manager_->proxyNodeReceivedGenericOnOffStatus(*node, Bytes{0x01}, addr(kProxyEvSwitch));
      manager_->proxyNodeReceivedCustomOpCode(*node, H("D1D007"), H("000001"), addr(kProxyEvSwitch));
      manager_->proxyNodeReceivedCustomVendorStatus(*node, H("8202C005"), addr(kProxyEvSensor));
      (void)manager_->queryOnlineStatusArr();
    }
    done = true;
  });
  for (int round = 0; !done || round < 10; ++round) {
    manager_->queryDeviceOnlineStatus({cached(lampModel), cached(wallModel)});
    advance(0.05);
  }
  statuses.join();
  proxy->dropConnection();
  settle();
  EXPECT_FALSE(manager_->isLogin());
  EXPECT_TRUE(manager_->queryOnlineStatusArr().empty());
}

TEST_F(SigMeshProxyEventsThreadsTest, RegistrationsOffTheMainQueueWhileStatusesAndTheRunEndTimerRunOnIt) {
  searchAndLogIn();
  auto node = manager_->proxyNode();
  ASSERT_TRUE(node);
  auto front = manager_->sigActivator();
  std::atomic<bool> done{false};
  // Recovered nodes the cache knows complete without the cloud; failures leave the tally. Each one that
  // finds no pending device ends a run and arms the run-end timer.
  std::thread completions([&] {
    for (int i = 0; i < 40; ++i) {
      auto device = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
      device->mac = fmt::format("dc23000000{:02x}", i);
      device->nodeId = "0010";
      device->activatorType = 1;
      device->extendInfo = Value{{"kQuickRecoverSuccess", true}};
      if (i % 2) manager_->activatorDidFailedToActiveDevice(*front, device, VanyxError());
      else manager_->activatorDidFinishProxyedDevice(*front, device, "", "1.0", "", "", "", false, Value::object());
      (void)manager_->activeDeviceList();
    }
    done = true;
  });
  for (int round = 0; !done || round < 10; ++round) {
    manager_->proxyNodeReceivedGenericOnOffStatus(*node, Bytes{0x01}, addr(kProxyEvSwitch));
    manager_->proxyNodeReceivedCustomOpCode(*node, H("D1D007"), H("000001"), addr(kProxyEvSwitch));
    advance(0.1);
  }
  completions.join();
  advance(11);
  EXPECT_FALSE(manager_->isActiving());
}

}  // namespace
}  // namespace vanyx::mesh_test
