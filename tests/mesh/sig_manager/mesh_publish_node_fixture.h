// The publishing fixture of the SIG mesh manager suites: simulated nodes behind a simulated proxy on the
// virtual radio and the manual clock (a lamp that is the proxy, a three-way switch and a vendor-only node
// with TID support), each cached as a device of the manager's mesh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "ble/ble_scan_support.h"
#include "ble/platform/agent.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_config.h"
#include "mesh/mesh_world.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"
#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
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

const Bytes kPublishDevKeySwitch = H("11111111111111111111111111111111");
const Bytes kPublishDevKeyVendor = H("22222222222222222222222222222222");
constexpr uint16_t kPublishSwitch = 0x0010;
constexpr uint16_t kPublishVendor = 0x0020;

class PublishProxyDelegate : public ProvisionedMeshNodeDelegate, public ProvisionedMeshNodeResponseHandler {
 public:
  void nodeProxyed(ProvisionedMeshNode&) override { proxied = true; }
  // Plays the manager's status handling for the reset status.
  void proxyNodeReceivedNodeResetDestinationAddress(ProvisionedMeshNode&, const Bytes& src) override {
    if (auto m = manager.lock()) m->proxyNodeReceivedNodeResetDestinationAddress(src);
  }
  bool proxied = false;
  std::weak_ptr<VanyxSmartSIGMeshManager> manager;
};

const Value kLampSchema = Value::array(
    {Value{{"id", 1}, {"code", "switch_led"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}},
     Value{{"id", 2}, {"code", "work_mode"}, {"mode", "rw"}, {"type", "obj"},
           {"property", {{"type", "enum"}, {"range", {"white", "colour", "scene", "music"}}}}},
     Value{{"id", 3}, {"code", "bright_value"}, {"mode", "rw"}, {"type", "obj"},
           {"property", {{"type", "value"}, {"min", 10}, {"max", 1000}}}},
     Value{{"id", 4}, {"code", "temp_value"}, {"mode", "rw"}, {"type", "obj"},
           {"property", {{"type", "value"}, {"min", 0}, {"max", 1000}}}},
     Value{{"id", 5}, {"code", "colour_data"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "string"}}}},
     Value{{"id", 101}, {"code", "countdown"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "value"}}}}});
const Value kSwitchSchema = Value::array(
    {Value{{"id", 1}, {"code", "switch_1"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}},
     Value{{"id", 2}, {"code", "switch_2"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}},
     Value{{"id", 3}, {"code", "switch_3"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}}});
const Value kVendorSchema = Value::array(
    {Value{{"id", 1}, {"code", "switch_1"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "bool"}}}},
     Value{{"id", 2}, {"code", "level"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "value"}}}},
     Value{{"id", 20}, {"code", "label"}, {"mode", "rw"}, {"type", "obj"}, {"property", {{"type", "string"}}}}});

class MeshPublishNodeTest : public MeshWorldTest {
 public:
  MeshPublishNodeTest() {
    resetDeviceModelModule();
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    state_->setUnicastAddr(addr(kNode));
    state_->setKeyIndex(H("0000"));
    state_->setProvisionedNodes({MeshNodeEntry(addr(kNode), kWorldDevKey),
                                 MeshNodeEntry(addr(kPublishSwitch), kPublishDevKeySwitch),
                                 MeshNodeEntry(addr(kPublishVendor), kPublishDevKeyVendor)});
    lamp = node(kNode, kWorldDevKey, {{{0x0000, 0x1000, 0x1300}, {0x07D00004}}});
    threeWay = node(kPublishSwitch, kPublishDevKeySwitch,
                    {{{0x0000, 0x1000}, {0x07D00004}}, {{0x1000}, {}}, {{0x1000}, {}}});
    vendorOnly = node(kPublishVendor, kPublishDevKeyVendor, {{{0x0000}, {0x07D00004}}});
    proxy = SimulatedMeshProxy::create(*air, {lamp, threeWay, vendorOnly}, kWorldNetKey, 1);
    lampModel = cacheNode(kNode, "1011", "0000", kLampSchema);
    switchModel = cacheNode(kPublishSwitch, "2300", "0000", kSwitchSchema, kPublishDevKeySwitch);
    vendorModel = cacheNode(kPublishVendor, "1020", "08", kVendorSchema, kPublishDevKeyVendor);
  }
  ~MeshPublishNodeTest() override {
    manager_->onlineManager()->invalidteAllTimer();
    manager_->setProxyNode(nullptr);
    proxyNode.reset();
    settle();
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

  VanyxDeviceModelPtr cacheNode(uint16_t address, const std::string& pcc, const std::string& ext, const Value& schema,
                                const Bytes& devKey = kWorldDevKey) {
    const std::string nodeId = vanyxsdk_hexString(addr(address));
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "dev-" + nodeId}, {"name", "node " + nodeId},
                                                           {"productId", "meshprod"}, {"meshId", "mesh-1"},
                                                           {"nodeId", nodeId}, {"pcc", pcc},
                                                           {"meta", {{"meshCategoryExt", ext}}},
                                                           {"schema", schema.dump()}, {"dps", Value::object()},
                                                           {"devKey", vanyxsdk_hexString(devKey)}});
    model->setDeviceType(12);
    model->setIsMeshBleOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("dev-" + nodeId);
  }

  void settle() {
    for (int round = 0; round < 10; ++round) {
      testbed::settleAir(*air);
      if (proxyNode) proxyNode->taskQueue()->sync([] {});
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
  void connect() {
    auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
    settle();
    auto peripheral = blescantest::discoveredThroughScan(agent, proxy->identifier(), [&] {
      advance(0.3, 0.1);
      agent->stopDiscovering();
      settle();
    });
    ASSERT_TRUE(peripheral);
    proxyNode = ProvisionedMeshNode::initWithBLEPeripheral(peripheral, Bytes{}, agent, state_, delegate);
    proxyNode->isProxyed = true;
    proxyNode->setReponseHandler(delegate);
    proxyNode->setMeshManager(manager_);
    proxyNode->start();
    advance(0.5);
    ASSERT_TRUE(delegate->proxied);
    delegate->manager = manager_;
    manager_->setProxyNode(proxyNode);
    manager_->setIsLogin(true);
  }

  void publish(const VanyxDeviceModelPtr& model, const Value& dps, bool unacknowledged = false) {
    int completions = 0;
    manager_->publishDpsWithDestinationAddress(model->nodeId(), model->pcc(), model->schemaArray(), dps,
                                               unacknowledged, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    advance(2);
  }

  static size_t count(const SimulatedMeshNode& n, uint32_t opcode) {
    const auto ops = n.opcodesReceived();
    return static_cast<size_t>(std::count(ops.begin(), ops.end(), opcode));
  }

  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<PublishProxyDelegate> delegate = std::make_shared<PublishProxyDelegate>();
  std::shared_ptr<SimulatedMeshNode> lamp, threeWay, vendorOnly;
  std::shared_ptr<SimulatedMeshProxy> proxy;
  std::shared_ptr<ProvisionedMeshNode> proxyNode;
  VanyxDeviceModelPtr lampModel, switchModel, vendorModel;
};

}  // namespace vanyx::mesh_test
