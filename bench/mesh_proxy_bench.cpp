// A Generic OnOff Set round trip through the proxy: the proxy node's session state builds and writes the
// message, the simulated proxy hands it to the simulated mesh network, the node behind the proxy's own node
// answers with its status, the proxy node notifies it back, and the phone decodes and dispatches it to the
// response handler. The baseline is the radio's bare round trip over the same set-up (BleBenchRadio's
// virtual radio, the same wrapper agent): one write without response that a device echoes as a
// notification, taken by the agent's notify callback. "ratio" = mesh round trip / echo round trip.
// The proxy node paces its state switches 80 ms apart; each round trip starts after that hold has passed
// (untimed), so what is timed is the work of one round trip, not the pacing. Each iteration times one echo
// and one mesh round trip, both from idle threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/ble_bench_radio.h"
#include "foundation/hex.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "testbed/ble/mesh/simulated_mesh_proxy.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

using SteadyClock = std::chrono::steady_clock;

const Bytes kNetKey = vanyxsdk_dataFromHexString("f7a2a44f8e8a8029064f173ddc1e2b00");
const Bytes kAppKey = vanyxsdk_dataFromHexString("3216d1509884b533248541792b877f98");
const Bytes kDevKeyA = vanyxsdk_dataFromHexString("9d6dd0e96eb25dc19a40ed9914f8f03f");
const Bytes kDevKeyB = vanyxsdk_dataFromHexString("11111111111111111111111111111111");
constexpr uint16_t kPhone = 0x7001;
constexpr uint16_t kProxyNode = 0x0005;
constexpr uint16_t kRelayedNode = 0x0010;
constexpr auto kPace = std::chrono::milliseconds(85);
constexpr auto kIdle = std::chrono::milliseconds(5);

Bytes address(uint16_t a) { return Bytes{static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}; }

class Statuses : public ProvisionedMeshNodeDelegate, public ProvisionedMeshNodeResponseHandler {
 public:
  std::atomic<uint64_t> onOff{0};
  std::atomic<bool> proxied{false};
  void nodeProxyed(ProvisionedMeshNode&) override { proxied = true; }
  void proxyNodeReceivedGenericOnOffStatus(ProvisionedMeshNode&, const Bytes& value, const Bytes&) override {
    benchmark::DoNotOptimize(value.data());
    ++onOff;
  }
};

// Echoes each write without response as a notification.
class EchoDevice : public testbed::SimulatedBlePeripheral {
 public:
  void onWriteWithoutResponse(const VirtualGattRequest& request) override {
    notify(BleUuid::from16(0xFD50), BleUuid::from16(0x2B10), request.value);
  }
};

std::shared_ptr<testbed::SimulatedMeshNode> meshNode(uint16_t unicast, const Bytes& devKey,
                                                     std::vector<testbed::SimulatedMeshNode::Element> elements) {
  testbed::MeshNodeCore::Config config;
  config.netKey = kNetKey;
  config.appKey = kAppKey;
  config.deviceKey = devKey;
  config.address = unicast;
  config.ivIndex = 1;
  config.seq = 100;
  return std::make_shared<testbed::SimulatedMeshNode>(config, std::move(elements));
}

std::shared_ptr<VanyxBLEPeripheral> scanWith(const std::shared_ptr<VanyxBLEAgent>& agent, const std::string& identifier) {
  auto found = std::make_shared<std::shared_ptr<VanyxBLEPeripheral>>();
  auto mutex = std::make_shared<std::mutex>();
  agent->discoverWithScanFilter(nullptr, [found, mutex, identifier](const std::shared_ptr<VanyxBLEPeripheral>& p,
                                                                     const auto&) {
    std::lock_guard lock(*mutex);
    if (p->UUIDString() == identifier) *found = p;
  });
  testbed::waitUntil([&] {
    std::lock_guard lock(*mutex);
    return *found != nullptr;
  });
  agent->stopDiscovering();
  std::lock_guard lock(*mutex);
  return *found;
}

void waitFor(const std::atomic<uint64_t>& counter, uint64_t target) {
  const auto bound = SteadyClock::now() + std::chrono::seconds(5);
  while (counter.load() < target && SteadyClock::now() < bound) std::this_thread::yield();
}

