// Running scenes against real peers: a signed-in user with the LAN service on loopback and the MQTT channel
// on the test broker, a simulated gateway on the LAN, a simulated gateway reachable only through the broker,
// and the test cloud.
#include <gtest/gtest.h>

#include "cloud_api/core_credential_holder.h"
#include "device/device_channels.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/localization.h"
#include "foundation/sdk_log_utils.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "platform/http/http_session.h"
#include "platform/net/network_interfaces.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/scene_test_support.h"
#include "scene/smart_scene.h"
#include "testbed/cloud/world_scenes.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"
#include "testbed/support/free_port.h"
#include "tests/account/account_test_support.h"

namespace vanyx {
namespace {

constexpr int64_t kExecuteHome = 77;
const std::string kLanGateway = "gw-lan";
const std::string kFarGateway = "gw-far";

// The device-control analytics events posted, by their attributes.
class ControlEventLog {
 public:
  ControlEventLog() {
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartAPMEventNotification), [this](const Notification& n) {
          std::lock_guard lock(mutex_);
          if (n.userInfo.is_object() && n.userInfo.value("event", "") == "vanyx_hsWFRJ2mP4AyG0H1fWwVo2qCm1Hb6WFW") {
            attributes_.push_back(n.userInfo.value("attributes", Value()));
          }
        });
  }
  std::vector<Value> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(attributes_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Value> attributes_;
  ObserverToken token_;
};

Value gatewayScene(const std::string& id, const std::vector<Value>& extras) {
  Value actions = Value::array();
  for (const auto& extra : extras) {
    actions.push_back(Value{{"actionExecutor", "dpIssue"}, {"entityId", "sub-1"}, {"extraProperty", extra}});
  }
  return Value{{"id", id}, {"name", "Scene " + id}, {"actions", actions}};
}

class SceneExecuteTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-gateway", "sim-password"}};
    broker = startSdkWithUserBroker(options);
    registerDeviceCacheHooks();
    testbed::keepLanServiceOnLoopback(lan(), tcpPort);
    vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });

    VanyxSmartMQTTChannel::sharedInstance().addDelegate(mqttDelegate);
    ASSERT_EQ(signIn(), std::nullopt);
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(mqttDelegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return VanyxSocketService::sharedInstance().isListening(); }));
    // The sign-in empties the caches on their queues; records cached before that would be dropped.
    testbed::drainMainQueue();
    testbed::waitForCoreCacheWrites();
    scenes.addRule(kExecuteHome, Value{{"id", "s-cloud"}});
  }
  void TearDown() override {
    signOut();
    stopUserBrokerDns();
    lan().stop();
    testbed::drainMainQueue();
    vanyxsdk_setInterfaceLister({});
    VanyxCoreCacheService::sharedInstance().reset();
  }
  static VanyxSocketService& lan() { return VanyxSocketService::sharedInstance(); }

  // Caches a gateway record of the user's home (or as `edit` changes it).
  static void cacheGateway(const std::string& devId, const std::function<void(VanyxSmartDeviceModel&)>& edit = {}) {
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId},
                                                            {"name", "Hub"},
                                                            {"productId", "gw-pid"},
                                                            {"category", "wg2"},
                                                            {"categoryCode", "wf_wg2"},
                                                            {"localKey", "0123456789abcdef"},
                                                            {"pv", "2.2"}});
    ASSERT_TRUE(model);
    model->setPv(2.2);
    model->setHomeId(kExecuteHome);
    model->setIsOnline(true);
    if (edit) edit(*model);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
  }
  // A Zigbee sub-device of the LAN gateway, the target of the scenes' actions.
  static void cacheSubDevice() {
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "sub-1"}, {"parentId", kLanGateway}, {"nodeId", "n1"}});
    model->setHomeId(kExecuteHome);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
  }

  // The gateway on the LAN, connected to the LAN service.
  std::unique_ptr<testbed::SimulatedLanDevice> lanGateway() {
    testbed::SimulatedLanDeviceOptions o;
    o.devId = kLanGateway;
    o.version = "3.5";
    o.host = "127.0.0.2";
    o.port = tcpPort;
    o.gateway = true;
    const std::string key = VanyxCoreCredentialHolder::sharedInstance().broadcastKey();
    o.broadcastKey = Bytes(key.begin(), key.end());
    auto d = std::make_unique<testbed::SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    cacheGateway(kLanGateway);
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(testbed::waitUntil([&] {
      if (std::chrono::steady_clock::now() >= next) {
        d->sendDiscovery(35, "127.0.0.1", lan().channel().boundUdpPort(lan().settings().discoveryPorts[0]));
        next += std::chrono::milliseconds(100);
      }
      return lan().hasTcp(kLanGateway);
    }));
    return d;
  }
  // The gateway that only the broker reaches, offline as far as the cloud knows.
  std::unique_ptr<testbed::SimulatedMqttDevice> farGateway() {
    testbed::SimulatedMqttDeviceOptions o;
    o.devId = kFarGateway;
    o.pv = 2.2;
    o.userName = "sim-gateway";
    o.password = "sim-password";
    auto d = std::make_unique<testbed::SimulatedMqttDevice>(*broker, o);
    cacheGateway(kFarGateway, [](VanyxSmartDeviceModel& m) { m.setIsOnline(false); });
    return d;
  }

  // Runs the scene and answers the probe once its outcome and every cloud call it made are in.
  SceneOutcomeProbe execute(const std::shared_ptr<VanyxSmartScene>& scene) {
    SceneOutcomeProbe probe;
    auto success = probe.success();
    scene->executeSceneWithSuccess([success] { success(true); }, probe.failure());
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
    return probe;
  }
  std::vector<Value> triggers() {
    std::vector<Value> posts;
    for (const auto& call : fixture.cloud().callsTo("vanyx.m.linkage.rule.trigger")) posts.push_back(call.postData);
    return posts;
  }
  // The requests of `type` the gateway handled.
  static std::vector<Value> lanRequests(const testbed::SimulatedLanDevice& gateway, uint32_t type) {
    std::vector<Value> bodies;
    for (const auto& [t, body] : gateway.receivedRequests()) {
      if (t == type) bodies.push_back(body);
    }
    return bodies;
  }
  static std::shared_ptr<VanyxSmartScene> scene(const Value& json) {
    return VanyxSmartScene::sceneWithSceneModel(VanyxSmartSceneModel::modelWithJSON(json));
  }
  static void cacheScenes(const std::vector<Value>& list) {
    VanyxSceneList records;
    for (const auto& json : list) records.push_back(VanyxSmartSceneModel::modelWithJSON(json));
    VanyxSceneCacheManager::sharedInstance().updateSceneListToMemory(records, kExecuteHome);
  }

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> mqttDelegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::WorldScenes scenes{fixture.cloud()};
  testbed::HeldTcpPort tcpPort;
  ControlEventLog events;
};

