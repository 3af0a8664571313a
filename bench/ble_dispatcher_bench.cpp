// The packet dispatcher's routing cost: 10,000 Security DP report items (config type 8001) routed to the
// session's handleDpData, against the same 10,000 calls made directly ("ratio" = routed / direct).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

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
  benchmark::DoNotOptimize(session->bytes_.load());
}
BENCHMARK(BM_BleDispatcherDpReports)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
