// The proxy node's test world: a simulated mesh proxy and two more nodes on one simulated mesh network, on
// the virtual radio and the manual clock, and a recorder in the place of the app's delegate and response
// handler.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ble/ble_scan_support.h"
#include "ble/platform/agent.h"
#include "ble/platform/link_write_backlog.h"
#include "foundation/sdk_config.h"
#include "mesh/mesh_world.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"
#include "testbed/ble/settle.h"
#include "testbed/support/clock_step.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {

using testbed::SimulatedMeshNode;
using testbed::SimulatedMeshProxy;

// Each node has its own device key, while kWorldDevKey stays with the node at kNode. The same keys
// must appear in the phone's node list and in the simulated nodes.
inline const Bytes kDevKeyB = H("11111111111111111111111111111111");
inline const Bytes kDevKeyC = H("22222222222222222222222222222222");
// Elements take consecutive addresses from their node's own. The node at 0x0005 has two and so
// covers 0x0005 and 0x0006, which these addresses must not overlap.
inline constexpr uint16_t kNodeB = 0x0010;
inline constexpr uint16_t kNodeC = 0x0020;

// Turns callbacks from both interfaces into lines of text in one list, so a test compares their
// contents and their order at once. Byte values are written as lowercase hex. The mutex lets
// callbacks on one thread add lines while the test takes them on another.
class Recorder : public ProvisionedMeshNodeDelegate, public ProvisionedMeshNodeResponseHandler {
 public:
  void nodeProvisionedConfigCompleted(ProvisionedMeshNode&, const std::shared_ptr<CompositionStatusMessage>& c) override {
    // A null composition and one without elements both give "completed 0".
    add("completed " + std::to_string(c ? c->elements.size() : 0));
  }
  void nodeProvisionedConfigFailed(ProvisionedMeshNode&, const VanyxError& e) override {
    add("failed " + e.domain + " " + std::to_string(e.code));
  }
  void nodeProxyed(ProvisionedMeshNode&) override { add("proxyed"); }
  void nodeDisconnected(ProvisionedMeshNode&) override { add("disconnected"); }
  void proxyNodeReceivedNodeSubsriptionGroupList(ProvisionedMeshNode&, const std::vector<std::string>& groups,
                                                 const Bytes& src, const std::optional<VanyxError>& e) override {
    // Groups c000 and c001 from source 00 05 give "groups c000 c001 from 0005"; an error adds its
    // code at the end.
    std::string line = "groups";
    for (const auto& g : groups) line += " " + g;
    add(line + " from " + vanyxsdk_hexString(src) + (e ? " " + std::to_string(e->code) : ""));
  }
  void proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode&, const Bytes& v, const Bytes& src) override {
    add("onoff " + vanyxsdk_hexString(v) + " " + vanyxsdk_hexString(src));
  }
  void proxyNodeReceivedLightnessStatus(ProvisionedMeshNode&, const Bytes& v, const Bytes& src) override {
    // The source is left out here, unlike in the on/off line, so this line does not tell which
    // node answered.
    add("lightness " + vanyxsdk_hexString(v));
  }
  void proxyNodeReceivedLightCTLTemperatureStatus(ProvisionedMeshNode&, const Bytes& v, const Bytes&) override {
    add("temperature " + vanyxsdk_hexString(v));
  }
  void proxyNodeReceivedLightHSLStatus(ProvisionedMeshNode&, const Bytes& h, const Bytes& s, const Bytes& l,
                                       const Bytes&) override {
    add("hsl " + vanyxsdk_hexString(h) + " " + vanyxsdk_hexString(s) + " " + vanyxsdk_hexString(l));
  }
  void proxyNodeReceivedCustomOpCode(ProvisionedMeshNode&, const Bytes& op, const Bytes& p, const Bytes&) override {
    add("custom " + vanyxsdk_hexString(op) + " " + vanyxsdk_hexString(p));
  }
  void proxyNodeReceivedCustomVendorStatus(ProvisionedMeshNode&, const Bytes& p, const Bytes&) override {
    add("vendor " + vanyxsdk_hexString(p));
  }
  void proxyNodeReceivedLightModelStatus(ProvisionedMeshNode&, const Bytes& p, const Bytes&) override {
    add("lightmodel " + vanyxsdk_hexString(p));
  }
  void proxyNodeReceivedNodeIdentifySetStatus(ProvisionedMeshNode&, const Bytes& d,
                                              const std::optional<VanyxError>& e) override {
    add("identity " + vanyxsdk_hexString(d) + (e ? " " + std::to_string(e->code) : ""));
  }
  void proxyNodeReceivedSubscriptionStatus(ProvisionedMeshNode&, const Bytes& element, const Bytes& group,
                                           const Bytes& model, const std::optional<VanyxError>& e) override {
    // Passed on to the subscription manager and not recorded, so take() shows nothing of it.
    // Without a manager the status is dropped.
    if (subscriptions) subscriptions->receivedSubscriptionStatusWithDestinationAddress(element, group, model, e);
  }
  void proxyNodeReceivedNodeResetDestinationAddress(ProvisionedMeshNode&, const Bytes& src) override {
    add("reset " + vanyxsdk_hexString(src));
  }

  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Hands over the lines and leaves the list empty, so each call answers only what came since
    // the last one.
    return std::exchange(lines_, {});
  }
  // Read without the mutex, so it has to be set while no subscription status can arrive.
  std::shared_ptr<VanyxSIGMeshModelSubscriptionManager> subscriptions;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Adds the radio side to the base fixture's phone state. A test usually calls connect(), which