TEST_F(SceneExecuteTest, ASceneWithoutAGatewayRunsInTheCloud) {
  auto probe = execute(scene(Value{{"id", "s-cloud"}, {"actions", Value::array({Value{{"actionExecutor", "ruleTrigger"}}})}}));
  EXPECT_FALSE(probe.state->error);
  EXPECT_EQ(triggers(), (std::vector<Value>{Value{{"ruleId", "s-cloud"}}}));
  EXPECT_EQ(scenes.rules(kExecuteHome)[0]["triggerCount"], 1);
  // The cloud's refusal is passed on unchanged.
  auto unknown = execute(scene(Value{{"id", "s-unknown"}}));
  ASSERT_TRUE(unknown.state->error);
  EXPECT_EQ(unknown.state->error->failureReason(), "RULE_NOT_EXIST");
  EXPECT_TRUE(events.take().empty());
}

TEST_F(SceneExecuteTest, AGatewaySceneRunsOnTheLanGatewayAloneOrBesideTheCloud) {
  auto gateway = lanGateway();
  cacheSubDevice();
  // Every action names the gateway and its scene number 5 (a number): only the gateway is asked.
  scenes.addRule(kExecuteHome, Value{{"id", "s-gw"}});
  auto whole = execute(scene(gatewayScene("s-gw", {Value{{"gwId", kLanGateway}, {"sid", 5}},
                                                   Value{{"gwId", kLanGateway}, {"sid", 5}}})));
  EXPECT_FALSE(whole.state->error);
  // The scene's send does not wait for the gateway to read it.
  ASSERT_TRUE(testbed::waitUntil([&] { return !lanRequests(*gateway, 17).empty(); }));
  EXPECT_EQ(lanRequests(*gateway, 17), (std::vector<Value>{Value{{"sid", "5"}, {"gid", "5"}}}));
  EXPECT_TRUE(triggers().empty());
  const Value attributes{{"pid", "gw-pid"},        {"subId", kLanGateway}, {"device_group_id", ""},
                         {"scene_id", "s-gw"},      {"category", "wg2"},     {"category_code", "wf_wg2"},
                         {"dps", {{"sid", "5"}, {"gid", "5"}}}};
  EXPECT_EQ(events.take(), (std::vector<Value>{attributes}));

  // One action without "sid": the gateway gets its part without callbacks, and the cloud runs the scene.
  auto mixed = execute(scene(gatewayScene("s-gw", {Value{{"gwId", kLanGateway}, {"sid", "5"}}, Value{{"gwId", kLanGateway}}})));
  EXPECT_FALSE(mixed.state->error);
  EXPECT_EQ(triggers(), (std::vector<Value>{Value{{"ruleId", "s-gw"}}}));
  ASSERT_TRUE(testbed::waitUntil([&] { return lanRequests(*gateway, 17).size() == 2; }));
  EXPECT_EQ(events.take(), (std::vector<Value>{attributes}));
}

