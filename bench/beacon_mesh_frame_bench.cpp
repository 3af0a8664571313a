// Recognising beacon-mesh device adverts as the SIG mesh scan does on every advert it hears: 1,000 distinct
// unprovisioned-device adverts, each its thirteen UUIDs read back into bytes, the CRC-8 checked and the frame
// parsed, against the CRC-8 alone over the same 1,000 frames ("ratio" = recognition / CRC-8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "mesh/beacon/service/mesh_beacon_adversting_quick_frame.h"
#include "mesh/beacon/service/mesh_beacon_crc8.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/ble/beacon_mesh/simulated_beacon_mesh_node.h"

namespace vanyx {
namespace {

constexpr int kBeaconMeshBenchAdverts = 1000;

void BM_BeaconMeshRecognise1000Adverts(benchmark::State& state) {
  std::vector<Bytes> frames;
  std::vector<BleAdvertisementData> adverts;
  for (int i = 0; i < kBeaconMeshBenchAdverts; ++i) {
    Bytes frame{0x40, 0xa1, 0xb2, 0xc3, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0x01};
    for (char c : std::string("bmpid001")) frame.push_back(static_cast<uint8_t>(c));
    for (int b = 0; b < 8; ++b) frame.push_back(static_cast<uint8_t>(i * 7 + b));
    frame.push_back(0x03);
    frame.push_back(0x00);
    frame.push_back(testbed::beaconsim::crc8(frame.data(), frame.size()));
    adverts.push_back(testbed::beaconmeshsim::advertOf(frame));
    frames.push_back(std::move(frame));
  }
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineRounds = 200;
  const auto b0 = Clock::now();
  for (int r = 0; r < kBaselineRounds; ++r) {
    for (const auto& frame : frames) benchmark::DoNotOptimize(crc8(frame.data(), 25) == frame[25]);
  }
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kBaselineRounds;
  size_t recognised = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    recognised = 0;
    for (const auto& advert : adverts) {
      if (!VanyxMeshBeaconAdverstingQuickFrame::validateQuickBeaconformatData(advert)) continue;
      auto frame = VanyxMeshBeaconAdverstingQuickFrame::frameWithAdverstingData(advert.serviceUuids);
      recognised += frame && frame->type == kVanyxMeshBeaconFrameUnprovisioned;
      benchmark::DoNotOptimize(frame);
    }
  }
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  if (recognised != adverts.size()) state.SkipWithError("an advert was not recognised");
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
  state.counters["ns_per_advert"] = opNs / kBeaconMeshBenchAdverts;
}
BENCHMARK(BM_BeaconMeshRecognise1000Adverts)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
