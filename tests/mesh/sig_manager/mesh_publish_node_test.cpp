// Publishing DPs through the manager to simulated nodes behind a simulated proxy, on the virtual radio and
// the manual clock: a lamp (the proxy), a three-way switch and a vendor-only node with TID support. Each
// published DP is asserted on the node's own state; what the nodes send back (data statuses, TID
// acknowledgements and TID data, status answers, broken records) is asserted in the device cache.
#include "mesh/sig_manager/mesh_publish_node_fixture.h"

#include "device/dp_diagnostics/apm_event_log.h"

namespace vanyx::mesh_test {
namespace {


TEST_F(MeshPublishNodeTest, EachLampDpChangesTheLamp) {
  connect();
  publish(lampModel, Value{{"1", true}, {"2", "music"}, {"3", 1000}, {"4", 0}, {"101", 300}, {"99", true}});
  EXPECT_EQ(lamp->onOff(), 1);
  auto light = lamp->light();
  EXPECT_EQ(light.mode, 3);
  EXPECT_EQ(light.lightness, 65535);
  EXPECT_EQ(light.temperature, 800);
  EXPECT_EQ(lamp->vendorDps().at(101), (SimulatedMeshNode::VendorDp{2, H("0000012c")}));
  // The colour goes as HSL; a colour text of the wrong length sends nothing.
  publish(lampModel, Value{{"5", "000003e803e8"}});
  light = lamp->light();
  EXPECT_EQ(std::make_tuple(light.hue, light.saturation, light.lightness), std::make_tuple(0, 65535, 32768));
  const size_t hslSets = count(*lamp, 0x8276);
  publish(lampModel, Value{{"5", "000003e803e"}});
  EXPECT_EQ(count(*lamp, 0x8276), hslSets);
}

TEST_F(MeshPublishNodeTest, SwitchDpsReachTheirElements) {
  connect();
  publish(switchModel, Value{{"3", true}});
  EXPECT_EQ(threeWay->onOff(2), 1);
  EXPECT_EQ(threeWay->onOff(0), 0);
  publish(switchModel, Value{{"1", true}, {"2", true}, {"3", false}}, true);
  EXPECT_EQ(threeWay->onOff(0), 1);
  EXPECT_EQ(threeWay->onOff(1), 1);
  EXPECT_EQ(threeWay->onOff(2), 0);
  EXPECT_EQ(count(*threeWay, 0x8203), 3u);  // unacknowledged
}

TEST_F(MeshPublishNodeTest, VendorOnlyNodeGetsOneMessage) {
  connect();
  // 3 + 6 record bytes to a TID-capable unicast node: one TID message, kept until its acknowledgement.
  publish(vendorModel, Value{{"2", 300}, {"1", true}});
  EXPECT_EQ(count(*vendorOnly, 0xC8D007), 1u);
  EXPECT_EQ(vendorOnly->vendorDps().at(1), (SimulatedMeshNode::VendorDp{1, H("01")}));
  EXPECT_EQ(vendorOnly->vendorDps().at(2), (SimulatedMeshNode::VendorDp{2, H("0000012c")}));
  EXPECT_EQ(state_->tidMessage().size(), 1u);
  EXPECT_EQ(state_->tidMessage().begin()->second, H("0101010202 0000012c"));
  // Shorter than 9 bytes: the plain vendor write.
  publish(vendorModel, Value{{"1", false}});
  EXPECT_EQ(count(*vendorOnly, 0xC9D007), 1u);
  EXPECT_EQ(vendorOnly->vendorDps().at(1), (SimulatedMeshNode::VendorDp{1, H("00")}));
  // A value that does not fit is left out; the other DP still goes.
  publish(vendorModel, Value{{"20", std::string(300, 'a')}, {"1", true}}, true);
  EXPECT_EQ(count(*vendorOnly, 0xCAD007), 1u);
  EXPECT_EQ(vendorOnly->vendorDps().at(1), (SimulatedMeshNode::VendorDp{1, H("01")}));
  EXPECT_FALSE(vendorOnly->vendorDps().count(20));
}

TEST_F(MeshPublishNodeTest, GroupDpsReachTheSubscribedNodes) {
  for (auto* n : {lamp.get(), threeWay.get(), vendorOnly.get()}) n->core().subscribe(0xC001);
  connect();
  // What the group DP road hands the manager: the group address, unacknowledged.
  int completions = 0;
  manager_->publishDpsWithDestinationAddress("c001", "1011", lampModel->schemaArray(), Value{{"1", true}, {"3", 1000}},
                                             true, [&] { ++completions; });
  advance(1);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(lamp->onOff(), 1);
  EXPECT_EQ(lamp->light().lightness, 65535);
  EXPECT_EQ(threeWay->onOff(0), 1);
  EXPECT_EQ(count(*lamp, 0x8203), 1u);
  // Vendor-only records to a group address never use the TID message: one plain unacknowledged write.
  manager_->publishDpsWithDestinationAddress("c001", "1020", vendorModel->schemaArray(), Value{{"1", true}, {"2", 300}},
                                             true, [&] { ++completions; });
  advance(1);
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(count(*vendorOnly, 0xC8D007), 0u);
  EXPECT_EQ(count(*vendorOnly, 0xCAD007), 1u);
  EXPECT_EQ(vendorOnly->vendorDps().at(2), (SimulatedMeshNode::VendorDp{2, H("0000012c")}));
}

TEST_F(MeshPublishNodeTest, NullValuesAreQueried) {
  connect();
  vendorOnly->setVendorDp(20, {3, H("6869")});
  // A TID-capable node: every DP in the new vendor query, no standard Get.
  publish(vendorModel, Value{{"1", nullptr}, {"20", nullptr}});
  EXPECT_EQ(count(*vendorOnly, 0xCCD007), 1u);
  EXPECT_EQ(count(*vendorOnly, 0x8201), 0u);
  // The lamp: switch and colour by their standard Gets, the vendor DP by the vendor query.
  publish(lampModel, Value{{"1", nullptr}, {"5", nullptr}, {"3", nullptr}, {"4", nullptr}, {"101", nullptr}});
  EXPECT_EQ(count(*lamp, 0x8201), 1u);
  EXPECT_EQ(count(*lamp, 0x826D), 1u);
  EXPECT_EQ(count(*lamp, 0x825D), 1u);  // once for brightness and temperature
  EXPECT_EQ(count(*lamp, 0xCCD007), 1u);
}

TEST_F(MeshPublishNodeTest, DeviceObjectPublishesThroughTheManager) {
  connect();
  auto device = VanyxSmartSIGMeshDevice::deviceWithDeviceId(lampModel->devId());
  ASSERT_TRUE(device);
  lampModel->setDps(Value{{"2", "colour"}});
  int successes = 0, failures = 0;
  // The work mode the lamp is in is not sent again; the switch goes.
  device->publishDps(Value{{"1", true}, {"2", "colour"}}, 2, [&] { ++successes; }, [&](const VanyxError&) { ++failures; });
  advance(0.3);
  EXPECT_EQ(lamp->onOff(), 1);
  EXPECT_EQ(count(*lamp, 0xC9D007), 0u);
  // Emptied by the rule: nothing leaves, and the call still succeeds once.
  const size_t before = lamp->opcodesReceived().size();
  device->publishDps(Value{{"2", "colour"}}, 2, [&] { ++successes; }, [&](const VanyxError&) { ++failures; });
  advance(0.3);
  EXPECT_EQ(lamp->opcodesReceived().size(), before);
  EXPECT_EQ(successes, 2);
  EXPECT_EQ(failures, 0);
}

TEST_F(MeshPublishNodeTest, SetCommandsFailWithoutAProxy) {
  int successes = 0;
  std::vector<int64_t> codes;
  auto fail = [&](const VanyxError& e) { codes.push_back(e.code); };
  manager_->sendOnoffWithNodeId("0005", true, false, [&] { ++successes; }, fail);
  manager_->sendVendorDataWithNodeId("0005", H("01010101"), false, false, [&] { ++successes; }, fail);
  manager_->sendCustomDataWithNodeId("0005", 0xC8D007, H("00"), [&] { ++successes; }, fail);
  // Values that do not fit their fields fail whether or not a proxy is there.
  manager_->sendLightBrightWithNodeId("0005", 70000, false, [&] { ++successes; }, fail);
  manager_->sendLightModelWithNodeId("0005", 256, false, [&] { ++successes; }, fail);
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(codes, (std::vector<int64_t>{204702, 204702, 204702, 205301, 205301}));
}

TEST_F(MeshPublishNodeTest, VendorDataWithoutAProxyIsCountedAsAFailedCommand) {
  ApmEventLog events;
  std::vector<int64_t> codes;
  manager_->sendVendorDataWithNodeId("0005", H("01010101"), false, false, [] {}, [&](const VanyxError& e) {
    codes.push_back(e.code);
  });
  manager_->sendOnoffWithNodeId("0005", true, false, [] {}, [&](const VanyxError& e) { codes.push_back(e.code); });
  EXPECT_EQ(codes, (std::vector<int64_t>{204702, 204702}));
  EXPECT_EQ(lamp->opcodesReceived().size(), 0u);
  // Only the vendor data records the failure, once, with the channel's code and text.
  auto failed = events.take("98bd46b17e9a04829851a8a9d9decccd");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].attributes["pipelineType"], 5);
  EXPECT_EQ(failed[0].attributes["pv"], "0");
  EXPECT_EQ(failed[0].attributes["errCode"], "205301");
  EXPECT_EQ(failed[0].attributes["errDes"], "proxyNode not connected");
  EXPECT_EQ(failed[0].attributes["extend"], Value::object());

