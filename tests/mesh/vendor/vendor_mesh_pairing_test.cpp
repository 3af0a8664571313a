// Pairing vendor-mesh nodes end to end on the virtual radio and the manual clock: factory-fresh nodes paired
// one after another, then found under the new mesh name and obeying a frame of a new session; the login-only
// run and the lander; every error code from the node's fault that causes it, with its step, the next node
// still paired.
#include <gtest/gtest.h>

#include "foundation/sdk_log_utils.h"
#include "mesh/mesh_module.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/vendor/activator/action/ble_mesh_login_action.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "testbed/support/notification_log.h"
#include "mesh/vendor/vendor_mesh_world.h"

namespace vanyx::vendor_mesh_test {
namespace {

constexpr uint32_t kMacA = 0x11223344, kMacB = 0x55667788, kMacC = 0x99aabbcc;

class VendorMeshPairingTest : public VendorMeshWorldTest {};

TEST_F(VendorMeshPairingTest, ThreeFactoryNodesArePairedOneAfterAnotherAndObeyANewSession) {
  addNode(kMacA);
  addNode(kMacB);
  addNode(kMacC);
  const auto found = scan("", {kMacA, kMacB, kMacC});
  ASSERT_EQ(found.size(), 3u);
  recorder->nodeIds = {1, 2, 3};
  makeActivator(VanyxSmartBleMeshActivatorTypeGateway, homeMesh())->startActiveWithDevList(found);
  run(1.0);
  const std::vector<std::string> expected = {
      "message 0", "message 1", "message 2", "message 4", "paired 11223344",
      "message 0", "message 1", "message 2", "message 4", "paired 55667788",
      "message 0", "message 1", "message 2", "message 4", "paired 99aabbcc", "finished"};
  const auto lines = recorder->take();
  std::vector<std::string> events, records;
  for (const auto& l : lines) (l.rfind("record", 0) == 0 ? records : events).push_back(l);
  EXPECT_EQ(events, expected);
  // The next node starts before the success of the last one is reported, so its record opens first.
  EXPECT_EQ(records, (std::vector<std::string>{
                         "record start 287454020 ble_config_bluemesh token",
                         "record start 1432778632 ble_config_bluemesh token", "record end 287454020 ok",
                         "record start -1716864052 ble_config_bluemesh token", "record end 1432778632 ok",
                         "record end -1716864052 ok"}));
  for (size_t i = 0; i < 3; ++i) {
    const auto config = nodes[i]->config();
    EXPECT_EQ(config.meshName, "home_mesh");
    EXPECT_EQ(config.meshPassword, "s3cret-pw");
    EXPECT_EQ(config.nodeId, i + 1);
    EXPECT_EQ(found[i]->address(), i + 1);
    EXPECT_EQ(found[i]->uuid(), fmt::format("uuid{:08x}", found[i]->mac()));
  }

  // Under the new name, a new session with the new credentials; a frame to node 3 goes through node 1.
  const auto again = scan("home_mesh", {kMacA, kMacB, kMacC});
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[2]->address(), 0x0300u);
  lander = VanyxSmartBleMeshLander::create();
  lander->setDelegate(recorder);
  lander->landWithDeviceModel(again[0], "home_mesh", "s3cret-pw");
  run(0.5);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"landed 11223344"}));
  for (size_t i = 0; i < 3; ++i) {
    VanyxBLEMeshCommand onOff;
    onOff.commandType = VanyxBLEMeshCommandTypeOnOff;
    onOff.pcc = "1001";
    onOff.address = again[i]->address();
    onOff.dataParams = {"01"};
    std::optional<VanyxError> writeError{VanyxError()};
    lander->activator()->channel()->writeData(*onOff.command(), true, kVanyxBLEMeshIndexCommand,
                                              [&](const std::optional<VanyxError>& e) { writeError = e; });
    run(0.3);
    EXPECT_FALSE(writeError);
  }
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(nodes[i]->obeyed().size(), 1u);  // each node took only the frame for its address
    EXPECT_EQ(vanyxsdk_hexString(nodes[i]->obeyed()[0]), fmt::format("{:02x}00d0100101000000000000000000", i + 1));
  }
  // A group frame reaches the group's members only.
  nodes[0]->joinGroup(0x8001);
  nodes[2]->joinGroup(0x8001);
  VanyxBLEMeshCommand groupOff;
  groupOff.commandType = VanyxBLEMeshCommandTypeOnOff;
  groupOff.pcc = "1001";
  groupOff.address = 0x8001;
  groupOff.isGroup = true;
  groupOff.dataParams = {"00"};
  lander->activator()->channel()->writeData(*groupOff.command(), true, kVanyxBLEMeshIndexCommand, nullptr);
  run(0.3);
  EXPECT_EQ(nodes[0]->obeyed().size(), 2u);
  EXPECT_EQ(nodes[1]->obeyed().size(), 1u);
  ASSERT_EQ(nodes[2]->obeyed().size(), 2u);
  EXPECT_EQ(vanyxsdk_hexString(nodes[2]->obeyed()[1]), "0180d0100100000000000000000000");
  EXPECT_EQ(nodes[0]->rejectedFrames(), 0u);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test

