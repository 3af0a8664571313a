// The firmware update from the SIG mesh device object down to the node, on the virtual radio and the
// manual clock. Most cases play the manager's part to reach the update's corners (they connect the target
// as the proxy node, say when it is logged in, and reconnect the node once it has restarted); the end-to-end
// case leaves all of it to the manager: its search, the move of the connection to the target and the
// reconnection after the restart.
#include <gtest/gtest.h>

#include "device_model/cache/core_cache_service.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/ota/mesh_ota_fixture.h"
#include "mesh/sig_manager/ota/sig_mesh_manager_ota.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

struct DeviceOutcome {
  std::shared_ptr<OtaOutcome> o = std::make_shared<OtaOutcome>();
  VanyxSuccessHandler done() const { return o->done(); }
  VanyxFailureError failure() const { return o->failure(); }
};

class MeshOtaOrchestrationTest : public MeshOtaTest {
 protected:
  MeshOtaOrchestrationTest() {
    VanyxSmartSIGMeshDevice::registerDeviceClass();
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
      eventTokens.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        if (!n.userInfo.is_object()) return;
        const Value attributes = n.userInfo.value("attributes", Value::object());
        if (attributes.is_object() && attributes.value("type", "") == "ota_reconnect") {
          std::lock_guard lock(eventMutex);
          reconnectRecords.push_back(attributes);
        }
      }));
    }
  }
  ~MeshOtaOrchestrationTest() override {
    // The records go with the test: later suites share the process-wide cache.
    for (const char* devId : {"dev-a", "dev-b"}) VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(devId);
    testbed::waitForCoreCacheWrites();
    vanyxsdk_setHostBackgroundModes({});
  }

  // The device records of the proxy node (0005, the image node) and of node 0010, in the device cache.
  void cacheDevices(const std::string& pcc = "0101") {
    for (const auto& [devId, nodeId, devKey] : {std::tuple{"dev-a", "0005", kWorldDevKey}, std::tuple{"dev-b", "0010", kDevKeyB}}) {
      auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId}, {"nodeId", nodeId}, {"meshId", "mesh-1"},
                                                              {"devKey", vanyxsdk_hexString(devKey)}, {"productId", "keyabc123"},
                                                              {"pcc", pcc}, {"name", devId}});
      model->setDeviceType(12);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    }
    testbed::waitForCoreCacheWrites();
  }

  // The manager's part: the connected node is its proxy and it is logged in.
  void becomeProxy() {
    manager_->setProxyNode(node);
    manager_->setIsLogin(true);
  }

  // Runs the clock in half seconds for up to `seconds`, playing the manager: a dropped link logs it out, and a
  // node that advertises again after its restart is reconnected as the proxy.
  void runUpdate(const OtaOutcome& outcome, double seconds, bool reconnect = true, bool lowPower = false) {
    for (double t = 0; t < seconds && outcome.successes() + outcome.failures() == 0; t += 0.5) {
      clock_.advanceSeconds(0.5);
      settle();
      if (manager_->isLogin() && !peripheral->isConnected()) manager_->setIsLogin(false);
      const bool back = lowPower ? peripheral->isConnected() : manager_->isLogin();
      if (reconnect && !back && image->restarts() > 0 && !image->isRestarting()) {
        connect(true);
        if (lowPower) {
          manager_->setLowPowerProxyNode(node);
        } else {
          becomeProxy();
        }
      }
    }
    settle();
  }

  // A plain update of a small image with the app going to the background during the image.
  void backgroundDuringTheImage(bool declared) {
    vanyxsdk_setHostBackgroundModes(declared ? std::vector<std::string>{"bluetooth-central"} : std::vector<std::string>{});
    connectImageNode();
    becomeProxy();
    cacheDevices();
    manager_->setOtaTargetNodeId("0005");
    DeviceOutcome outcome;
    device("dev-a")->sendOTAData(otaImage(16 * 40), firmware("1.1"), outcome.done(), outcome.failure());
    runUpdate(*outcome.o, 2.5);
    AppLifecycle::shared().didEnterBackground();
    settle();
    runUpdate(*outcome.o, 60);
    EXPECT_EQ(outcome.o->successes(), declared ? 1 : 0);
    EXPECT_EQ(outcome.o->failures(), declared ? 0 : 1);
    EXPECT_EQ(image->endAccepted(), declared);
    AppLifecycle::shared().becomeActive();
    settle();
  }

  // The end-to-end update with the manager's own search (see the tests that call it).
  void updateThroughTheManagersSearch(bool lowPowerTarget) {
    VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
    VanyxSmartSIGMeshSearch::sharedInstance().agent();
    a = meshNode(kNode, kWorldDevKey, {{{0x0000, 0x1000, 0x1300}, {0x07D00004}}});
    b = meshNode(kNodeB, kDevKeyB, {{{0x0000, 0x1000}, {}}});
    auto network = testbed::SimulatedMeshNetwork::create();
    network->join(a);
    network->join(b);
    auto other = SimulatedMeshProxy::create(*air, network, b, kWorldNetKey, 1);
    cacheDevices();
    if (lowPowerTarget) {
      // Only the target is a low-power product.
      auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-a");
      model->setPcc("0108");
      VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
      testbed::waitForCoreCacheWrites();
    }
    auto managerSettle = [&] {
      for (int round = 0; round < 10; ++round) {
        testbed::settleAir(*air);
        if (auto n = manager_->proxyNode()) n->taskQueue()->sync([] {});
        if (auto n = manager_->lowPowerProxyNode()) n->taskQueue()->sync([] {});
        testbed::drainMainQueue();
      }
    };
    auto run = [&](double seconds, const std::function<bool()>& until = nullptr) {
      for (double t = 0; t < seconds - 1e-9 && !(until && until()); t += 0.1) {
        clock_.advanceSeconds(0.1);
        managerSettle();
      }
    };
    auto linked = [](const std::shared_ptr<ProvisionedMeshNode>& n, const std::shared_ptr<SimulatedMeshProxy>& p) {
      return n && n->isConnected() && n->peripheral() && n->peripheral()->UUIDString() == p->identifier();
    };
    auto proxiedBy = [&](const std::shared_ptr<SimulatedMeshProxy>& p) {
      return manager_->isLogin() && linked(manager_->proxyNode(), p);
    };
    manager_->startSearch();
    run(2, [&] { return proxiedBy(other); });
    ASSERT_TRUE(proxiedBy(other)) << "logged in through the only proxy on the air";
    // The target now on the air too, advertising the network like the other: a logged-in manager leaves it.
    image = SimulatedMeshImageNode::create(*air, network, a, kWorldNetKey, 1, {});
    run(1);
    ASSERT_TRUE(proxiedBy(other));
    EXPECT_FALSE(manager_->lowPowerProxyNode());

    auto targetReached = [&] {
      return lowPowerTarget ? linked(manager_->lowPowerProxyNode(), image) : proxiedBy(image);
    };
    DeviceOutcome prepared;
    device("dev-a")->prepareForOTAWithSuccess(prepared.done(), prepared.failure());
    run(10, [&] { return prepared.o->successes() + prepared.o->failures() > 0; });
    ASSERT_EQ(prepared.o->successes(), 1) << (prepared.o->error() ? prepared.o->error()->message : "no answer");
    EXPECT_EQ(a->nodeIdentity(), 1) << "the identity request reached the target through the other proxy";
    EXPECT_TRUE(targetReached());
    EXPECT_EQ(proxiedBy(other), lowPowerTarget) << "a low-power target leaves the proxy as it is";
    EXPECT_EQ(manager_->otaTargetNodeId(), "0005");

    DeviceOutcome updated;
    device("dev-a")->sendOTAData(otaImage(16 * 60), firmware("1.1"), updated.done(), updated.failure());
    run(120, [&] { return updated.o->successes() + updated.o->failures() > 0; });
    EXPECT_EQ(updated.o->successes(), 1);
    EXPECT_EQ(updated.o->failures(), 0);
    EXPECT_TRUE(image->endAccepted());
    EXPECT_EQ(image->restarts(), 1u);
    EXPECT_EQ(image->runningVersion(), "1.1");
    EXPECT_EQ(manager_->otaTargetNodeId(), "");
    EXPECT_EQ(records(), (std::vector<Value>{{{"type", "ota_reconnect"}, {"errorCode", "sigmesh_ota_reconnect"},
                                              {"pid", "keyabc123"}, {"result", "success"}}}));
    if (!lowPowerTarget) { EXPECT_TRUE(proxiedBy(image)) << "found again after its restart"; }

    manager_->stopSerachDevice();
    manager_->onlineManager()->invalidteAllTimer();
    manager_->disconnectLowPowerNode();
    if (auto n = manager_->proxyNode()) n->nodeShouldDisconnect();
    managerSettle();
    manager_->setProxyNode(nullptr);
    manager_->setLowPowerProxyNode(nullptr);
    managerSettle();
    VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
  }

  std::shared_ptr<VanyxSmartDevice> device(const std::string& devId) {
    return VanyxSmartSIGMeshDevice::deviceWithDeviceId(devId);
  }

  std::vector<Value> records() {
    testbed::drainMainQueue();
    std::lock_guard lock(eventMutex);
    return reconnectRecords;
  }

  std::mutex eventMutex;
  std::vector<Value> reconnectRecords;
  std::vector<ObserverToken> eventTokens;

  static VanyxFirmwareUpgradeModelPtr firmware(const std::string& version, const std::string& sign = "") {
    auto model = std::make_shared<VanyxSmartFirmwareUpgradeModel>();
    model->setVersion(version);
    model->setSign(sign);
    return model;
  }
};