  // With the proxy connected the vendor data leaves and nothing is recorded.
  connect();
  manager_->sendVendorDataWithNodeId("0005", H("01010101"), false, false, [] {}, [](const VanyxError&) {});
  advance(0.3);
  EXPECT_TRUE(events.take("98bd46b17e9a04829851a8a9d9decccd").empty());
}

TEST_F(MeshPublishNodeTest, CustomExchangeEndsOnce) {
  connect();
  std::vector<std::string> outcomes;
  auto run = [&](const std::string& name) {
    manager_->sendCustomDataWithNodeId("0020", 0xC8D007, H("000101"), [&, name] { outcomes.push_back(name + " ok"); },
                                       [&, name](const VanyxError& e) {
                                         outcomes.push_back(name + " " + std::to_string(e.code));
                                       });
  };
  run("first");
  run("second");  // displaces the first
  advance(0.2);
  manager_->setCustomVendorResult(std::nullopt);
  run("third");
  advance(5.2, 0.2);  // no result: the time-out
  manager_->setCustomVendorResult(std::nullopt);  // late: nothing more
  EXPECT_EQ(outcomes, (std::vector<std::string>{"first 204703", "second ok", "third 204703"}));
}

// One outcome per reset: answered, silent (the 3 s time-out ends it, a late status changes nothing), without a
// proxy, and replaced by a second reset of the same node.
TEST_F(MeshPublishNodeTest, NodeResetEndsOnce) {
  std::vector<std::string> outcomes;
  auto reset = [&](const VanyxDeviceModelPtr& model, const std::string& name) {
    manager_->sendNodeResetWithDeviceModel(model, [&, name] { outcomes.push_back(name + " ok"); },
                                           [&, name](const VanyxError& e) { outcomes.push_back(name + " " + std::to_string(e.code)); });
  };
  reset(switchModel, "no proxy");
  advance(3.2, 0.2);
  connect();
  reset(switchModel, "answered");
  advance(1);
  EXPECT_TRUE(threeWay->wasReset());
  SimulatedMeshNode::Faults silent;
  silent.silentFor = {0x8049};
  vendorOnly->setFaults(silent);
  reset(vendorModel, "replaced");
  reset(vendorModel, "silent");
  advance(3.2, 0.2);
  EXPECT_EQ(count(*vendorOnly, 0x8049), 2u);
  manager_->proxyNodeReceivedNodeResetDestinationAddress(addr(kPublishVendor));  // late
  advance(0.2);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"no proxy 204703", "answered ok", "replaced 204703", "silent 204703"}));
}


