// The vendor mesh DP road on one 20-byte frame, each way, against the packet cipher alone on the same frame
// (measured in the same run): a DP dictionary through the hub and the light codec to a command frame, then
// sealed; and a sealed light status report opened and decoded to DPs. The ratio is what the DP layer adds
// to the cipher every command and report pays anyway.
#include <benchmark/benchmark.h>

#include <array>

#include "bench/time_against.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/crypto_action.h"
#include "mesh/vendor/dps/ble_mesh_dps_hub.h"

namespace vanyx {
namespace {

constexpr std::array<uint8_t, 16> kVmeshDpBenchKey = {0x07, 0x1f, 0x86, 0x32, 0xda, 0x95, 0xad, 0x3c,
                                                      0x8a, 0x4f, 0x80, 0x22, 0xc0, 0xe6, 0x19, 0x94};
constexpr std::array<uint8_t, 8> kVmeshDpBenchNonce = {0x11, 0x22, 0x33, 0x44, 0x01, 0xaa, 0xbb, 0xcc};

void vmeshDpSeal(std::array<uint8_t, 20>& frame) {
  VanyxCryptoAction::encryptionPpacket(kVmeshDpBenchKey.data(), kVmeshDpBenchNonce.data(), frame.data() + 3, 2,
                                       frame.data() + 5, 15);
}

void BM_VendorMeshDpsToFrame(benchmark::State& state) {
  auto& hub = VanyxBLEMeshDPSHub::sharedInstance();
  const Value dps{{"101", 255}, {"102", 0}, {"103", 16}};
  std::array<uint8_t, 20> plain{0x01, 0x02, 0x03, 0, 0, 0x05, 0x00, 0xe2, 0x10, 0x01, 0x09, 0xff, 0x00, 0x10};
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        std::array<uint8_t, 20> work = plain;
        vmeshDpSeal(work);
        benchmark::DoNotOptimize(work);
      },
      [&] {
        auto command = hub.commandWithNodeId("05", "1001", dps, false);
        auto bytes = command ? command->command() : std::nullopt;
        std::array<uint8_t, 20> work{};
        if (bytes) std::copy_n(bytes->begin(), std::min<size_t>(bytes->size(), 20), work.begin());
        vmeshDpSeal(work);
        benchmark::DoNotOptimize(work);
      });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_VendorMeshDpsToFrame);

void BM_VendorMeshReportToDps(benchmark::State& state) {
  const auto* light = VanyxBLEMeshDPSHub::sharedInstance().codecForProduct(1);
  std::array<uint8_t, 20> sealed{0x01, 0x02, 0x03, 0x05, 0x00, 0, 0, 0xdb, 0x10, 0x01,
                                 0xff, 0x00, 0x10, 0x00, 0x00, 0x50, 0x00, 0xe0, 0x00, 0x00};
  VanyxCryptoAction::encryptionPpacket(kVmeshDpBenchKey.data(), kVmeshDpBenchNonce.data(), sealed.data() + 5, 2,
                                       sealed.data() + 7, 13);
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        std::array<uint8_t, 20> work = sealed;
        benchmark::DoNotOptimize(VanyxCryptoAction::decryptionPpacket(
            kVmeshDpBenchKey.data(), kVmeshDpBenchNonce.data(), work.data() + 5, 2, work.data() + 7, 13));
      },
      [&] {
        std::array<uint8_t, 20> work = sealed;
        VanyxCryptoAction::decryptionPpacket(kVmeshDpBenchKey.data(), kVmeshDpBenchNonce.data(), work.data() + 5,
                                             2, work.data() + 7, 13);
        auto model = light->parseDataToDP(Bytes(work.begin(), work.end()));
        benchmark::DoNotOptimize(model);
      });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_VendorMeshReportToDps);

}  // namespace
}  // namespace vanyx
