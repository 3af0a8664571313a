// The vendor mesh suites' world: the virtual radio with simulated vendor-mesh nodes on one relaying mesh, the
// manual clock, a fresh session record and factory settings, and a recorder in the place of the activator's
// and the search's delegates.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ble/platform/agent.h"
#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_paths.h"
#include "mesh/vendor/activator/smart_ble_mesh_activator.h"
#include "mesh/vendor/activator/smart_ble_mesh_lander.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/search/smart_ble_mesh_search.h"
#include "mesh/vendor/vendor_mesh_settings.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/settle.h"
#include "testbed/ble/vendor_mesh/simulated_vendor_mesh_node.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::vendor_mesh_test {

using testbed::SimulatedVendorMesh;
using testbed::SimulatedVendorMeshNode;
using NodeStep = SimulatedVendorMeshNode::Step;

// Everything the activator, the lander and the search told, one line each, in order.
class VendorMeshRecorder : public VanyxSmartBleMeshActivatorDelegate,
                           public VanyxSmartBleMeshLanderDelegate,
                           public VanyxSmartBleMeshSearchDelegate,
                           public VanyxBleMeshPairingRecorder {
 public:
  // Node ids come from the front of nodeIds, and every call takes one while any are left; an empty
  // list answers 1. A call that answers nodeIdError has used up its id too: with ids 5 and 6 and
  // an error set, the first call answers 0 with the error and the second answers 6.
  void registCustomCodeForFetchNodeIdWithCompletion(VanyxBLEMeshNodeIdCompletion completion) override {
    int64_t id;
    {
      // The lock ends with this block, before the completion runs. The mutex is not recursive, so
      // a completion that leads straight back into add() would otherwise deadlock.
      std::lock_guard lock(mutex_);
      id = nodeIds.empty() ? 1 : nodeIds.front();
      if (!nodeIds.empty()) nodeIds.erase(nodeIds.begin());
    }
    // An error is answered once; the next node gets its id.
    if (auto error = std::exchange(nodeIdError, std::nullopt))
      completion(0, error);
    else
      completion(id, std::nullopt);
  }
  void activatorDidReciveMessage(VanyxSmartBleMeshActivator&, int64_t message) override {
    add("message " + std::to_string(message));
  }
  void activatorDidActiveDevice(VanyxSmartBleMeshActivator&, const VanyxBleMeshDeviceModelPtr& d) override {
    add("paired " + macOf(d));
  }
  void activatorDidFailedToActiveDevice(VanyxSmartBleMeshActivator&, const VanyxBleMeshDeviceModelPtr& d,
                                        const VanyxError& e) override {
    add("failed " + macOf(d) + " " + e.domain + " " + std::to_string(e.code));
  }
  void didFinishToActiveDevList(VanyxSmartBleMeshActivator&) override { add("finished"); }
  // Whether finale is set decides the answer; its code only decides how the registration ends.
  bool answersActiveSubDeviceFinale() const override { return finale.has_value(); }
  void registCustomCodeForActiveSubDeviceFinaleWithDeviceModel(const VanyxBleMeshDeviceModelPtr& d,
                                                               const std::string& authKey,
                                                               VanyxBLEMeshErrorCompletion completion) override {
    // Written before the completion runs, so this line stands ahead of whatever the completion
    // causes, and a failing registration leaves its line as well.
    add("register " + macOf(d) + " " + authKey + " " + d->uuid());
    // A failing registration fails once; the next node registers.
    std::optional<VanyxError> error;
    // The exchange puts a default error into the optional instead of emptying it, so
    // answersActiveSubDeviceFinale() stays true after the failure has been handed out.
    if (finale && finale->code) error = std::exchange(*finale, VanyxError());
    completion(error);
  }
  void landerDidLandDevice(VanyxSmartBleMeshLander&, const VanyxBleMeshDeviceModelPtr& d) override {
    add("landed " + macOf(d));
  }
  void landerDidFailedToLandDevice(VanyxSmartBleMeshLander&, const VanyxBleMeshDeviceModelPtr& d,
                                   const VanyxError& e) override {
    add("land failed " + macOf(d) + " " + std::to_string(e.code));
  }
  // Finds go to found alone and add no line, so take() never shows them.
  void didDiscoverDevice(const VanyxBleMeshDeviceModelPtr& d) override {
    std::lock_guard lock(mutex_);
    found.push_back(d);
  }
  void startPairEvent(const std::string& mac, const std::string& type, const std::string& token) override {
    // Just the token's prefix is checked and its text is left out, which lets tests compare the
    // whole line with a fixed string.
    add("record start " + mac + " " + type + (token.rfind("pairID_", 0) == 0 ? " token" : " bad token"));
  }
  void finishPairEvent(const std::string& mac, const VanyxBleMeshPairingOutcome& o) override {
    add("record end " + mac + (o.isSuccess ? " ok" : " " + o.step + " " + std::to_string(o.errorCode)));
  }

  static std::string macOf(const VanyxBleMeshDeviceModelPtr& d) {
    // Eight hex digits with leading zeros, so 0x01010101 reads "01010101"; a null device reads
    // "none".
    return d ? fmt::format("{:08x}", d->mac()) : std::string("none");
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Empties the log as it answers, so each call gives only the lines added since the last one.
    return std::exchange(lines, {});
  }
  // The lines that are not pairing records.
  std::vector<std::string> takeEvents() {
    // The pairing records are dropped for good, since take() has already emptied the log; a test
    // that wants both kinds must call take(). Lines starting with "register" do not match the
    // prefix and are kept.
    std::vector<std::string> out;
    for (auto& line : take())
      if (line.rfind("record", 0) != 0) out.push_back(std::move(line));
    return out;
  }

  std::mutex mutex_;
  std::vector<std::string> lines;
  std::vector<int64_t> nodeIds;
  std::optional<VanyxError> nodeIdError;
  std::optional<VanyxError> finale;  // set: the delegate registers sub-devices (code 0: successfully)
  std::vector<VanyxBleMeshDeviceModelPtr> found;
};