// ---- What the nodes send back ---------------------------------------------------------------------------

class MeshReportNodeTest : public MeshPublishNodeTest {
 protected:
  void connectAsHandler() {
    connect();
    // The manager takes the proxy node's status messages, as it does for its own proxy.
    proxyNode->setReponseHandler(manager_);
    changes = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationMeshDeviceDpsChange), [this](const Notification& n) {
          std::lock_guard lock(mutex);
          posted.push_back(n.object);
        });
  }
  Value cachedDps(const VanyxDeviceModelPtr& model) {
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(model->devId())->dps();
  }
  std::vector<Value> takePosted() {
    std::lock_guard lock(mutex);
    return std::exchange(posted, {});
  }
  void fromNode(uint16_t address, std::vector<Bytes> pdus) {
    proxy->network()->send(address, std::move(pdus));
    advance(0.5);
  }

  std::mutex mutex;
  std::vector<Value> posted;
  // Last, so that it is removed (waiting for a call in flight) before what its block writes is destroyed.
  ObserverToken changes;
};

TEST_F(MeshReportNodeTest, VendorRecordsComeBackAsCachedDps) {
  connectAsHandler();
  // A TID message: the node's acknowledgement reports the records that were sent.
  publish(vendorModel, Value{{"2", 300}, {"1", true}});
  EXPECT_EQ(cachedDps(vendorModel), (Value{{"1", true}, {"2", 300}}));
  // An acknowledged vendor write: the node's data status echoes the records.
  publish(lampModel, Value{{"101", 42}});
  EXPECT_EQ(cachedDps(lampModel).value("101", Value()), 42);
  // A change made on the device: a data status and TID data of the node's own accord.
  vendorOnly->setVendorDp(20, {3, H("6869")});
  fromNode(kPublishVendor, vendorOnly->dataReport(kPhone, {20}));
  EXPECT_EQ(cachedDps(vendorModel).value("20", Value()), "hi");
  fromNode(kPublishVendor, vendorOnly->tidData(kPhone, H("0101000202000003e8")));
  EXPECT_EQ(cachedDps(vendorModel), (Value{{"1", false}, {"2", 1000}, {"20", "hi"}}));
  // Each change was announced for its device, and the manager noted what each node reported.
  bool vendorAnnounced = false;
  for (const auto& object : takePosted())
    if (object.value("devId", "") == vendorModel->devId() && object["dps"].contains("20")) vendorAnnounced = true;
  EXPECT_TRUE(vendorAnnounced);
  EXPECT_EQ(manager_->reportedDps().at("0020"), (std::vector<std::string>{"1", "2", "20"}));
  // A query's answer lands the same way.
  vendorOnly->setVendorDp(2, {2, H("00000007")});
  publish(vendorModel, Value{{"2", nullptr}});
  EXPECT_EQ(cachedDps(vendorModel).value("2", Value()), 7);
}