TEST_F(SceneExecuteTest, AFailedLanSendOfAGatewaySceneFailsWithTheSystemErrorAndAsksNoCloud) {
  // The LAN channel sends type 17 without awaiting an answer, so only a send that cannot be made fails:
  // here the LAN service is gone while the gateway's session still reads as open.
  auto gateway = lanGateway();
  auto& channels = vanyxDeviceChannels();
  const auto lanRequest = std::exchange(channels.lanTcpRequest, nullptr);
  auto failed = execute(scene(gatewayScene("s-gw", {Value{{"gwId", kLanGateway}, {"sid", "9"}}})));
  channels.lanTcpRequest = lanRequest;
  ASSERT_TRUE(failed.state->error);
  EXPECT_EQ(failed.state->error->domain, "com.vanyx.www");
  EXPECT_EQ(failed.state->error->code, 1501);
  EXPECT_EQ(failed.state->error->message, vanyxsdk_localizedStringOrEmptyForKey("system_error"));
  EXPECT_FALSE(failed.state->error->message.empty());
  EXPECT_TRUE(lanRequests(*gateway, 17).empty());
  EXPECT_TRUE(triggers().empty());
}

TEST_F(SceneExecuteTest, ALocalSceneRunsOnItsLanGatewayWhetherTheFlagOrTheGatewayIsOnlyCached) {
  auto gateway = lanGateway();
  cacheSubDevice();
  // The flag only on the cached copy: the object's own record (its actions) finds the gateway.
  Value flagged = gatewayScene("s-local", {Value::object()});
  flagged["newLocalScene"] = true;
  // A cached gateway id, no flag; the object's record has no actions, so the cached one runs.
  Value cachedGateway{{"id", "s-cached-gw"}, {"gwId", kLanGateway}};
  cacheScenes({flagged, cachedGateway});

  auto first = execute(scene(gatewayScene("s-local", {Value::object()})));
  EXPECT_FALSE(first.state->error);
  auto second = execute(scene(Value{{"id", "s-cached-gw"}}));
  EXPECT_FALSE(second.state->error);
  EXPECT_EQ(lanRequests(*gateway, 19), (std::vector<Value>{Value{{"sceneId", "s-local"}}, Value{{"sceneId", "s-cached-gw"}}}));
  EXPECT_TRUE(lanRequests(*gateway, 17).empty());
  EXPECT_TRUE(triggers().empty());
  const auto recorded = events.take();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["dps"], (Value{{"sceneId", "s-local"}}));
  EXPECT_EQ(recorded[0]["scene_id"], "s-local");
  EXPECT_EQ(recorded[1]["subId"], kLanGateway);
  EXPECT_EQ(recorded[1]["pid"], "gw-pid");

  // A local scene's LAN failure is passed on as it came, and the cloud is not asked.
  gateway->setRefusedTypes({19});
  auto refused = execute(scene(Value{{"id", "s-cached-gw"}}));
  ASSERT_TRUE(refused.state->error);
  EXPECT_EQ(refused.state->error->code, 1523);
  EXPECT_TRUE(triggers().empty());
}