// Fixture that resets the process-wide state it shares with other tests, both before and after
// each test, because the singletons outlive the fixture object.
class VendorMeshWorldTest : public ::testing::Test {
 protected:
  VendorMeshWorldTest() {
    VanyxSDKPaths::setDataDirectory(data_.path());
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxBLEMeshContext::sharedInstance().resetForTesting();
    VanyxVendorMeshSettings::sharedInstance().resetForTesting();
    vanyxsdk_setVendorMeshPairingRecorder(recorder);
  }
  ~VendorMeshWorldTest() override {
    // Unhooked first, so that nothing the teardown sets off is recorded as a pairing event.
    vanyxsdk_setVendorMeshPairingRecorder(nullptr);
    if (search) search->stopSearch();
    activator.reset();
    lander.reset();
    nodes.clear();
    // Lets work still queued by the released objects run while the radio is installed and the hub
    // has not yet been reset.
    settle();
    VanyxBLEMeshContext::sharedInstance().resetForTesting();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
  }

  // The mac and uuid in config are always overwritten, here with for example "uuid01010101" for
  // 0x01010101; the other settings are kept. The fixture holds the node until teardown, so callers
  // may ignore the result.
  std::shared_ptr<SimulatedVendorMeshNode> addNode(uint32_t mac, SimulatedVendorMeshNode::Config config = {}) {
    config.mac = mac;
    config.uuid = fmt::format("uuid{:08x}", mac);
    auto node = SimulatedVendorMeshNode::create(*air, config, mesh);
    nodes.push_back(node);
    return node;
  }

  void settle() {
    // Work on the air can post to the main queue and the other way round, so one pass is not
    // enough; each further pass carries such an exchange one step on.
    for (int i = 0; i < 4; ++i) {
      testbed::settleAir(*air);
      testbed::drainMainQueue();
    }
  }
  // Moves the clock in small steps, letting the air and the main queue run between them.
  void run(double seconds) {
    // Time moves in whole tenths, rounded up: run(0.25) takes three steps and advances 0.3 s. With
    // zero seconds the clock stands still and only the settling below happens.
    for (double t = 0; t < seconds; t += 0.1) {
      clock_.advanceSeconds(0.1);
      settle();
    }
    settle();
  }

  // Scans for `name` (the factory name when empty) and answers the nodes found, in the order of `macs`.
  std::vector<VanyxBleMeshDeviceModelPtr> scan(const std::string& name, const std::vector<uint32_t>& macs) {
    search = std::make_shared<VanyxSmartBleMeshSearch>();
    search->setMeshName(name);
    search->setDelegate(recorder);
    search->agent();
    settle();
    // The recorder is shared by all scans of a test, so earlier finds are cleared to keep them out
    // of this answer.
    recorder->found.clear();
    search->startSearch();
    run(0.5);
    search->stopSearch();
    std::vector<VanyxBleMeshDeviceModelPtr> ordered;
    // A mac that was not heard is skipped, so the result can be shorter than macs and its indexes
    // may shift; check the size before indexing. Nodes heard but not listed are left out.
    for (uint32_t mac : macs)
      for (const auto& d : recorder->found)
        if (d->mac() == mac) ordered.push_back(d);
    return ordered;
  }

  std::shared_ptr<VanyxSmartBleMeshActivator> makeActivator(uint64_t type, VanyxSmartBleMeshActivatorModel model) {
    // The recorder becomes the delegate here, and nothing is started; that is left to the test.
    activator = VanyxSmartBleMeshActivator::initWithActivatorModel(std::move(model), recorder);
    activator->setActivatorType(type);
    return activator;
  }
  static VanyxSmartBleMeshActivatorModel homeMesh() {
    VanyxSmartBleMeshActivatorModel model;
    // Differs from the factory name "idle_in_fog", so a node's mesh name tells whether it has been
    // moved.
    model.meshNameForActivator = "home_mesh";
    model.meshPasswordForActivator = "s3cret-pw";
    return model;
  }

  // Declared first because the constructor body needs its path, and members are destroyed in
  // reverse order, so the directory object outlives the others.
  testbed::TempDir data_{"vanyx-vmesh"};
  ManualClock clock_;
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<SimulatedVendorMesh> mesh = SimulatedVendorMesh::create();
  std::vector<std::shared_ptr<SimulatedVendorMeshNode>> nodes;
  std::shared_ptr<VendorMeshRecorder> recorder = std::make_shared<VendorMeshRecorder>();
  std::shared_ptr<VanyxSmartBleMeshSearch> search;
  std::shared_ptr<VanyxSmartBleMeshActivator> activator;
  std::shared_ptr<VanyxSmartBleMeshLander> lander;
};

}  // namespace vanyx::vendor_mesh_test