TEST_F(MeshReportNodeTest, BrokenReportsKeepTheDpsBeforeTheFault) {
  connectAsHandler();
  using Broken = SimulatedMeshNode::Faults::BrokenRecord;
  struct Row {
    const char* name;
    SimulatedMeshNode::Faults faults;
    Value expected;
  };
  SimulatedMeshNode::Faults past, unknown, silent;
  past.brokenRecord = Broken::kPastPayload;
  unknown.brokenRecord = Broken::kUnknownType;
  silent.silent = true;
  const std::vector<Row> rows = {
      {"a record running past the payload", past, Value{{"1", true}, {"2", 5}}},
      {"an unknown type", unknown, Value{{"1", false}, {"2", 6}}},
      {"a silent node", silent, Value{{"1", false}, {"2", 6}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vendorOnly->setFaults(row.faults);
    vendorOnly->setVendorDp(1, {1, H(row.expected["1"].get<bool>() ? "01" : "00")});
    vendorOnly->setVendorDp(2, {2, H(row.expected["2"] == 5 ? "00000005" : "00000006")});
    publish(vendorModel, Value{{"1", nullptr}, {"2", nullptr}});
    EXPECT_EQ(cachedDps(vendorModel), row.expected);
  }
}

TEST_F(MeshReportNodeTest, StatusAnswerReportsItsDpAndBringsTheNodeOnline) {
  connectAsHandler();
  vendorModel->setIsMeshBleOnline(false);
  vendorOnly->setVendorDp(1, {1, H("01")});
  // The node online manager's status query 80 01; the answer's value bit is the DP's state.
  manager_->onlineManager()->queryNodeStatus("0020");
  advance(0.5);
  EXPECT_EQ(cachedDps(vendorModel).value("1", Value()), true);
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(vendorModel->devId())->isMeshBleOnline());
  // A status answer without a DP only says the node is there; a request the manager does not answer yet
  // and an unknown head change nothing.
  for (const char* payload : {"80010000", "020100", "420000", "0105"}) {
    SCOPED_TRACE(payload);
    fromNode(kPublishVendor, vendorOnly->dataStatus(kPhone, H(payload)));
    EXPECT_EQ(cachedDps(vendorModel).value("1", Value()), true);
  }
}

TEST_F(MeshReportNodeTest, ALowPowerNodeCountsOnlyAsTheConnectedLowPowerNode) {
  connectAsHandler();
  auto sleeper = cacheNode(kPublishSwitch, "2308", "0000", kSwitchSchema, kPublishDevKeySwitch);
  sleeper->setIsMeshBleOnline(false);
  manager_->parseReceivedData(H("010101"), addr(kPublishSwitch));
  EXPECT_FALSE(cachedDps(sleeper).contains("1"));
  EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(sleeper->devId())->isMeshBleOnline());
}

TEST_F(MeshReportNodeTest, ABatchActionCompletesOnExactlyItsDps) {
  auto action = std::make_shared<VanyxSIGMeshDpActionModel>();
  action->deviceModel = vendorModel;
  action->dp = Value{{"1", true}};
  int completions = 0;
  action->success = [&] { ++completions; };
  manager_->setBatchDpActions({action});
  auto post = [&](const Value& dps) {
    NotificationCenter::defaultCenter().post(kNotificationMeshDeviceDpsChange,
                                             Value{{"devId", vendorModel->devId()}, {"dps", dps}});
    manager_->batchDpQueue()->sync([] {});  // the confirmation is the batch queue's step
    testbed::drainMainQueue();               // and the action's block runs on the main queue
  };
  post(Value{{"1", true}, {"2", 3}});
  EXPECT_EQ(completions, 0);
  post(Value{{"1", true}});
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(manager_->batchDpActions().empty());
  EXPECT_EQ(manager_->reportedDps().at("0020"), (std::vector<std::string>{"1", "2"}));
  // Another mesh's device leaves the lists alone.
  auto other = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "dev-other"}, {"meshId", "mesh-2"}, {"nodeId", "0030"}});
  other->setDeviceType(12);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(other);
  testbed::waitForCoreCacheWrites();
  NotificationCenter::defaultCenter().post(kNotificationMeshDeviceDpsChange,
                                           Value{{"devId", "dev-other"}, {"dps", {{"1", true}}}});
  EXPECT_FALSE(manager_->reportedDps().count("0030"));
}


// ---- The manager's life with a real radio ---------------------------------------------------------------

TEST_F(MeshReportNodeTest, BluetoothOffDropsTheProxyAndOnAgainSearchesForIt) {
  VanyxSmartSIGMeshSearch::sharedInstance().resetForTesting();
  connectAsHandler();
  // The manager hears the radio from its first read of the agent on; reading it again adds nothing.
  auto agent = manager_->agent();
  ASSERT_TRUE(agent);
  EXPECT_EQ(manager_->agent(), agent);
  EXPECT_EQ(agent->cManager(), VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey)->cManager());
  air->setPhoneState(BleManagerState::poweredOff);
  advance(0.3);
  EXPECT_FALSE(manager_->proxyNode());
  EXPECT_FALSE(manager_->isLogin());
  EXPECT_FALSE(manager_->isPoweredOn());
  for (const auto& model : {lampModel, switchModel, vendorModel})
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(model->devId())->isMeshBleOnline());
  air->setPhoneState(BleManagerState::poweredOn);
  advance(0.3);
  EXPECT_TRUE(manager_->isPoweredOn());
  // Power back on starts the search, and the manager connects the proxy of its own accord.
  EXPECT_TRUE(manager_->isScanning());
  advance(1.5, 0.1);
  ASSERT_TRUE(manager_->proxyNode());
  EXPECT_NE(manager_->proxyNode(), proxyNode);
  EXPECT_TRUE(manager_->isLogin());
  const size_t before = lamp->opcodesReceived().size();
  manager_->getDeviceStatusWithDeviceModel(lampModel);
  advance(0.3);
  EXPECT_GT(lamp->opcodesReceived().size(), before);
  manager_->stopSerachDevice();
  if (auto own = manager_->proxyNode()) own->nodeShouldDisconnect();
  advance(0.3);
}

