// The unprovisioned node on the virtual radio against simulated PB-GATT devices, on the manual clock: a
// device provisioned end to end (the keys and address it decrypts, the device key both sides derive, the
// Invite only 0.5 s after the connection), the PDUs in order on a link that takes one write at a time, a
// link dropped at each step reported with that step's code once, the address request refused or unusable,
// a node that is not for standard provisioning staying idle, and a PDU refused without the link.
#include <gtest/gtest.h>

#include "ble/ble_scan_support.h"
#include "ble/platform/agent.h"
#include "foundation/sdk_config.h"
#include "mesh/mesh_world.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/provisioning/unprovisioned_mesh_node.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/mesh/simulated_pb_gatt_device.h"
#include "testbed/ble/settle.h"
#include "testbed/support/clock_step.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

using testbed::SimulatedPbGattDevice;
using testbed::SimulatedProvisioningDevice;
using PbStep = SimulatedProvisioningDevice::Step;

// Plays the activator: answers address requests as told and records the outcome.
class NodeOutcome : public UnprovisionedMeshNodeDelegate {
 public:
  void nodeProvisioningCompleted(UnprovisionedMeshNode&) override { ++completed; }
  void nodeProvisioningFailed(UnprovisionedMeshNode&, const VanyxError& e) override { failures.push_back(e); }
  bool registCustomCodeForFetchNodeIdWithCompletion(
      std::function<void(uint32_t, const std::optional<VanyxError>&)> completion) override {
    ++addressRequests;
    if (!answers) return false;
    if (error) {
      completion(0, VanyxError("com.meshkit", 204701, "no address"));
    } else {
      completion(address, std::nullopt);
    }
    return true;
  }
  bool answers = true;
  bool error = false;
  uint32_t address = 0x0108;
  int completed = 0;
  int addressRequests = 0;
  std::vector<VanyxError> failures;
};

class MeshUnprovisionedNodeTest : public MeshWorldTest {
 protected:
  MeshUnprovisionedNodeTest() {
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    state_->setKeyIndex(H("0000"));
    state_->setFlags(H("00"));
    agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    settle();
  }
  ~MeshUnprovisionedNodeTest() override {
    node.reset();
    devices.clear();
    settle();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
  }

  void settle() {
    for (int i = 0; i < 6; ++i) {
      testbed::settleAir(*air);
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

  std::shared_ptr<SimulatedPbGattDevice> device(uint8_t elements = 1, SimulatedProvisioningDevice::Faults faults = {}) {
    auto d = SimulatedPbGattDevice::create(*air, H("112233445566"), 0x0010, "abcd1234", elements, faults);
    devices.push_back(d);
    return d;
  }
  // Starts the node on the device's peripheral, as the activator would from a scanner record.
  void provision(const std::shared_ptr<SimulatedPbGattDevice>& d, uint64_t activatorType = 0) {
    auto peripheral = blescantest::discoveredThroughScan(agent, d->identifier(), [&] {
      advance(0.3, 0.1);
      agent->stopDiscovering();
      settle();
    });
    ASSERT_TRUE(peripheral);
    auto info = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    info->peripheral = peripheral;
    info->activatorType = activatorType;
    node = UnprovisionedMeshNode::initWithBLEDevInfo(info, agent, state_, outcome);
    node->start();
  }

  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<VanyxBLEAgent> agent;
  std::shared_ptr<NodeOutcome> outcome = std::make_shared<NodeOutcome>();
  std::vector<std::shared_ptr<SimulatedPbGattDevice>> devices;
  std::shared_ptr<UnprovisionedMeshNode> node;
};

TEST_F(MeshUnprovisionedNodeTest, ADeviceIsProvisionedEndToEnd) {
  auto d = device();
  provision(d);
  advance(0.45);
  EXPECT_TRUE(d->writes(BleUuid::from16(0x2ADB)).empty()) << "the Invite waits 0.5 s after the connection";
  advance(3);
  ASSERT_EQ(outcome->completed, 1) << (outcome->failures.empty() ? "" : outcome->failures[0].message);
  EXPECT_TRUE(outcome->failures.empty());
  const auto received = d->provisioning().received();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->netKey, kWorldNetKey);
  EXPECT_EQ(received->ivIndex, state_->ivIndex());
  EXPECT_EQ(received->unicastAddress, 0x0108);
  EXPECT_EQ(node->calculatedDeviceKey(), d->provisioning().deviceKey());
  EXPECT_EQ(state_->tempPairDeviceKey(), node->calculatedDeviceKey());
  EXPECT_EQ(node->devInfo()->nodeId, "0108");
  EXPECT_EQ(node->provisionErrorCode(), 0u);
  // The link stays open for the activator; dropping it now reports nothing.
  d->dropConnection();
  advance(1);
  EXPECT_TRUE(outcome->failures.empty());
  EXPECT_EQ(outcome->completed, 1);
}

// On a link that takes one write at a time, the PDUs and their segments wait for its room and reach the
// device in order: the provisioning completes as on an idle link.
TEST_F(MeshUnprovisionedNodeTest, ALinkThatTakesOneWriteAtATimeGetsEveryPduInOrder) {
  auto d = device();
  d->device().setWriteWithoutResponseCredits(1);
  d->device().setCreditReturnDelay(std::chrono::milliseconds(30));
  provision(d);
  advance(6);
  ASSERT_EQ(outcome->completed, 1) << (outcome->failures.empty() ? "" : outcome->failures[0].message);
  EXPECT_EQ(node->calculatedDeviceKey(), d->provisioning().deviceKey());
}

TEST_F(MeshUnprovisionedNodeTest, ALinkDroppedAtEachStepIsReportedWithItsCodeOnce) {
  const std::vector<std::pair<PbStep, int64_t>> rows = {{PbStep::invite, 613},       {PbStep::publicKey, 614},
                                                        {PbStep::confirmation, 615}, {PbStep::random, 616},
                                                        {PbStep::data, 617}};
  for (const auto& [step, code] : rows) {
    SCOPED_TRACE(code);
    outcome = std::make_shared<NodeOutcome>();
    auto d = device();
    d->dropLinkAt(step);
    provision(d);
    advance(4);
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].domain, kVanyxMeshProvisionErrorDomain);
    EXPECT_EQ(outcome->failures[0].code, code);
    EXPECT_EQ(outcome->failures[0].message.rfind("peripheral disconnect", 0), 0u);
    advance(12);
    EXPECT_EQ(outcome->failures.size(), 1u) << "no second report (the state's time-out is cancelled)";
    EXPECT_EQ(outcome->completed, 0);
    node.reset();
    devices.clear();
    settle();
  }
}

