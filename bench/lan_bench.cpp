// LAN frame build and parse for 3.3 (checksum form), 3.4 (HMAC form) and 3.5 (AES-GCM) at 64 B, 512 B and
// 4 KB. Each also times its baseline, what a hand-written client does for the same frame (raw OpenSSL with the
// cipher fetched once and one context reused, plus writing or parsing the JSON where the codec does it), in
// the same run and reports "ratio" = codec time / baseline time ("baseline_ns" is the baseline's own time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
#include "lan/lan_crypto.h"
#include "lan/socket_read_model.h"
#include "lan/socket_write_model.h"

namespace vanyx {
namespace {

const std::string kLocalKey = "0123456789abcdef";
const Bytes kKey = lan::bytesOf(kLocalKey);
const Bytes kNonce(12, 7);

// A JSON body whose serialisation is about `size` bytes.
Value bodyOfSize(size_t size) { return Value{{"d", std::string(size > 8 ? size - 8 : 1, 'x')}}; }
Bytes plainOfSize(size_t size) { return lan::bytesOf(bodyOfSize(size).dump()); }

Bytes code0(const Bytes& plain) {
  Bytes out(4 + plain.size(), 0);
  std::copy(plain.begin(), plain.end(), out.begin() + 4);
  return out;
}

// A device frame of the checksum form: return code 0, payload AES(JSON, local key).
Bytes response33(size_t size) {
  Bytes payload = code0(*lan::aesEcbEncrypt(plainOfSize(size), kKey));
  return VanyxSmartSocketWriteModel::checksumFrame(1, 10, payload);
}

// Reports the codec's time per call over its baseline's.
template <typename Baseline, typename Op>
void timeAgainst(benchmark::State& state, Baseline baseline, Op op) {
  const auto perCall = bench::timeAgainst(state, baseline, op);
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
}

size_t sizeOf(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

// ---- 3.3: against writing the JSON and AES-ECB ----------------------------------------------------------
void BM_Lan33Build(benchmark::State& state) {
  Value body = bodyOfSize(sizeOf(state));
  bench::RawCrypto raw;
  Bytes out;
  timeAgainst(
      state,
      [&] {
        const std::string text = body.dump();
        raw.ecb(true, kKey.data(), bench::bytesOf(text), text.size(), out);
      },
      [&] {
        benchmark::DoNotOptimize(
            VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithGwId("dev", 10, 1, body, kLocalKey, "3.3", true));
      });
}
void BM_Lan33Parse(benchmark::State& state) {
  Bytes frame = response33(sizeOf(state));
  Bytes cipher = *lan::aesEcbEncrypt(plainOfSize(sizeOf(state)), kKey);
  bench::RawCrypto raw;
  Bytes out;
  timeAgainst(
      state,
      [&] {
        raw.ecb(false, kKey.data(), cipher.data(), cipher.size(), out);
        benchmark::DoNotOptimize(Value::parse(out.begin(), out.end()));
      },
      [&] {
        benchmark::DoNotOptimize(
            VanyxSmartSocketReadModel::vanyxCore_lanParseResponseWithDataIsTcp(frame, true, "dev", "3.3", kLocalKey));
      });
}

// ---- 3.4: the HMAC form around a prepared payload, against HMAC-SHA256 over the same bytes ----------------
// The payload is encrypted before the frame is built (and decrypted after it is parsed) by the caller, so
// neither side of these two comparisons encrypts.
void BM_Lan34Build(benchmark::State& state) {
  const Bytes payload = *lan::aesEcbEncrypt(plainOfSize(sizeOf(state)), kKey);
  // The MAC covers the 16-byte header and the payload; the MAC itself and the suffix follow.
  const Bytes covered = VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithType(10, 1, payload, kKey);
  bench::RawCrypto raw;
  uint8_t mac[32];
  timeAgainst(
      state, [&] { raw.hmacSha256(kKey.data(), kKey.size(), covered.data(), covered.size() - 36, mac); },
      [&] { benchmark::DoNotOptimize(VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithType(10, 1, payload, kKey)); });
}
void BM_Lan34Parse(benchmark::State& state) {
  Bytes cipher = *lan::aesEcbEncrypt(plainOfSize(sizeOf(state)), kKey);
  // A device frame: the return code is part of what the HMAC covers.
  Bytes frame = VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithType(10, 1, code0(cipher), kKey);
  bench::RawCrypto raw;
  uint8_t mac[32];
  timeAgainst(
      state, [&] { raw.hmacSha256(kKey.data(), kKey.size(), frame.data(), frame.size() - 36, mac); },
      [&] { benchmark::DoNotOptimize(VanyxSmartSocketReadModel::vanyxCore_lanParseResponseWithData(frame, kKey)); });
}

// ---- 3.5: the build against AES-GCM alone, the parse against opening and parsing the JSON, and build+parse
// against writing, sealing, opening and parsing the JSON ----
void BM_Lan35Build(benchmark::State& state) {
  Bytes plain = plainOfSize(sizeOf(state));
  Bytes aad(14, 0);
  bench::RawCrypto raw;
  Bytes out;
  timeAgainst(
      state, [&] { raw.gcm(true, kKey.data(), kNonce.data(), aad.data(), aad.size(), plain.data(), plain.size(), out); },
      [&] { benchmark::DoNotOptimize(VanyxSmartSocketWriteModel::frame35WithNonce(10, 1, plain, kKey, kNonce)); });
}
void BM_Lan35Parse(benchmark::State& state) {
  Bytes plain = code0(plainOfSize(sizeOf(state)));
  Bytes frame = *VanyxSmartSocketWriteModel::frame35WithNonce(10, 1, plain, kKey, kNonce);
  Bytes aad(14, 0);
  Bytes sealed = *lan::aesGcmEncrypt(plain, kKey, kNonce, aad);
  bench::RawCrypto raw;
  Bytes out;
  // The parse reads the opened JSON as the codec does: a baseline without it would leave out most of the
  // work at the larger sizes.
  timeAgainst(
      state,
      [&] {
        raw.gcm(false, kKey.data(), kNonce.data(), aad.data(), aad.size(), sealed.data(), sealed.size(), out);
        benchmark::DoNotOptimize(Value::parse(out.begin() + 4, out.end()));
      },
      [&] {
        benchmark::DoNotOptimize(VanyxSmartSocketReadModel::_3_5_responseWithFrame(frame, "dev", kLocalKey, kKey));
      });
}
// One request each way as a client must do it at least: the JSON written and sealed, then opened and parsed.
void BM_Lan35BuildAndParse(benchmark::State& state) {
  const Value body = bodyOfSize(sizeOf(state));
  Bytes aad(14, 0);
  bench::RawCrypto raw;
  Bytes sealed, opened;
  timeAgainst(
      state,
      [&] {
        const std::string text = body.dump();
        Bytes plain = code0(Bytes(text.begin(), text.end()));
        raw.gcm(true, kKey.data(), kNonce.data(), aad.data(), aad.size(), plain.data(), plain.size(), sealed);
        raw.gcm(false, kKey.data(), kNonce.data(), aad.data(), aad.size(), sealed.data(), sealed.size(), opened);
        benchmark::DoNotOptimize(Value::parse(opened.begin() + 4, opened.end()));
      },
      [&] {
        const std::string text = body.dump();
        auto frame = VanyxSmartSocketWriteModel::frame35WithNonce(10, 1, code0(Bytes(text.begin(), text.end())), kKey,
                                                                  kNonce);
        benchmark::DoNotOptimize(VanyxSmartSocketReadModel::_3_5_responseWithFrame(*frame, "dev", kLocalKey, kKey));
      });
}

// The full request build as the channel calls it: through the coder queue and back.
void BM_Lan35BuildOnCoderQueue(benchmark::State& state) {
  VanyxSmartSocketWriteModel model;
  model.type = 10;
  model.lpv = "3.5";
  model.body = bodyOfSize(sizeOf(state));
  model.localKeyData = kKey;
  Bytes aad(14, 0);
  bench::RawCrypto raw;
  Bytes out;
  timeAgainst(
      state,
      [&] {
        const std::string text = model.body.dump();
        raw.gcm(true, kKey.data(), kNonce.data(), aad.data(), aad.size(), bench::bytesOf(text), text.size(), out);
      },
      [&] { benchmark::DoNotOptimize(model.buildRequestData()); });
}

#define LAN_SIZES Arg(64)->Arg(512)->Arg(4096)
BENCHMARK(BM_Lan33Build)->LAN_SIZES;
BENCHMARK(BM_Lan33Parse)->LAN_SIZES;
BENCHMARK(BM_Lan34Build)->LAN_SIZES;
BENCHMARK(BM_Lan34Parse)->LAN_SIZES;
BENCHMARK(BM_Lan35Build)->LAN_SIZES;
BENCHMARK(BM_Lan35Parse)->LAN_SIZES;
BENCHMARK(BM_Lan35BuildAndParse)->LAN_SIZES;
BENCHMARK(BM_Lan35BuildOnCoderQueue)->LAN_SIZES;

}  // namespace
}  // namespace vanyx