TEST_F(MeshReportNodeTest, DeviceStatusQueriesOverTheMesh) {
  connectAsHandler();
  struct Row {
    const char* name;
    VanyxDeviceModelPtr* model;
    std::shared_ptr<SimulatedMeshNode>* node;
    std::vector<uint32_t> opcodes;  // what the node was asked, in order
  };
  const std::vector<Row> rows = {
      // A light without the new query opcode: light mode, temperature, colour and switch, then a vendor
      // query of nothing (refused).
      {"lamp", &lampModel, &lamp, {0xCCD007, 0x825D, 0x826D, 0x8201}},
      // A three-way switch: one switch query per element.
      {"three-way switch", &switchModel, &threeWay, {0x8201, 0x8201, 0x8201}},
      // A TID-capable vendor-only node: the new vendor query, then the query of DP "0".
      {"vendor-only node", &vendorModel, &vendorOnly, {0xCCD007, 0xCCD007}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = (*row.node)->opcodesReceived().size();
    manager_->getDeviceStatusWithDeviceModel(*row.model);
    advance(0.5);
    const auto ops = (*row.node)->opcodesReceived();
    EXPECT_EQ(std::vector<uint32_t>(ops.begin() + static_cast<ptrdiff_t>(before), ops.end()), row.opcodes);
  }
  // The answers land in the cache: the vendor node's switch DP from its records.
  vendorOnly->setVendorDp(1, {1, H("01")});
  manager_->getDeviceStatusWithDeviceModel(vendorModel);
  advance(0.5);
  EXPECT_EQ(cachedDps(vendorModel).value("1", Value()), true);
}


TEST_F(MeshReportNodeTest, StandardStatusesBecomeTheLampsAndSwitchesDps) {
  connectAsHandler();
  // Each acknowledged set is answered with its status, which comes back as the DP scaled by the schema.
  // (The lamp's switch status is read under the address block of 8 its address belongs to, as mesh nodes
  // are addressed; the test lamp at 0005 is not at the start of its block, so only the switch stays out.)
  publish(lampModel, Value{{"1", true}, {"2", "scene"}, {"3", 1000}, {"4", 1000}});
  EXPECT_EQ(cachedDps(lampModel), (Value{{"2", "scene"}, {"3", 1000}, {"4", 1000}}));
  publish(lampModel, Value{{"5", "000003e803e8"}});
  EXPECT_EQ(cachedDps(lampModel).value("5", Value()), "000003e703e8");
  // A switch element answers for its own DP; the node is heard online under its primary address.
  publish(switchModel, Value{{"3", true}});
  EXPECT_EQ(cachedDps(switchModel), (Value{{"3", true}}));
  const auto online = manager_->onlineNodeList();
  EXPECT_NE(std::find(online.begin(), online.end(), "0010"), online.end());
}


TEST_F(MeshReportNodeTest, FittingAnswersReachTheNode) {
  connectAsHandler();
  struct Row {
    int64_t msgType;
    bool result;
    const char* payload;
  };
  for (const auto& row : std::vector<Row>{{0, true, "90090101a1b2c3d4e5f603"},
                                          {2, false, "90090300a1b2c3d4e5f603"},
                                          {3, true, "910801a1b2c3d4e5f603"},
                                          {7, true, "a1b2c3d4e5f603"}}) {
    SCOPED_TRACE(row.payload);
    VanyxSIGMeshFittingMsgModel answer;
    answer.msgType = row.msgType;
    answer.devId = vendorModel->devId();
    answer.mac = "A1B2C3D4E5F6";
    answer.groupId = 3;
    answer.result = row.result;
    manager_->sendFittingMessage(answer);
    advance(0.3);
    EXPECT_EQ(vanyxsdk_hexString(vendorOnly->vendorData()), row.payload);
  }
  // A group id above one byte, a MAC of another length, an unknown device: nothing leaves.
  const size_t sent = count(*vendorOnly, 0xCAD007);
  EXPECT_EQ(sent, 4u);
  for (const auto& [devId, mac, group] : std::vector<std::tuple<std::string, std::string, int64_t>>{
           {vendorModel->devId(), "A1B2C3D4E5F6", 256}, {vendorModel->devId(), "A1B2C3", 3}, {"nobody", "A1B2C3D4E5F6", 3}}) {
    VanyxSIGMeshFittingMsgModel answer;
    answer.devId = devId;
    answer.mac = mac;
    answer.groupId = group;
    manager_->sendFittingMessage(answer);
  }
  advance(0.3);
  EXPECT_EQ(count(*vendorOnly, 0xCAD007), sent);
}

TEST_F(MeshReportNodeTest, NodesAskForTheTimeAndTheDaylightSavingPeriodAndSendFittingMessages) {
  connectAsHandler();
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> oldTz = previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("TZ", "CST-8", 1);
  tzset();
  // The zone (flag 02): its offset in hours x 100, the time and location fields zero.
  fromNode(kPublishVendor, vendorOnly->timeRequest(kPhone, 0x02));
  EXPECT_EQ(vanyxsdk_hexString(vendorOnly->vendorData()), "020b02" "00000000" "0320" "00000000");
  // A zone without daylight saving: zero start, zero end, offset 00, to every node.
  fromNode(kPublishVendor, vendorOnly->daylightSavingRequest(kPhone, 0x01));
  EXPECT_EQ(vanyxsdk_hexString(vendorOnly->vendorData()), "030a01" "00000000" "00000000" "00");
  oldTz ? setenv("TZ", oldTz->c_str(), 1) : unsetenv("TZ");
  tzset();

  std::vector<Value> fitting;
  auto observer = NotificationCenter::defaultCenter().addObserver(std::string(kVanyxSIGMeshFittingMsg),
                                                                  [&](const Notification& n) {
                                                                    std::lock_guard lock(mutex);
                                                                    fitting.push_back(n.object);
                                                                  });
  fromNode(kPublishVendor, vendorOnly->fittingMessage(kPhone, 0x01, H("a1b2c3d4e5f6"), 3, H("0102")));
  testbed::drainMainQueue();
  std::lock_guard lock(mutex);
  ASSERT_EQ(fitting.size(), 1u);
  EXPECT_EQ(fitting[0].value("msgType", -1), 1);
  EXPECT_EQ(fitting[0].value("devId", ""), vendorModel->devId());
  EXPECT_EQ(fitting[0].value("mac", ""), "a1b2c3d4e5f6");
  EXPECT_EQ(fitting[0].value("groupId", -1), 3);
  EXPECT_EQ(fitting[0].value("authDeviceS1", ""), "0102");
}

TEST_F(MeshReportNodeTest, ProxyAndRelaySwitchesReachTheNodeOverTheMesh) {
  connectAsHandler();
  manager_->sendNodeRelayOffWithDeviceModel(vendorModel);
  advance(0.5);
  EXPECT_FALSE(vendorOnly->relayEnabled());
  manager_->sendNodeRelayOnWithDeviceModel(vendorModel);
  advance(0.5);
  EXPECT_TRUE(vendorOnly->relayEnabled());
  EXPECT_EQ(count(*vendorOnly, 0x8027), 2u);
  ASSERT_TRUE(vendorOnly->proxyEnabled());
  manager_->switchProxyState(false, vendorModel->devId(), nullptr, nullptr);
  advance(0.5);
  EXPECT_FALSE(vendorOnly->proxyEnabled());
  EXPECT_EQ(count(*vendorOnly, 0xC9D007), 1u);
}

TEST(MeshSceneTimeoutTest, TheWaitGrowsWithTheNodesAsked) {
  const std::vector<std::pair<size_t, int64_t>> rows = {{3, 5},  {5, 5},  {6, 5},  {8, 5},  {9, 6},  {11, 6},
                                                        {12, 7}, {15, 8}, {18, 8}, {19, 9}, {21, 9}, {22, 10},
                                                        {30, 10}};
  for (const auto& [count, seconds] : rows)
    EXPECT_EQ(VanyxSmartSIGMeshManager::sceneTimeoutForNodeCount(count), std::chrono::seconds(seconds)) << count;
}

TEST_F(MeshReportNodeTest, ScenesNameTheirSilentAndFailingNodesAndEachExchangeEndsOnce) {
  connectAsHandler();
  std::vector<std::string> outcomes;
  auto start = [&](int64_t type, std::vector<std::string> nodes, const std::string& name) {
    VanyxSIGMeshSceneModel scene;
    scene.type = type;
    scene.sceneId = 3;
    scene.localId = "c001";
    scene.nodeId = type == 0 ? "0020" : "";
    scene.sceneNodeIds = std::move(nodes);
    manager_->startSceneDataTransfer(
        scene, [&, name] { outcomes.push_back(name + " ok"); },
        [&, name](const VanyxError& e) { outcomes.push_back(name + " " + std::to_string(e.code) + " " + e.message); });
  };
  auto answer = [&](uint16_t from, const char* payload) {
    manager_->proxyNodeReceivedCustomOpCode(*proxyNode, H("d1d007"), H(payload), addr(from));
  };
  // Three nodes asked, one silent: named at the 5 s time-out; an unlisted node's answer is not counted.
  start(1, {"0005", "0010", "0020"}, "silent");
  answer(0x0005, "000001");
  answer(0x0030, "000001");
  answer(0x0020, "000001");
  advance(4.8, 0.2);
  EXPECT_TRUE(outcomes.empty());
  advance(0.4, 0.2);
  EXPECT_EQ(outcomes, (std::vector<std::string>{R"(silent 0 ["0010"])"}));
  // Every node answers, one with a failure: it is named at once.
  outcomes.clear();
  start(1, {"0005", "0010"}, "failing");
  answer(0x0010, "000012");
  answer(0x0005, "000001");
  EXPECT_EQ(outcomes, (std::vector<std::string>{R"(failing 0 ["0010"])"}));
  advance(6, 0.5);
  EXPECT_EQ(outcomes.size(), 1u) << "the time-out finds the exchange done";
  // One node: its answer decides; silence fails after 5 s.
  outcomes.clear();
  start(0, {}, "one");
  answer(0x0020, "000001");
  // The node's own answer to that scene reaches the manager before the next exchange starts: arriving
  // later, it would be taken as the silent node's answer.
  settle();
  SimulatedMeshNode::Faults silent;
  silent.silentFor = {0xD0D007};
  vendorOnly->setFaults(silent);
  start(0, {}, "quiet");
  advance(5.2, 0.2);
  answer(0x0020, "000001");  // late
  EXPECT_EQ(outcomes, (std::vector<std::string>{"one ok", "quiet 204703 meshkit response time out"}));
}

TEST_F(MeshReportNodeTest, LinkagesFollowTheBroadcastRulesAndALaterOneEndsTheWaitingOne) {
  connectAsHandler();
  std::vector<std::string> outcomes;
  auto ok = [&](const std::string& name) { return [&, name] { outcomes.push_back(name + " ok"); }; };
  auto failed = [&](const std::string& name) {
    return [&, name](const VanyxError& e) { outcomes.push_back(name + " " + std::to_string(e.code)); };
  };
  const size_t sent = count(*lamp, 0xD0D007) + count(*vendorOnly, 0xD0D007);
  // Broadcasts are done once sent; a rule cannot be added to every node.
  manager_->deleteLinkageWithNodeId("ffff", 7, ok("delete"), failed("delete"));
  manager_->operateLinkageWithNodeId("ffff", 7, 1, ok("operate"), failed("operate"));
  manager_->queryHashWithNodeId(
      "ffff", 7, [&](const auto& list) { outcomes.push_back(list ? "hash list" : "hash ok"); }, failed("hash"));
  manager_->addLinkageWithNodeId("ffff", std::make_shared<VanyxSIGMeshDCSLinkageModel>(), ok("add"), failed("add"));
  manager_->deleteLinkageWithNodeId("", 7, ok("nobody"), failed("nobody"));
  advance(0.5);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"delete ok", "operate ok", "hash ok", "add 204700", "nobody 204700"}));
  EXPECT_GT(count(*lamp, 0xD0D007) + count(*vendorOnly, 0xD0D007), sent) << "the broadcasts went out";

  // A second exchange fails the waiting one at once; its own answer never comes: 204703 at 2 s, and a late
  // answer reaches no one.
  outcomes.clear();
  SimulatedMeshNode::Faults silent;
  silent.silentFor = {0xD0D007};
  vendorOnly->setFaults(silent);
  manager_->deleteLinkageWithNodeId("0020", 7, ok("first"), failed("first"));
  manager_->operateLinkageWithNodeId("0020", 7, 0, ok("second"), failed("second"));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"first 204703"}));
  advance(2.2, 0.2);
  manager_->proxyNodeReceivedCustomOpCode(*proxyNode, H("d1d007"), H("a30100"), addr(kPublishVendor));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"first 204703", "second 204703"}));

  // A hash query's answer: the node's stored rules, or 204701 for an answer that holds no list.
  outcomes.clear();
  std::vector<VanyxSIGMeshDCSHashModel> hashes;
  manager_->queryHashWithNodeId(
      "0020", 7, [&](const auto& list) { hashes = list.value_or(std::vector<VanyxSIGMeshDCSHashModel>{}); },
      failed("hash"));
  manager_->proxyNodeReceivedCustomOpCode(*proxyNode, H("d1d007"), H("a40b00000101a1b2000200c3d4"),
                                          addr(kPublishVendor));
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0].getHashData(), H("0001a1b2"));
  EXPECT_FALSE(manager_->compareHashWithNodeId("0099", std::make_shared<VanyxSIGMeshDCSHashModel>(hashes[0]),
                                               std::make_shared<VanyxSIGMeshDCSLinkageModel>()))
      << "no cached device of this mesh has that node id";
}