TEST_F(MeshUnprovisionedNodeTest, TheAddressRequestRefusedOrUnusable) {
  struct Row {
    const char* name;
    std::function<void(NodeOutcome&)> set;
    uint8_t elements;
  };
  const std::vector<Row> rows = {
      {"the request fails", [](NodeOutcome& o) { o.error = true; }, 1},
      {"the delegate cannot answer", [](NodeOutcome& o) { o.answers = false; }, 1},
      {"the phone's own address", [](NodeOutcome& o) { o.address = kPhone; }, 1},
      {"three elements from 0x0106 leave the block of 8", [](NodeOutcome& o) { o.address = 0x0106; }, 3},
      {"a group address", [](NodeOutcome& o) { o.address = 0xC001; }, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    outcome = std::make_shared<NodeOutcome>();
    row.set(*outcome);
    auto d = device(row.elements);
    provision(d);
    advance(3);
    EXPECT_EQ(outcome->addressRequests, 1);
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].code, 604);
    EXPECT_EQ(d->provisioning().stepsSeen(), std::vector<PbStep>{PbStep::invite}) << "no Start PDU";
    node.reset();
    devices.clear();
    settle();
  }
  // Three elements from 0x0108 fit.
  outcome = std::make_shared<NodeOutcome>();
  auto d = device(3);
  provision(d);
  advance(3);
  EXPECT_EQ(outcome->completed, 1);
}

TEST_F(MeshUnprovisionedNodeTest, ANodeForAnotherActivatorStaysIdle) {
  auto d = device();
  provision(d, 1);
  advance(2);
  EXPECT_EQ(d->connectRequests(), 0u);
  EXPECT_EQ(outcome->completed + static_cast<int>(outcome->failures.size()), 0);
}

// A PDU for a device whose link is not up is refused at once, so the state that wrote it fails with its own
// code instead of waiting for an answer to a PDU that never went out; nothing reaches the device later.
TEST_F(MeshUnprovisionedNodeTest, APduWithoutTheLinkIsRefused) {
  auto d = device();
  provision(d, 1);  // an idle node: its device found, never connected
  advance(1);
  EXPECT_FALSE(node->writeData(H("030005")));
  advance(6);
  EXPECT_TRUE(d->writes(BleUuid::from16(0x2ADB)).empty());
}

}  // namespace
}  // namespace vanyx::mesh_test