void BM_MeshProxyOnOffSetRoundTrip(benchmark::State& state) {
  bench::BleBenchRadio radio("vanyx-mesh-proxy-bench");
  auto manager = VanyxSmartSIGMeshManager::create("mesh-bench");
  VanyxSmartBleMeshSIGMesh::addSIGMeshManager(manager, "mesh-bench");
  auto mesh = manager->meshState();
  mesh->setNetKey(kNetKey);
  mesh->setAppKeys({{"VanyxAppKey", kAppKey}});
  mesh->setIvIndex(vanyxsdk_dataFromHexString("00000001"));
  mesh->setSourceAddress(address(kPhone));
  mesh->setKeyIndex(vanyxsdk_dataFromHexString("0000"));
  mesh->setProvisionedNodes({MeshNodeEntry(address(kProxyNode), kDevKeyA), MeshNodeEntry(address(kRelayedNode), kDevKeyB)});

  auto proxyNode = meshNode(kProxyNode, kDevKeyA, {{{0x0000, 0x1000}, {}}});
  auto relayedNode = meshNode(kRelayedNode, kDevKeyB, {{{0x0000, 0x1000}, {}}});
  auto proxy = testbed::SimulatedMeshProxy::create(radio.air(), {proxyNode, relayedNode}, kNetKey, 1);
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);

  // The baseline's echo device, through the same agent.
  auto echo = testbed::SimulatedBlePeripheral::createAs<EchoDevice>(radio.air(), {.maximumMtu = 247});
  echo->addService(BleUuid::from16(0xFD50))
      .addCharacteristic(BleUuid::from16(0xFD50), BleUuid::from16(0x2B11), kBlePropertyWriteWithoutResponse)
      .addCharacteristic(BleUuid::from16(0xFD50), BleUuid::from16(0x2B10), kBlePropertyNotify);
  echo->publish();
  BleAdvertisementData advert;
  advert.localName = "echo";
  advert.isConnectable = true;
  echo->advertise(advert);
  auto echoPeripheral = scanWith(agent, echo->identifier());
  auto proxyPeripheral = scanWith(agent, proxy->identifier());
  if (!echoPeripheral || !proxyPeripheral) {
    state.SkipWithError("the simulated devices were not found");
    return;
  }
  std::atomic<uint64_t> echoes{0};
  std::atomic<bool> echoConnected{false};
  agent->connectPeripheral(echoPeripheral, "2b10", "fd50", [&](const auto&, const auto& error) {
    echoConnected = !error;
  });
  testbed::waitUntil([&] { return echoConnected.load(); });
  agent->notifyData(true, echoPeripheral, "2b10", "fd50", [&](const Bytes& value, const auto&) {
    benchmark::DoNotOptimize(value.data());
    ++echoes;
  });
  testbed::waitUntil([&] { return echo->isSubscribed(BleUuid::from16(0x2B10)); });

  auto statuses = std::make_shared<Statuses>();
  auto node = ProvisionedMeshNode::initWithBLEPeripheral(proxyPeripheral, Bytes{}, agent, mesh, statuses);
  node->isProxyed = true;
  node->setReponseHandler(statuses);
  node->setMeshManager(manager);
  node->start();
  testbed::waitUntil([&] { return statuses->proxied.load() && !node->nodeId().empty(); });
  if (node->nodeId().empty()) {
    state.SkipWithError("the proxy node did not connect");
    return;
  }

  // Same length as the mesh write: one proxy PDU of a Generic OnOff Set.
  const Bytes frame(23, 0x5A);
  auto echoOnce = [&] {
    const uint64_t target = echoes.load() + 1;
    const auto t0 = SteadyClock::now();
    // One write at a time never meets a full backlog; a refusal means the link is gone.
    if (!agent->writeData(frame, echoPeripheral, "2b11", "fd50", nullptr)) {
      state.SkipWithError("the echo link refused a write");
      return 0.0;
    }
    waitFor(echoes, target);
    return std::chrono::duration<double, std::nano>(SteadyClock::now() - t0).count();
  };
  for (int i = 0; i < 20; ++i) echoOnce();

  double meshNs = 0, baselineNs = 0;
  uint64_t rounds = 0;
  uint8_t onOff = 1;
  auto last = SteadyClock::now();
  for (auto _ : state) {
    // Both round trips start from threads gone idle: the echo after the proxy node's 80 ms hold, the mesh
    // round trip a few milliseconds after the echo.
    std::this_thread::sleep_until(last + kPace);
    baselineNs += echoOnce();
    std::this_thread::sleep_for(kIdle);
    const uint64_t target = statuses->onOff.load() + 1;
    const auto t0 = SteadyClock::now();
    last = t0;
    node->createSessionWithDestinationAddress(address(kRelayedNode),
                                              VanyxSIGMeshCommondModel::initWithTargetState(Bytes{onOff}, false));
    waitFor(statuses->onOff, target);
    const double ns = std::chrono::duration<double, std::nano>(SteadyClock::now() - t0).count();
    state.SetIterationTime(ns / 1e9);
    meshNs += ns;
    if (statuses->onOff.load() < target) {
      state.SkipWithError("a Generic OnOff Status did not come back");
      break;
    }
    onOff ^= 1;
    ++rounds;
  }
  if (rounds > 0) baselineNs /= static_cast<double>(rounds);
  if (rounds > 0) meshNs /= static_cast<double>(rounds);
  state.counters["mesh_round_trip_us"] = meshNs / 1000;
  state.counters["echo_round_trip_us"] = baselineNs / 1000;
  state.counters["ratio"] = baselineNs > 0 ? meshNs / baselineNs : 0;
  state.counters["relayed"] = static_cast<double>(proxy->network()->relayed());
  node.reset();
  agent->disconnectPeripheral(echoPeripheral);
  VanyxSmartBleMeshSIGMesh::removeAllForTesting();
}
// Each round trip waits out the proxy node's pacing: a fixed count keeps the run short, and the time shown
// is the round trip's alone.
BENCHMARK(BM_MeshProxyOnOffSetRoundTrip)->Iterations(60)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