TEST_F(MeshReportNodeTest, ScenesAndLinkagesReachTheNodeAndItsAnswersEndTheExchanges) {
  connectAsHandler();
  std::vector<std::string> outcomes;
  auto ok = [&](const std::string& name) { return [&, name] { outcomes.push_back(name + " ok"); }; };
  auto failed = [&](const std::string& name) {
    return [&, name](const VanyxError& e) { outcomes.push_back(name + " " + std::to_string(e.code)); };
  };
  VanyxSIGMeshSceneModel scene;
  scene.type = 0;
  scene.sceneId = 3;
  scene.nodeId = "0020";
  manager_->startSceneDataTransfer(scene, ok("scene"), failed("scene"));
  advance(0.5);
  manager_->deleteLinkageWithNodeId("0020", 7, ok("delete"), failed("delete"));
  advance(0.5);
  SimulatedMeshNode::Faults refusing;
  refusing.statusFor = {{0xD0D007, 0x05}};
  vendorOnly->setFaults(refusing);
  manager_->operateLinkageWithNodeId("0020", 7, 1, ok("operate"), failed("operate"));
  advance(0.5);
  SimulatedMeshNode::Faults silent;
  silent.silentFor = {0xD0D007};
  vendorOnly->setFaults(silent);
  manager_->deleteLinkageWithNodeId("0020", 8, ok("silent"), failed("silent"));
  advance(2.5);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"scene ok", "delete ok", "operate 5", "silent 204703"}));
  const auto stored = vendorOnly->storedRules();
  ASSERT_EQ(stored.size(), 3u) << "the silent node took nothing";
  EXPECT_EQ(stored[0][0], 0x04) << "a scene set";
  EXPECT_EQ(stored[1][0], 0xA1) << "a linkage delete";
  EXPECT_EQ(stored[2][0], 0xA3) << "a linkage switch";
}