// builds the network if need be, then advance() to let timers and traffic run, and reads the
// outcome from the recorder.
class MeshProxyNodeTest : public MeshWorldTest {
 protected:
  MeshProxyNodeTest() {
    // The lifecycle, configuration, radio and agent hub are process-wide, so what an earlier test
    // left in them is cleared before this one starts.
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    state_->setUnicastAddr(addr(kNode));
    state_->setKeyIndex(H("0000"));
    // The base fixture lists only kNode. Here all three nodes are given, with the device keys
    // makeNetwork() puts into them.
    state_->setProvisionedNodes({MeshNodeEntry(addr(kNode), kWorldDevKey), MeshNodeEntry(addr(kNodeB), kDevKeyB),
                                 MeshNodeEntry(addr(kNodeC), kDevKeyC)});
  }
  ~MeshProxyNodeTest() override {
    // The node goes first and its remaining work is settled while the radio is still installed;
    // only then are the hub and the radio cleared.
    node.reset();
    settle();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
  }

  static std::shared_ptr<SimulatedMeshNode> meshNode(uint16_t address, const Bytes& devKey,
                                                     std::vector<SimulatedMeshNode::Element> elements) {
    auto config = coreConfig(address);
    // coreConfig gives every address kWorldDevKey, so the node's own key has to replace it.
    config.deviceKey = devKey;
    return std::make_shared<SimulatedMeshNode>(config, std::move(elements));
  }

  void makeNetwork() {
    // Each element lists its 16-bit model ids, then its 32-bit vendor model ids.
    a = meshNode(kNode, kWorldDevKey, {{{0x0000, 0x1000, 0x1300}, {0x07D00004}}, {{0x1000, 0x1001}, {}}});
    b = meshNode(kNodeB, kDevKeyB, {{{0x0000, 0x1000}, {}}});
    c = meshNode(kNodeC, kDevKeyC, {{{0x0000, 0x1000}, {}}});
    proxy = SimulatedMeshProxy::create(*air, {a, b, c}, kWorldNetKey, 1);
  }

