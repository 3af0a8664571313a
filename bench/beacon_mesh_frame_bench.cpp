// Recognising beacon-mesh device adverts as the SIG mesh scan does on every advert it hears: 1,000 distinct
// unprovisioned-device adverts, each its thirteen UUIDs read back into bytes, the CRC-8 checked and the frame
// parsed, against a plain bitwise CRC-8 check alone over the same 1,000 frames ("ratio" = recognition / CRC-8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"

namespace vanyx {
namespace {

constexpr int kBeaconMeshBenchAdverts = 1000;

// CRC-8/SMBUS as a careful hand-written check would compute it: the baseline.
uint8_t benchCrc8(const uint8_t* data, size_t size) {
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

void BM_BeaconMeshRecognise1000Adverts(benchmark::State& state) {
  std::vector<Bytes> frames;
  std::vector<BleAdvertisementData> adverts;
  for (int i = 0; i < kBeaconMeshBenchAdverts; ++i) {
    Bytes frame{0x40, 0xa1, 0xb2, 0xc3, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0x01};
    for (char c : std::string("bmpid001")) frame.push_back(static_cast<uint8_t>(c));
    for (int b = 0; b < 8; ++b) frame.push_back(static_cast<uint8_t>(i * 7 + b));
    frame.push_back(0x03);
    frame.push_back(0x00);
    frame.push_back(benchCrc8(frame.data(), frame.size()));
    BleAdvertisementData advert;
    for (size_t k = 0; k < 13; ++k) {
      advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(frame[2 * k + 1] << 8 | frame[2 * k])));
    }
    adverts.push_back(std::move(advert));
    frames.push_back(std::move(frame));
  }
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineRounds = 200;
  const auto b0 = Clock::now();
  for (int r = 0; r < kBaselineRounds; ++r) {
    for (const auto& frame : frames) benchmark::DoNotOptimize(benchCrc8(frame.data(), 25) == frame[25]);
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