TEST_F(MeshReportNodeTest, HashesComparedAgainstTheRulesTheNodeStores) {
  connectAsHandler();
  auto rule = [](int32_t id, bool on, int32_t delay) {
    auto r = std::make_shared<VanyxSIGMeshDCSLinkageModel>();
    r->automationId = id;
    r->autoProperty = 3;
    VanyxSIGMeshDCSActionModel switchOne;
    switchOne.actionType = kVanyxSIGMeshDCSActionDp;
    switchOne.dpId = "1";
    switchOne.operatorType = 1;
    switchOne.paramsList = Value::array({on});
    VanyxSIGMeshDCSActionModel wait;
    wait.actionType = kVanyxSIGMeshDCSActionDelay;
    wait.delayInterval = delay;
    r->actionList = {wait, switchOne};
    return r;
  };
  std::vector<std::string> outcomes;
  auto ok = [&](const std::string& name) { return [&, name] { outcomes.push_back(name + " ok"); }; };
  auto failed = [&](const std::string& name) {
    return [&, name](const VanyxError& e) { outcomes.push_back(name + " " + std::to_string(e.code)); };
  };
  std::optional<std::vector<VanyxSIGMeshDCSHashModel>> hashes;
  auto query = [&](uint32_t id) {
    hashes.reset();
    manager_->queryHashWithNodeId("0020", id, [&](const auto& list) { hashes = list; }, failed("hash"));
    advance(0.5);
    return hashes.value_or(std::vector<VanyxSIGMeshDCSHashModel>{});
  };
  manager_->addLinkageWithNodeId("0020", rule(0x0102, true, 500), ok("add"), failed("add"));
  advance(0.5);
  manager_->addLinkageWithNodeId("0020", rule(0x0103, false, 20), ok("add"), failed("add"));
  advance(0.5);
  ASSERT_EQ(vendorOnly->linkages().size(), 2u);
  auto held = query(0x0102);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].isLinkageOpen);
  auto hash = std::make_shared<VanyxSIGMeshDCSHashModel>(held[0]);
  // The node's hash is the stored rule's: the same rule matches, a changed action or another id does not,
  // and the attribute byte (outside the hashed body) does not count.
  EXPECT_TRUE(manager_->compareHashWithNodeId("0020", hash, rule(0x0102, true, 500)));
  auto otherProperty = rule(0x0102, true, 500);
  otherProperty->autoProperty = 9;
  EXPECT_TRUE(manager_->compareHashWithNodeId("0020", hash, otherProperty));
  EXPECT_FALSE(manager_->compareHashWithNodeId("0020", hash, rule(0x0102, false, 500)));
  EXPECT_FALSE(manager_->compareHashWithNodeId("0020", hash, rule(0x0102, true, 501)));
  EXPECT_FALSE(manager_->compareHashWithNodeId("0020", hash, rule(0x0103, true, 500)));
  EXPECT_FALSE(manager_->compareHashWithNodeId("0099", hash, rule(0x0102, true, 500))) << "no such node";
  // Switched off, then every rule listed; deleted, the list is empty.
  manager_->operateLinkageWithNodeId("0020", 0x0102, 0, ok("off"), failed("off"));
  advance(0.5);
  held = query(0xFFFF);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_FALSE(held[0].isLinkageOpen);
  EXPECT_TRUE(manager_->compareHashWithNodeId("0020", std::make_shared<VanyxSIGMeshDCSHashModel>(held[1]),
                                              rule(0x0103, false, 20)));
  manager_->deleteLinkageWithNodeId("0020", 0x0102, ok("delete"), failed("delete"));
  advance(0.5);
  EXPECT_TRUE(query(0x0102).empty());
  ASSERT_TRUE(hashes.has_value()) << "an empty list, not a failure";
  EXPECT_EQ(outcomes, (std::vector<std::string>{"add ok", "add ok", "off ok", "delete ok"}));
}

TEST_F(MeshReportNodeTest, GoingOfflineDropsProxyPairingFrontAndScannerOnceDisconnected) {
  connectAsHandler();
  auto activator = manager_->sigActivator();
  manager_->offlineSIGMeshNetwork();
  EXPECT_FALSE(manager_->isLogin());
  advance(2.5, 0.1);
  EXPECT_FALSE(manager_->proxyNode());
  EXPECT_FALSE(proxyNode->isConnected());
  EXPECT_NE(manager_->sigActivator(), activator) << "a fresh pairing front after going offline";
  for (const auto& model : {lampModel, switchModel, vendorModel})
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(model->devId())->isMeshBleOnline());
}

}  // namespace
}  // namespace vanyx::mesh_test