TEST_F(MeshOtaOrchestrationTest, PreparationSendsNodeIdentityThroughTheProxy) {
  connectImageNode();
  becomeProxy();
  cacheDevices();
  auto target = device("dev-b");
  ASSERT_TRUE(target);
  DeviceOutcome outcome;
  target->prepareForOTAWithSuccess(outcome.done(), outcome.failure());
  advance(1, 0.1);
  EXPECT_EQ(manager_->otaTargetNodeId(), "0010");
  EXPECT_EQ(b->nodeIdentity(), 1) << "Config Node Identity Set reached the target through the proxy";
  // The manager connects the advertising target and answers.
  ASSERT_TRUE(manager_->isConnectOTAAddress());
  manager_->isConnectOTAAddress()(true);
  testbed::drainMainQueue();
  EXPECT_EQ(outcome.o->successes(), 1);

  // A target whose record has no device key: no identity message, the device object hears no.
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-b");
  model->setDevKey("");
  DeviceOutcome refused;
  target->prepareForOTAWithSuccess(refused.done(), refused.failure());
  advance(1, 0.1);
  EXPECT_EQ(refused.o->failures(), 1);
}

TEST_F(MeshOtaOrchestrationTest, PlainUpdateToTheNewVersion) {
  connectImageNode();
  becomeProxy();
  cacheDevices();
  manager_->setOtaTargetNodeId("0005");
  const Bytes data = otaImage(100 * 1024);
  DeviceOutcome outcome;
  device("dev-a")->sendOTAData(data, firmware("1.1", "0a0b0c"), outcome.done(), outcome.failure());
  runUpdate(*outcome.o, 900);
  ASSERT_EQ(outcome.o->successes(), 1);
  EXPECT_EQ(outcome.o->failures(), 0);
  EXPECT_EQ(image->readVersionCommands(), 1u);
  EXPECT_EQ(image->startSignature(), H("0a0b0c"));
  Bytes expected = data;
  expected.resize((data.size() + 15) / 16 * 16, 0xFF);
  EXPECT_EQ(image->plainImage(), expected);
  EXPECT_TRUE(image->endAccepted());
  EXPECT_EQ(manager_->otaTargetNodeId(), "");
  EXPECT_EQ(records(), (std::vector<Value>{{{"type", "ota_reconnect"}, {"errorCode", "sigmesh_ota_reconnect"},
                                            {"pid", "keyabc123"}, {"result", "success"}}}));
}