  // A proxied node whose link takes one write at a time, filled to its bound of waiting writes by another
  // writer (with a proxy PDU type the proxy takes and drops): the node's next writes wait for room. Answers the
  // link's data-in characteristic and how many writes the proxy had taken before the filler.
  std::pair<std::shared_ptr<VanyxBLECharacteristic>, size_t> proxiedNodeOnAFullLink() {
    makeNetwork();
    // Set before connecting, so the link has a single write credit from its start.
    proxy->device().setWriteWithoutResponseCredits(1);
    proxy->device().setCreditReturnDelay(std::chrono::milliseconds(10));
    connect(true);
    advance(0.5);
    // Also empties the recorder, so the test that follows sees only its own events.
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"proxyed"});
    auto dataIn = peripheral->retrieveServiceByUUID("1828")->retrieveCharacteristicByUUID("2add");
    if (!dataIn) return {nullptr, 0};
    // Counted after the connection's own writes and before the filler's, so a test can skip the
    // former.
    const size_t before = proxy->writes(SimulatedMeshProxy::dataIn()).size();
    auto writer = DispatchQueue::createOnSharedWorkers("filler writer");
    writer->async([dataIn] {
      // One write more than the limit: the first uses the only credit and goes out, the rest wait.
      // With a limit of 3, four writes leave three waiting.
      for (size_t i = 0; i <= kBLEWriteBacklogLimit; ++i) EXPECT_TRUE(dataIn->writeData({0x3F, 0xEE}, nullptr));
    });
    // An empty task behind the filler on the same queue: once it returns, all the writes have been
    // handed in.
    writer->sync([] {});
    EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().waitingOn(peripheral->cbPeripheral()), kBLEWriteBacklogLimit);
    return {dataIn, before};
  }

  void settle() {
    // Work passes back and forth between the air and the node's queue, and draining one can fill
    // the other, so both are drained repeatedly. Before connect() there is no node and only the
    // air is settled.
    for (int round = 0; round < 20; ++round) {
      testbed::settleAir(*air);
      if (node) node->taskQueue()->sync([] {});
      testbed::settleAir(*air);
    }
  }
  // Moves the manual clock in small steps so that paced switches and timers run in order.
  void advance(double seconds, double step = 0.02) {
    // The tolerance keeps a rounding remainder in the summed steps from causing one more tiny
    // step.
    for (double t = 0; t < seconds - 1e-9;) {
      const double moved = testbed::nextClockStep(clock_, step, seconds - t);
      clock_.advanceSeconds(moved);
      // Adds the distance really moved, which nextClockStep may choose differently from the wished
      // step.
      t += moved;
      settle();
    }
  }

  void connect(bool proxied, std::optional<uint32_t> dropOn = std::nullopt) {
    if (!proxy) makeNetwork();
    // Armed before the scan, so the drop is in place before the node can write anything.
    if (dropOn) proxy->dropLinkOn(*dropOn);
    agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    settle();
    peripheral = blescantest::discoveredThroughScan(agent, proxy->identifier(), [&] {
      // Runs while the scan is on: 0.3 seconds of clock time let the proxy's adverts arrive, then
      // discovery stops.
      advance(0.3, 0.1);
      agent->stopDiscovering();
      settle();
    });
    // A failed ASSERT leaves only this method, not the test; node is then still null.
    ASSERT_TRUE(peripheral);
    // A proxied node starts with an empty device key, any other with the key of the node at kNode.
    node = ProvisionedMeshNode::initWithBLEPeripheral(peripheral, proxied ? Bytes{} : kWorldDevKey, agent, state_, recorder);
    node->isProxyed = proxied;
    node->setReponseHandler(recorder);
    node->setMeshManager(manager_);
    // Comes last, so the proxied flag, response handler and mesh manager are in place before the
    // node begins its work.
    node->start();
    settle();
  }

  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // Null until makeNetwork() runs. The proxy shares these same objects, so a test can look into a
  // node while the proxy serves it.
  std::shared_ptr<SimulatedMeshNode> a, b, c;
  std::shared_ptr<SimulatedMeshProxy> proxy;
  std::shared_ptr<VanyxBLEAgent> agent;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  std::shared_ptr<ProvisionedMeshNode> node;
};

}  // namespace vanyx::mesh_test