TEST_F(SceneExecuteTest, ASubDevicesLanMessageGoesToItsGatewayWithTheBodyUnchanged) {
  auto gateway = lanGateway();
  cacheSubDevice();
  auto sub = VanyxSmartDevice::deviceWithDeviceId("sub-1");
  ASSERT_TRUE(sub);
  // Scene runs carry no replay-protection envelope, unlike DP commands on a 3.4+ session.
  for (uint32_t type : {17u, 19u}) {
    SceneOutcomeProbe probe;
    sub->publishMessageInLanWithBody(Value{{"sceneId", "s-" + std::to_string(type)}}, type, probe.success(),
                                     probe.failure());
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.state->error) << type;
  }
  ASSERT_TRUE(testbed::waitUntil([&] { return lanRequests(*gateway, 17).size() == 1; }));
  EXPECT_EQ(lanRequests(*gateway, 17), (std::vector<Value>{Value{{"sceneId", "s-17"}}}));
  EXPECT_EQ(lanRequests(*gateway, 19), (std::vector<Value>{Value{{"sceneId", "s-19"}}}));
}

TEST_F(SceneExecuteTest, ALocalSceneOfAGatewayOffTheLanGoesThroughTheBrokerAsProtocol403) {
  auto gateway = farGateway();
  auto local = scene(Value{{"id", "s-far"}, {"gwId", kFarGateway}, {"newLocalScene", true}});
  auto probe = execute(local);
  EXPECT_FALSE(probe.state->error) << probe.state->error->message;
  ASSERT_TRUE(gateway->waitForCommands(1));
  EXPECT_EQ(gateway->commands()[0].protocol, 403);
  EXPECT_EQ(gateway->commands()[0].data, (Value{{"sceneId", "s-far"}}));
  EXPECT_TRUE(triggers().empty());
  EXPECT_TRUE(events.take().empty());  // the event is recorded for LAN sends only
}

TEST_F(SceneExecuteTest, AGatewayThatIsMissingSharedOrOfAnotherHomeLeavesTheSceneToTheCloud) {
  auto gateway = lanGateway();
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Row> rows = {
      {"missing", [] { VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(kLanGateway); }},
      {"shared", [] { cacheGateway(kLanGateway, [](VanyxSmartDeviceModel& m) { m.setIsShare(true); }); }},
      {"no home", [] { cacheGateway(kLanGateway, [](VanyxSmartDeviceModel& m) { m.setHomeId(0); }); }},
      {"other home", [] { cacheGateway(kLanGateway, [](VanyxSmartDeviceModel& m) { m.setHomeId(kExecuteHome + 1); }); }},
  };
  // The scenes are in home 77's cached list; the local one names the gateway itself.
  cacheScenes({Value{{"id", "s-cloud"}, {"gwId", kLanGateway}, {"newLocalScene", true}}, Value{{"id", "s-gw"}}});
  scenes.addRule(kExecuteHome, Value{{"id", "s-gw"}});
  size_t expectedTriggers = 0;
  for (const auto& row : rows) {
    row.arrange();
    testbed::waitForCoreCacheWrites();
    for (const char* id : {"s-cloud", "s-gw"}) {
      const Value json = std::string(id) == "s-cloud"
                             ? Value{{"id", id}}
                             : gatewayScene(id, {Value{{"gwId", kLanGateway}, {"sid", "3"}}});
      auto probe = execute(scene(json));
      EXPECT_FALSE(probe.state->error) << row.name << " " << id;
      EXPECT_EQ(triggers().size(), ++expectedTriggers) << row.name << " " << id;
    }
  }
  EXPECT_TRUE(lanRequests(*gateway, 17).empty());
  EXPECT_TRUE(lanRequests(*gateway, 19).empty());
  EXPECT_TRUE(events.take().empty());
}

}  // namespace
}  // namespace vanyx