TEST_F(MeshOtaOrchestrationTest, SecureUpdateToTheNewVersionAndTheOldVersionFails) {
  for (bool oldVersion : {false, true}) {
    SCOPED_TRACE(oldVersion ? "restarts into the old version" : "new version");
    auto config = SimulatedMeshImageNode::Config{};
    config.secure = true;
    config.deviceKey = kWorldDevKey;
    node.reset();
    proxy.reset();
    image.reset();
    settle();
    connectImageNode(config);
    image->setFaults(withFaults([oldVersion](auto& f) { f.restartIntoOldVersion = oldVersion; }));
    becomeProxy();
    cacheDevices();
    manager_->setOtaTargetNodeId("0005");
    const Bytes data = otaImage(100 * 1024 + (oldVersion ? 1 : 0));
    DeviceOutcome outcome;
    device("dev-a")->sendOTAData(data, firmware("1.1", "0a0b0c"), outcome.done(), outcome.failure());
    runUpdate(*outcome.o, 300);
    EXPECT_EQ(image->storedImage(), data);
    EXPECT_EQ(image->startSignature(), std::nullopt) << "FD50 chosen although the firmware has a signature";
    advance(15, 1);
    EXPECT_EQ(outcome.o->successes(), oldVersion ? 0 : 1);
    EXPECT_EQ(outcome.o->failures(), oldVersion ? 1 : 0);
  }
}