namespace vanyx::vendor_mesh_test {
namespace {

constexpr int64_t kAnyCode = -1;

struct FaultRow {
  const char* what;
  std::function<void(SimulatedVendorMeshNode::Faults&)> fault;
  std::function<void(VendorMeshRecorder&, VanyxSmartBleMeshActivatorModel&)> setup;
  int64_t code;
  const char* domain;
  const char* step;
  bool bothFail = false;  // the fault is in the run's own credentials: every node of the run fails alike
};

class VendorMeshFaultTest : public VendorMeshWorldTest {};

TEST_F(VendorMeshPairingTest, TheMeshModuleKeepsAPairingsRecordInTheMeshEventManager) {
  // The module's own recorder in place of the test's.
  vanyxsdk_resetMeshModule();
  testbed::NotificationLog log{{kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}};
  addNode(kMacA);
  const auto found = scan("", {kMacA});
  ASSERT_EQ(found.size(), 1u);
  recorder->nodeIds = {1};
  makeActivator(VanyxSmartBleMeshActivatorTypeGateway, homeMesh())->startActiveWithDevList(found);
  run(1.0);
  testbed::drainMainQueue();
  std::vector<std::string> types;
  for (const auto& n : log.posted()) {
    const Value attributes = n.userInfo.is_object() ? n.userInfo.value("attributes", Value()) : Value();
    if (attributes.is_object() && attributes.contains("type")) types.push_back(attributes.value("type", ""));
  }
  EXPECT_NE(std::find(types.begin(), types.end(), "ble_config_bluemesh"), types.end()) << "the record was sent";
  EXPECT_FALSE(VanyxSmartMeshEventManager::sharedInstance().fetchEventFromMac(std::to_string(int32_t(kMacA))))
      << "and closed";
}

TEST_F(VendorMeshFaultTest, ALoginRequestOfAnEarlierLoginReplayedAsTheReplyIsRefused) {
  const char* act = "com.vanyx.VanyxSmartBleMeshActivator";
  // The phone pairs a node; whoever listens on the air keeps the login request it wrote.
  const uint32_t heard = 0x30000001, forger = 0x30000002;
  auto first = addNode(heard);
  recorder->nodeIds = {1};
  makeActivator(VanyxSmartBleMeshActivatorTypeSubDevice, homeMesh())->startActiveWithDevList(scan("", {heard}));
  run(12.0);
  auto lines = recorder->take();
  ASSERT_NE(std::find(lines.begin(), lines.end(), fmt::format("paired {:08x}", heard)), lines.end())
      << testing::PrintToString(lines);
  std::optional<Bytes> request;
  for (const auto& w : first->writes(*BleUuid::fromString(kVanyxBLEMeshPairCharUUID)))
    if (!request && w.size() == 17 && w[0] == kVanyxBLEMeshLoginRequest) request = w;
  ASSERT_TRUE(request);

  // A later login is answered with that request as the node's reply: its proof verifies under the mesh's
  // credentials, and it must still be refused.
  nodes.clear();
  settle();
  auto bad = addNode(forger);
  SimulatedVendorMeshNode::Faults faults;
  faults.recordedReply = *request;
  faults.recordedReply[0] = kVanyxBLEMeshLoginReply;
  bad->setFaults(faults);
  recorder->nodeIds = {2};
  makeActivator(VanyxSmartBleMeshActivatorTypeSubDevice, homeMesh())->startActiveWithDevList(scan("", {forger}));
  run(12.0);
  lines = recorder->take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("failed {:08x} {} 3092", forger, act)), lines.end())
      << testing::PrintToString(lines);
}

