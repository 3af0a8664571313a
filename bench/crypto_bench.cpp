// The crypto helpers against raw OpenSSL EVP on the same bytes. Each helper benchmark first times the
// baseline (a bare EVP one-shot with a reused context) for the same number of operations, outside the
// timed loop, and reports "x_evp" = helper time / baseline time, so the ratio comes from one run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <functional>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/ccm.h"
#include "foundation/crypto/gcm.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/hex.h"

namespace vanyx {
namespace {

const Bytes kKey = vanyxsdk_dataFromHexString("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kIv12(12, 0x42);
const Bytes kNonce13 = vanyxsdk_dataFromHexString("00800000011201000012345678");

Bytes payload(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Raw EVP baselines: each cipher fetched once and one context reused across operations, as a hand-written
// caller would (EVP_aes_128_ecb() and friends look the algorithm up again on every init).
struct RawEvp {
  bench::RawCrypto raw;
  EVP_CIPHER_CTX* ctx = raw.ctx();
  Bytes out = Bytes(8192);

  void ecb(const Bytes& in) {
    int n = 0, t = 0;
    EVP_EncryptInit_ex(ctx, raw.ecb(), nullptr, kKey.data(), nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &t);
  }
  void gcm(const Bytes& in) {
    int n = 0, t = 0;
    EVP_EncryptInit_ex(ctx, raw.gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), kIv12.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &t);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + n + t);
  }
  void ccm(const Bytes& in, int mic) {
    int n = 0, t = 0;
    EVP_EncryptInit_ex(ctx, raw.ccm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, mic, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), kNonce13.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(in.size()));
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &t);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, mic, out.data() + n);
  }
};

// Runs `helper` in the timed loop and reports its time relative to `baseline` over as many operations.
void compare(benchmark::State& state, size_t bytesPerOp, const std::function<void()>& baseline,
             const std::function<void()>& helper) {
  const auto perCall = bench::timeAgainst(state, baseline, helper);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerOp));
  state.counters["x_evp"] = perCall.ratio();
  state.counters["evp_ns"] = perCall.baselineNs;
}

void BM_Aes128Ecb(benchmark::State& state) {
  const Bytes in = payload(static_cast<size_t>(state.range(0)));
  RawEvp raw;
  compare(
      state, in.size(), [&] { raw.ecb(in); },
      [&] { benchmark::DoNotOptimize(vanyxsdk_aes128EncryptWithKeyData(in, kKey)); });
}
BENCHMARK(BM_Aes128Ecb)->Arg(64)->Arg(4096);

void BM_Aes128Gcm(benchmark::State& state) {
  const Bytes in = payload(static_cast<size_t>(state.range(0)));
  RawEvp raw;
  compare(
      state, in.size(), [&] { raw.gcm(in); },
      [&] { benchmark::DoNotOptimize(vanyxsdk_aes128GCMEncryptWithKeyData(in, kKey, kIv12, {})); });
}
BENCHMARK(BM_Aes128Gcm)->Arg(64)->Arg(4096);

void BM_Aes128Ccm(benchmark::State& state) {
  const Bytes in = payload(static_cast<size_t>(state.range(0)));
  RawEvp raw;
  compare(
      state, in.size(), [&] { raw.ccm(in, 8); },
      [&] { benchmark::DoNotOptimize(vanyxsdk_aes128CCMEncrypt(in, kKey, kNonce13, 8)); });
}
BENCHMARK(BM_Aes128Ccm)->Arg(64)->Arg(4096);

// One mesh network PDU: 29 bytes on the air, of which 21 are DST || transport PDU || NetMIC after the
// 8-byte header; CCM runs over the 13 plaintext bytes with an 8-byte NetMIC (control) or 17 bytes with 4.
void BM_MeshPduCcm(benchmark::State& state) {
  const VanyxSDKOpenSSLHelper helper;
  const Bytes in = payload(17);
  RawEvp raw;
  compare(
      state, 29, [&] { raw.ccm(in, 4); },
      [&] { benchmark::DoNotOptimize(helper.calculateCCM(in, kKey, kNonce13, 17, 4)); });
}
BENCHMARK(BM_MeshPduCcm);

// k2 is derived per network key (and per friendship credential); measured against the CCM of one PDU.
void BM_MeshK2(benchmark::State& state) {
  const VanyxSDKOpenSSLHelper helper;
  const Bytes in = payload(17);
  const Bytes p{0x00};
  RawEvp raw;
  compare(
      state, 29, [&] { raw.ccm(in, 4); }, [&] { benchmark::DoNotOptimize(helper.calculateK2WithN(kKey, p)); });
}
BENCHMARK(BM_MeshK2);

}  // namespace
}  // namespace vanyx