TEST_F(MeshOtaOrchestrationTest, LowPowerTargetIsUpdatedOverItsOwnConnection) {
  connectImageNode();
  cacheDevices("0108");  // a low-power product
  manager_->setLowPowerProxyNode(node);
  manager_->setLowPowerNodeId("0005");
  manager_->setOtaTargetNodeId("0005");
  ASSERT_TRUE(manager_->ota()->isLowPowerProxyNodeOTA());
  DeviceOutcome outcome;
  device("dev-a")->sendOTAData(otaImage(1600), firmware("1.1"), outcome.done(), outcome.failure());
  runUpdate(*outcome.o, 120, true, /*lowPower=*/true);
  EXPECT_EQ(outcome.o->successes(), 1);
  EXPECT_EQ(outcome.o->failures(), 0);
  EXPECT_TRUE(image->endAccepted());
  EXPECT_EQ(manager_->lowPowerNodeId(), "0005");
}

// The manager's own search: logged in through another proxy of the mesh, it reaches the target once the
// target heard its identity request and advertises it (the proxy connection moves to it, or a low-power
// target gets a connection of its own beside the proxy), and finds the target again after its restart into
// the new image.
TEST_F(MeshOtaOrchestrationTest, TheManagersSearchMovesTheConnectionToTheTargetAndFindsItAfterItsRestart) {
  updateThroughTheManagersSearch(false);
}

TEST_F(MeshOtaOrchestrationTest, TheManagersSearchConnectsALowPowerTargetBesideTheProxyAndAgainAfterItsRestart) {
  updateThroughTheManagersSearch(true);
}

TEST_F(MeshOtaOrchestrationTest, BackgroundWithoutTheBluetoothModeFails) { backgroundDuringTheImage(false); }
TEST_F(MeshOtaOrchestrationTest, BackgroundWithTheBluetoothModeGoesOn) { backgroundDuringTheImage(true); }

TEST_F(MeshOtaOrchestrationTest, ANodeThatNeverComesBackEndsInOneFailure) {
  connectImageNode();
  becomeProxy();
  cacheDevices();
  manager_->setOtaTargetNodeId("0005");
  DeviceOutcome outcome;
  device("dev-a")->sendOTAData(otaImage(800), firmware("1.1"), outcome.done(), outcome.failure());
  runUpdate(*outcome.o, 200, /*reconnect=*/false);
  EXPECT_TRUE(image->endAccepted());
  ASSERT_EQ(outcome.o->failures(), 1);
  advance(30, 1);  // the reconnect budget's follow-up runs out as well: still one outcome
  EXPECT_EQ(outcome.o->failures(), 1);
  EXPECT_EQ(outcome.o->successes(), 0);
  EXPECT_EQ(outcome.o->error()->message, "SIGMesh send OTA data timeOut!");
  EXPECT_EQ(records(), (std::vector<Value>{{{"type", "ota_reconnect"}, {"errorCode", "sigmesh_ota_reconnect"},
                                            {"pid", "keyabc123"}, {"result", "failure"},
                                            {"resultErrorCode", "ota_reconnect_timeout"}}}));
}

TEST_F(MeshOtaOrchestrationTest, ALinkLostMidImageFailsAfterTheFollowUp) {
  connectImageNode();
  becomeProxy();
  cacheDevices();
  manager_->setOtaTargetNodeId("0005");
  image->setFaults(withFaults([](auto& f) { f.dropLinkAtPacket = 20; }));
  DeviceOutcome outcome;
  device("dev-a")->sendOTAData(otaImage(1600), firmware("1.1"), outcome.done(), outcome.failure());
  runUpdate(*outcome.o, 8, /*reconnect=*/false);
  EXPECT_EQ(outcome.o->failures(), 0) << "the follow-up waits up to 10 s for the node";
  runUpdate(*outcome.o, 20, false);
  EXPECT_EQ(outcome.o->failures(), 1);
  EXPECT_EQ(outcome.o->successes(), 0);
}

}  // namespace
}  // namespace vanyx::mesh_test
