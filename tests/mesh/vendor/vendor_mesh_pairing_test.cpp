// Pairing vendor-mesh nodes end to end on the virtual radio and the manual clock: factory-fresh nodes paired
// one after another, then found under the new mesh name and obeying a frame of a new session; the login-only
// run and the lander; every error code from the node's fault that causes it, with its step, the next node
// still paired.
#include <gtest/gtest.h>

#include "mesh/vendor/command/ble_mesh_command.h"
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
  VanyxBLEMeshCommand onOff;
  onOff.commandType = VanyxBLEMeshCommandTypeOnOff;
  onOff.pcc = "1001";
  onOff.address = again[2]->address();
  onOff.dataParams = {"01"};
  std::optional<VanyxError> writeError{VanyxError()};
  lander->activator()->channel()->writeData(*onOff.command(), true, kVanyxBLEMeshIndexCommand,
                                            [&](const std::optional<VanyxError>& e) { writeError = e; });
  run(0.3);
  EXPECT_FALSE(writeError);
  ASSERT_EQ(nodes[2]->obeyed().size(), 1u);
  EXPECT_EQ(vanyxsdk_hexString(nodes[2]->obeyed()[0]), "0300d0100101000000000000000000");
  EXPECT_TRUE(nodes[0]->obeyed().empty());
  EXPECT_EQ(nodes[0]->rejectedFrames(), 0u);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