TEST_F(VendorMeshFaultTest, EveryErrorFromItsFaultWithItsStepAndTheNextNodeStillPaired) {
  using F = SimulatedVendorMeshNode::Faults;
  using Model = VanyxSmartBleMeshActivatorModel;
  const char* act = "com.vanyx.VanyxSmartBleMeshActivator";
  const std::vector<FaultRow> rows = {
      {"wrong proof", [](F& f) { f.wrongProof = true; }, nullptr, 3092, act, "mesh_login"},
      {"reply 0E", [](F& f) { f.reply0E = true; }, nullptr, 3091, act, "mesh_login"},
      {"reflected random", [](F& f) { f.reflectRandom = true; }, nullptr, 3092, act, "mesh_login"},
      {"silent at login", [](F& f) { f.silentAt = NodeStep::login; }, nullptr, 4010, act, "mesh_login"},
      {"drop at login", [](F& f) { f.dropAt = NodeStep::login; }, nullptr, kAnyCode, nullptr, "mesh_login"},
      {"name over 16 bytes", nullptr, [](VendorMeshRecorder&, Model& m) { m.defaultMeshName = std::string(17, 'n'); },
       3090, act, "mesh_login", true},
      {"silent at auth key", [](F& f) { f.silentAt = NodeStep::authKey; }, nullptr, 4011, act, "mesh_auth_key_get"},
      {"bad chunk", [](F& f) { f.badChunk = true; }, nullptr, 4011, act, "mesh_auth_key_get"},
      {"all-zero uuid", [](F& f) { f.negativeAuthKey = true; }, nullptr, 3093, act, "mesh_auth_key_get"},
      {"drop at auth key", [](F& f) { f.dropAt = NodeStep::authKey; }, nullptr, 4011, act, "mesh_auth_key_get"},
      {"bad integrity code", [](F& f) { f.badIntegrity = true; }, nullptr, 4011, act, "mesh_auth_key_get"},
      {"plain after login", [](F& f) { f.plainFrames = true; }, nullptr, 4011, act, "mesh_auth_key_get"},
      {"short notifications", [](F& f) { f.shortNotifications = true; }, nullptr, 4011, act, "mesh_auth_key_get"},
      {"silent at address", [](F& f) { f.silentAt = NodeStep::address; }, nullptr, 4012, act, "mesh_reset_node_id"},
      {"refused address", [](F& f) { f.refuseAddress = true; }, nullptr, 3095, act, "mesh_reset_node_id"},
      {"drop at address", [](F& f) { f.dropAt = NodeStep::address; }, nullptr, 4012, act, "mesh_reset_node_id"},
      {"node id 0", nullptr, [](VendorMeshRecorder& r, Model&) { r.nodeIds = {0, 2}; }, 3094, act,
       "mesh_reset_node_id"},
      {"node id 256", nullptr, [](VendorMeshRecorder& r, Model&) { r.nodeIds = {256, 2}; }, 3094, act,
       "mesh_reset_node_id"},
      {"node id source fails", nullptr,
       [](VendorMeshRecorder& r, Model&) { r.nodeIdError = VanyxError("com.vanyx.www", 1513, "no id"); }, 1513,
       "com.vanyx.www", "mesh_node_id_get"},
      {"new mesh refused", [](F& f) { f.newMeshReply = 0x01; }, nullptr, 3096, act, "mesh_reset_network"},
      {"silent at new mesh", [](F& f) { f.silentAt = NodeStep::newMesh; }, nullptr, 4013, act, "mesh_reset_network"},
      {"drop at new mesh", [](F& f) { f.dropAt = NodeStep::newMesh; }, nullptr, kAnyCode, nullptr,
       "mesh_reset_network"},
      {"empty new password", nullptr, [](VendorMeshRecorder&, Model& m) { m.meshPasswordForActivator.clear(); }, 3097,
       act, "mesh_reset_network", true},
      {"new name over 16 bytes", nullptr,
       [](VendorMeshRecorder&, Model& m) { m.meshNameForActivator = std::string(17, 'n'); }, 3090, act,
       "mesh_reset_network", true},
      {"registration fails", nullptr,
       [](VendorMeshRecorder& r, Model&) { r.finale = VanyxError("com.vanyx.www", 77, "refused"); }, 77,
       "com.vanyx.www", "mesh_register"},
  };
  uint32_t mac = 0x20000000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    nodes.clear();
    settle();
    const uint32_t faulty = ++mac, good = ++mac;
    auto bad = addNode(faulty);
    addNode(good);
    if (row.fault) {
      SimulatedVendorMeshNode::Faults faults;
      row.fault(faults);
      bad->setFaults(faults);
    }
    const auto found = scan("", {faulty, good});
    ASSERT_EQ(found.size(), 2u);
    recorder->nodeIds = {1, 2};
    recorder->nodeIdError.reset();
    recorder->finale.reset();
    Model model = homeMesh();
    if (row.setup) row.setup(*recorder, model);
    makeActivator(VanyxSmartBleMeshActivatorTypeSubDevice, model)->startActiveWithDevList(found);
    run(12.0);
    const auto lines = recorder->take();
    const std::string failedPrefix = fmt::format("failed {:08x} ", faulty);
    const auto failed = std::find_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.rfind(failedPrefix, 0) == 0; });
    ASSERT_NE(failed, lines.end()) << testing::PrintToString(lines);
    if (row.code != kAnyCode) { EXPECT_EQ(*failed, failedPrefix + row.domain + " " + std::to_string(row.code)); }
    const std::string recordEnd = fmt::format("record end {} {} ", static_cast<int32_t>(faulty), row.step);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(recordEnd, 0) == 0; }))
        << testing::PrintToString(lines);
    std::vector<std::string> tail;
    for (auto it = failed + 1; it != lines.end(); ++it)
      if (it->rfind("record", 0) != 0 && it->rfind("register", 0) != 0 && it->rfind("message", 0) != 0)
        tail.push_back(*it);
    const std::string second = row.bothFail ? fmt::format("failed {:08x} {} {}", good, act, row.code)
                                            : fmt::format("paired {:08x}", good);
    EXPECT_EQ(tail, (std::vector<std::string>{second, "finished"}));
    if (!row.bothFail) { EXPECT_EQ(good, nodes[1]->config().mac); }
    if (!row.bothFail) { EXPECT_EQ(nodes[1]->config().meshName, "home_mesh"); }
  }
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
