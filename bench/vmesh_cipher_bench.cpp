// The vendor mesh packet cipher on one 20-byte frame, each way, against the AES work it cannot do without:
// three raw OpenSSL AES-128-ECB blocks on the same bytes (two for the integrity code, one for the counter
// stream), measured in the same run. Every vendor mesh command and notification pays this.
#include <benchmark/benchmark.h>

#include <array>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
#include "mesh/vendor/crypto_action.h"

namespace vanyx {
namespace {

constexpr std::array<uint8_t, 16> kVmeshBenchKey = {0x07, 0x1f, 0x86, 0x32, 0xda, 0x95, 0xad, 0x3c,
                                                    0x8a, 0x4f, 0x80, 0x22, 0xc0, 0xe6, 0x19, 0x94};
constexpr std::array<uint8_t, 8> kVmeshBenchNonce = {0x11, 0x22, 0x33, 0x44, 0x01, 0xaa, 0xbb, 0xcc};

// Three single-block AES-128-ECB operations without padding, one context kept for the run.
void vmeshRawThreeBlocks(bench::RawCrypto& raw, const uint8_t* frame) {
  uint8_t out[32];
  int n = 0;
  EVP_CipherInit_ex2(raw.ctx(), raw.ecb(), kVmeshBenchKey.data(), nullptr, 1, nullptr);
  EVP_CIPHER_CTX_set_padding(raw.ctx(), 0);
  for (int i = 0; i < 3; ++i) EVP_CipherUpdate(raw.ctx(), out, &n, frame + (i % 2) * 4, 16);
  benchmark::DoNotOptimize(out);
}

void BM_VendorMeshSealFrame(benchmark::State& state) {
  bench::RawCrypto raw;
  std::array<uint8_t, 20> frame{0x01, 0x02, 0x03, 0, 0, 0x01, 0x00, 0xd0, 0x10, 0x01, 0x01};
  const auto perCall = bench::timeAgainst(
      state, [&] { vmeshRawThreeBlocks(raw, frame.data()); },
      [&] {
        std::array<uint8_t, 20> work = frame;
        VanyxCryptoAction::encryptionPpacket(kVmeshBenchKey.data(), kVmeshBenchNonce.data(), work.data() + 3, 2,
                                             work.data() + 5, 15);
        benchmark::DoNotOptimize(work);
      });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_VendorMeshSealFrame);

void BM_VendorMeshOpenNotification(benchmark::State& state) {
  bench::RawCrypto raw;
  std::array<uint8_t, 20> sealed{0x01, 0x02, 0x03, 0x01, 0x00, 0, 0, 0xdb, 0x10, 0x01, 0x01, 0x02};
  VanyxCryptoAction::encryptionPpacket(kVmeshBenchKey.data(), kVmeshBenchNonce.data(), sealed.data() + 5, 2,
                                       sealed.data() + 7, 13);
  const auto perCall = bench::timeAgainst(
      state, [&] { vmeshRawThreeBlocks(raw, sealed.data()); },
      [&] {
        std::array<uint8_t, 20> work = sealed;
        benchmark::DoNotOptimize(VanyxCryptoAction::decryptionPpacket(
            kVmeshBenchKey.data(), kVmeshBenchNonce.data(), work.data() + 5, 2, work.data() + 7, 13));
      });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_VendorMeshOpenNotification);

}  // namespace
}  // namespace vanyx
