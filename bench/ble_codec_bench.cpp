// The frame codecs against the raw cipher over the same bytes ("ratio" = codec / baseline): Security encode
// (counter advance and persistence, CRC, CBC) of 16 B, 256 B and 1 KB payloads against raw AES-128-CBC with
// the fresh IV each frame needs, and decode against raw AES-128-CBC; Classic and Plus encode against raw
// AES-128-ECB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/session/base_new_config.h"
#include "ble/session/device_info.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

template <typename Baseline, typename Op>
void bleCodecTimeAgainst(benchmark::State& state, Baseline baseline, Op op) {
  const auto perCall = bench::timeAgainst(state, baseline, op);
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
}

// A bound device whose session manager holds `codec`, its counter persisted under a scratch data folder.
VanyxBLEDevicePtr bleCodecBenchDevice(const std::shared_ptr<VanyxBLECryptologyProtcol>& codec) {
  static const testbed::TempDir scratch("vanyx-ble-codec-bench");  // removed at exit
  static const bool pointed = [] {
    VanyxSDKPaths::setDataDirectory(scratch.path());
    return true;
  }();
  (void)pointed;
  auto device = VanyxBLEDeviceInfo::initWithUUID("bench-uuid", "");
  device->updateFields([](VanyxBLEDeviceFields& f) { f.bondState = true; });
  auto config = VanyxBLEBaseNewConfig::create();
  config->setCryptologyManager(codec);
  device->setConfigManager(config);
  return device;
}

void bleCodecRawCbc(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cbc, bool encrypt, const Bytes& key, const Bytes& iv,
                    const Bytes& in, Bytes& out) {
  out.resize(in.size() + 16);
  int n = 0;
  EVP_CipherInit_ex2(ctx, cbc, key.data(), iv.data(), encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
}

void BM_BleSecretEncode(benchmark::State& state) {
  auto codec = std::make_shared<VanyxBLESecretNewCryptology>();
  codec->setSessionKey(std::string(32, '5'));
  auto device = bleCodecBenchDevice(codec);
  const Bytes payload(static_cast<size_t>(state.range(0)), 0x42);
  const Bytes key(16, 0x55), iv(16, 0xA0);
  Bytes padded(payload.size() + 14 + 16 - (payload.size() + 14) % 16, 0x42);
  EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out;
  const auto perCall = bench::timeAgainst(
      state, [&] { bleCodecRawCbc(ctx, cbc, true, key, iv, padded, out); benchmark::DoNotOptimize(out.data()); },
      [&] { benchmark::DoNotOptimize(codec->encodeWithDeviceInfo(device, 2, payload, nullptr)); });
  // "ratio_cipher_only" sets the codec against the raw cipher alone: a lower bound, as every frame carries a
  // fresh random IV that any client of the protocol must draw. The main "ratio" sets it against the cipher
  // plus that draw (OpenSSL's generator).
  state.counters["ratio_cipher_only"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
  Bytes freshIv(16);
  constexpr int kWithIvCalls = 20000;
  const auto w0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kWithIvCalls; ++i) {
    RAND_bytes(freshIv.data(), static_cast<int>(freshIv.size()));
    bleCodecRawCbc(ctx, cbc, true, key, freshIv, padded, out);
    benchmark::DoNotOptimize(out.data());
  }
  const double withIvNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count() / kWithIvCalls;
  state.counters["ratio"] = withIvNs > 0 ? perCall.opNs / withIvNs : 0;
  state.counters["baseline_with_iv_ns"] = withIvNs;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cbc);
  // Waits for the counter's background writes (a removal lands behind them), so that none is still writing
  // into the scratch folder when it is removed at exit.
  VanyxSDKUserDefault::vanyxsdk_removeRecord("VanyxBluetoothSN_bench-uuid");
}
BENCHMARK(BM_BleSecretEncode)->Arg(16)->Arg(256)->Arg(1024);

void BM_BleSecretDecode(benchmark::State& state) {
  auto codec = std::make_shared<VanyxBLESecretNewCryptology>();
  codec->setSessionKey(std::string(32, '5'));
  auto device = bleCodecBenchDevice(codec);
  const Bytes payload(static_cast<size_t>(state.range(0)), 0x42);
  const Bytes frame = *codec->encodeWithDeviceInfo(device, 2, payload, nullptr);
  const Bytes key(16, 0x55), iv(frame.begin() + 1, frame.begin() + 17), cipher(frame.begin() + 17, frame.end());
  EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out;
  bleCodecTimeAgainst(
      state, [&] { bleCodecRawCbc(ctx, cbc, false, key, iv, cipher, out); benchmark::DoNotOptimize(out.data()); },
      [&] { benchmark::DoNotOptimize(codec->decodeWithData(frame)); });
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cbc);
}
BENCHMARK(BM_BleSecretDecode)->Arg(16)->Arg(256)->Arg(1024);

void BM_BleClassicEncode(benchmark::State& state) {
  auto codec = std::make_shared<VanyxBLEClassicNewCryptology>();
  codec->setSessionKeyHex("00112233445566778899aabbccddeeff");
  auto device = bleCodecBenchDevice(codec);
  const Bytes payload(static_cast<size_t>(state.range(0)), 0x42);
  const Bytes ascii(payload.size() * 2 + 1, 0x34), key(16, 0x11);
  bench::RawCrypto raw;
  Bytes out;
  bleCodecTimeAgainst(
      state, [&] { raw.ecb(true, key.data(), ascii.data(), ascii.size(), out); benchmark::DoNotOptimize(out.data()); },
      [&] { benchmark::DoNotOptimize(codec->encodeWithDeviceInfo(device, 2, payload, nullptr)); });
}
BENCHMARK(BM_BleClassicEncode)->Arg(16)->Arg(128);

void BM_BlePlusEncode(benchmark::State& state) {
  auto codec = std::make_shared<VanyxBLEPlusNewCryptology>();
  codec->setLocalKey("abcdefgh");
  codec->setRandomHex("0a0b0c0d");
  auto device = bleCodecBenchDevice(codec);
  const Bytes payload(static_cast<size_t>(state.range(0)), 0x42);
  const Bytes body(payload.size() + 6, 0x42), key(16, 0x11);
  bench::RawCrypto raw;
  Bytes out;
  bleCodecTimeAgainst(
      state, [&] { raw.ecb(true, key.data(), body.data(), body.size(), out); benchmark::DoNotOptimize(out.data()); },
      [&] { benchmark::DoNotOptimize(codec->encodeWithDeviceInfo(device, 2, payload, nullptr)); });
}
BENCHMARK(BM_BlePlusEncode)->Arg(16)->Arg(128);

}  // namespace
}  // namespace vanyx
