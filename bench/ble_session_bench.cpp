// A DP publish round trip of a Security session (publish, the device's acknowledgement, success on the main
// queue) over the virtual radio, against a bare write-and-notify round trip of a frame of the same size
// through the agent to an echo device. "ratio" = publish time / bare round-trip time: a lower bound, as the
// session's writer must pause after every third sub-packet and the bare round trip does not. "ratio_paced"
// sets it against the bare round trip with that pacing, what any client of the protocol pays.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/ble_bench_radio.h"
#include "bench/time_against.h"
#include "testbed/ble/gatt_echo_peripheral.h"

namespace vanyx {
namespace {

// The pacing of the session's writer: a pause after every third sub-packet.
constexpr auto kSessionBenchPause = std::chrono::milliseconds(10);
constexpr int kSessionBenchPaceEvery = 3;

void BM_BleSecretDpPublishRoundTrip(benchmark::State& state) {
  bench::BleBenchRadio radio("vanyx-blesession-bench");
  bench::BleBenchSecurityOptions options;
  options.uuid = "benchuuid00000000001";
  options.devId = "benchdev";
  options.schema = Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])");
  auto link = radio.connectSecurityDevice(options);
  if (!link.error.empty()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
  const auto& agent = radio.agent();
  const auto& session = link.session;
  const auto& config = link.config;

  auto echo = testbed::GattEchoPeripheral::create(radio.air(), "echo", kBlePropertyWriteWithoutResponse, 247);
  echo->setScript([](const Bytes& written) { return std::vector<Bytes>{written}; });
  auto echoPeripheral = radio.scan(echo->identifier());
  std::atomic<int> echoConnected{0};
  agent->connectPeripheral(echoPeripheral, "00000001-0000-1001-8001-00805f9b07d0", "fd50", -1,
                           [&](const auto&, const std::optional<VanyxError>& e) { echoConnected = e ? -1 : 1; });
  testbed::waitUntil([&] { return echoConnected.load() != 0; });
  std::atomic<uint64_t> echoes{0};
  agent->notifyData(true, echoPeripheral, "00000002-0000-1001-8001-00805f9b07d0", "fd50",
                    [&](const Bytes& value, const std::optional<VanyxError>&) {
                      if (!value.empty()) ++echoes;
                    });
  // An encrypted DP frame of one bool: flag, IV and two cipher blocks, plus the sub-packet header.
  const Bytes frame(52, 0x5A);
  std::atomic<uint64_t> published{0};
  auto perCall = bench::timeAgainst(
      state,
      [&] {
        const uint64_t target = echoes.load() + 1;
        if (!agent->writeData(frame, echoPeripheral, "00000001-0000-1001-8001-00805f9b07d0", "fd50", nullptr)) {
          state.SkipWithError("the echo link refused a write");
          return;
        }
        while (echoes.load() < target) std::this_thread::yield();
      },
      [&] {
        const uint64_t target = published.load() + 1;
        config->publishDpsWithDeviceInfo(session, Value{{"1", true}}, [&] { ++published; },
                                         [&](const VanyxError&) { ++published; });
        while (published.load() < target) std::this_thread::yield();
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
  const double pacedNs =
      perCall.baselineNs + std::chrono::duration<double, std::nano>(kSessionBenchPause).count() / kSessionBenchPaceEvery;
  state.counters["ratio_paced"] = pacedNs > 0 ? perCall.opNs / pacedNs : 0;
  state.counters["baseline_paced_ns"] = pacedNs;
}
BENCHMARK(BM_BleSecretDpPublishRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same DP publish round trip through the BlueZ radio, the private bus and the BlueZ stand-in, against the
// round trip on the virtual radio directly, measured first in the same run. "ratio" = the cost of the D-Bus
// hop: BlueZ round trip / virtual-radio round trip.
void BM_BleSecretDpPublishOverBluez(benchmark::State& state) {
  bench::BleBenchSecurityOptions options;
  options.uuid = "benchuuid00000000002";
  options.devId = "benchdev2";
  options.schema = Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])");
  std::atomic<uint64_t> published{0};
  auto publishOnce = [&](const bench::BleBenchSecuritySession& link) {
    const uint64_t target = published.load() + 1;
    link.config->publishDpsWithDeviceInfo(link.session, Value{{"1", true}}, [&] { ++published; },
                                          [&](const VanyxError&) { ++published; });
    while (published.load() < target) std::this_thread::yield();
  };
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineCalls = 2000;
  double baselineNs = 0;
  {
    bench::BleBenchRadio radio("vanyx-blesession-bench-virtual", testbed::RadioKind::virtualRadio);
    auto link = radio.connectSecurityDevice(options);
    if (!link.error.empty()) {
      state.SkipWithError(link.error.c_str());
      return;
    }
    const auto b0 = Clock::now();
    for (int i = 0; i < kBaselineCalls; ++i) publishOnce(link);
    baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kBaselineCalls;
  }
  bench::BleBenchRadio radio("vanyx-blesession-bench-bluez", testbed::RadioKind::bluez);
  auto link = radio.connectSecurityDevice(options);
  if (!link.error.empty()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
  const auto t0 = Clock::now();
  for (auto _ : state) publishOnce(link);
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
}
BENCHMARK(BM_BleSecretDpPublishOverBluez)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace vanyx
