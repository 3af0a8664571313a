// The packet dispatcher's routing cost: 10,000 Security DP report items (config type 8001) routed to the
// session's handleDpData, against the same 10,000 calls made directly ("ratio" = routed / direct, a lower
// bound: a direct call does none of a router's work), and against a router written by hand for this one
// case ("ratio_by_hand": the device's session and ids read under its lock, the config type switched on,
// then the call), what a careful client could do.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "bench/time_against.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/base_new_config.h"
#include "ble/session/device_info.h"

namespace vanyx {
namespace {

constexpr int kDispatcherBenchItems = 10000;

// A session whose DP handler only counts: the cost measured is the routing in front of it.
class DispatcherBenchSession : public VanyxBLEBaseNewConfig {
 public:
  void handleDpData(const Bytes& klv, const Bytes&, uint64_t, const std::string&, uint64_t) override {
    bytes_.fetch_add(klv.size(), std::memory_order_relaxed);
  }
  std::atomic<uint64_t> bytes_{0};
};

void BM_BleDispatcherDpReports(benchmark::State& state) {
  auto device = VanyxBLEDeviceInfo::initWithUUID("dispatch-bench-uuid", "");
  device->updateFields([](VanyxBLEDeviceFields& f) { f.devId = "dispatch-bench-dev"; });
  auto session = std::make_shared<DispatcherBenchSession>();
  device->setConfigManager(session);
  // A schema already given, as on a connected session: the common start finds nothing to do.
  device->configSchemaDict(Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])"));
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  VanyxSmartBLEConfigNotifyItem item;
  item.configType = kVanyxBLEConfigDpReport8001;
  item.frameSecType = 0x8001;
  item.businessData = {0x01, 0x01, 0x00, 0x01, 0x01};
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        for (int i = 0; i < kDispatcherBenchItems; ++i) session->handleDpData(item.businessData, {}, 0x8001, "", 6);
      },
      [&] {
        for (int i = 0; i < kDispatcherBenchItems; ++i) handler->secretConfigPackageWithDeviceInfo(device, item);
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
  auto routeByHand = [&] {
    auto config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager());
    std::string uuid, devId;
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      uuid = f.uuid;
      devId = f.devId;
    });
    switch (item.configType) {
      case kVanyxBLEConfigDpReport8001:
        if (config) config->handleDpData(item.businessData, {}, item.frameSecType, devId, 6);
        break;
      default: break;
    }
  };
  constexpr int kByHandRounds = 20;
  const auto h0 = std::chrono::steady_clock::now();
  for (int r = 0; r < kByHandRounds; ++r) {
    for (int i = 0; i < kDispatcherBenchItems; ++i) routeByHand();
  }
  const double byHandNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - h0).count() / kByHandRounds;
  state.counters["ratio_by_hand"] = byHandNs > 0 ? perCall.opNs / byHandNs : 0;
  state.counters["by_hand_ns"] = byHandNs;
  benchmark::DoNotOptimize(session->bytes_.load());
}
BENCHMARK(BM_BleDispatcherDpReports)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
