// LAN frame build and parse for 3.3 (checksum form), 3.4 (HMAC form) and 3.5 (AES-GCM) at 64 B, 512 B and
// 4 KB, each next to its baseline: the raw cipher and MAC over the same bytes. Read the ratio of a codec
// line to its baseline line with the same size argument.
#include <benchmark/benchmark.h>

#include <string>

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
  Bytes out{0, 0, 0, 0};
  out.insert(out.end(), plain.begin(), plain.end());
  return out;
}

// A device frame of the checksum form: return code 0, payload AES(JSON, local key).
Bytes response33(size_t size) {
  Bytes payload = code0(*lan::aesEcbEncrypt(plainOfSize(size), kKey));
  return VanyxSmartSocketWriteModel::checksumFrame(1, 10, payload);
}

// ---- 3.3 -----------------------------------------------------------------------------------------------
void BM_Lan33Build(benchmark::State& state) {
  Value body = bodyOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithGwId("dev", 10, 1, body, kLocalKey, "3.3", true));
  }
}
void BM_Lan33Parse(benchmark::State& state) {
  Bytes frame = response33(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        VanyxSmartSocketReadModel::vanyxCore_lanParseResponseWithDataIsTcp(frame, true, "dev", "3.3", kLocalKey));
  }
}
void BM_RawEcbEncrypt(benchmark::State& state) {
  Bytes plain = plainOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lan::aesEcbEncrypt(plain, kKey));
}
void BM_RawEcbDecrypt(benchmark::State& state) {
  Bytes cipher = *lan::aesEcbEncrypt(plainOfSize(static_cast<size_t>(state.range(0))), kKey);
  for (auto _ : state) benchmark::DoNotOptimize(lan::aesEcbDecrypt(cipher, kKey));
}

// ---- 3.4 -----------------------------------------------------------------------------------------------
void BM_Lan34Build(benchmark::State& state) {
  Bytes plain = plainOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Bytes payload = *lan::aesEcbEncrypt(plain, kKey);
    benchmark::DoNotOptimize(VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithType(10, 1, payload, kKey));
  }
}
void BM_Lan34Parse(benchmark::State& state) {
  Bytes payload = code0(*lan::aesEcbEncrypt(plainOfSize(static_cast<size_t>(state.range(0))), kKey));
  // A device frame: the return code is part of what the HMAC covers.
  Bytes frame = VanyxSmartSocketWriteModel::vanyxCore_lanRequestDataWithType(10, 1, payload, kKey);
  for (auto _ : state) {
    auto model = VanyxSmartSocketReadModel::vanyxCore_lanParseResponseWithData(frame, kKey);
    benchmark::DoNotOptimize(lan::aesEcbDecrypt(model->data, kKey));
  }
}
void BM_RawEcbAndHmac(benchmark::State& state) {
  Bytes plain = plainOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Bytes cipher = *lan::aesEcbEncrypt(plain, kKey);
    benchmark::DoNotOptimize(lan::hmacSha256(cipher, kKey));
  }
}

// ---- 3.5 -----------------------------------------------------------------------------------------------
void BM_Lan35Build(benchmark::State& state) {
  Bytes plain = plainOfSize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(VanyxSmartSocketWriteModel::frame35WithNonce(10, 1, plain, kKey, kNonce));
}
void BM_Lan35Parse(benchmark::State& state) {
  Bytes frame = *VanyxSmartSocketWriteModel::frame35WithNonce(
      10, 1, code0(plainOfSize(static_cast<size_t>(state.range(0)))), kKey, kNonce);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VanyxSmartSocketReadModel::_3_5_responseWithFrame(frame, "dev", kLocalKey, kKey));
  }
}
void BM_RawGcmEncrypt(benchmark::State& state) {
  Bytes plain = plainOfSize(static_cast<size_t>(state.range(0)));
  Bytes aad(14, 0);
  for (auto _ : state) benchmark::DoNotOptimize(lan::aesGcmEncrypt(plain, kKey, kNonce, aad));
}
void BM_RawGcmDecrypt(benchmark::State& state) {
  Bytes aad(14, 0);
  Bytes sealed = *lan::aesGcmEncrypt(plainOfSize(static_cast<size_t>(state.range(0))), kKey, kNonce, aad);
  for (auto _ : state) benchmark::DoNotOptimize(lan::aesGcmDecrypt(sealed, kKey, kNonce, aad));
}

// The full request build as the channel calls it: through the coder queue and back.
void BM_Lan35BuildOnCoderQueue(benchmark::State& state) {
  VanyxSmartSocketWriteModel model;
  model.type = 10;
  model.lpv = "3.5";
  model.body = bodyOfSize(static_cast<size_t>(state.range(0)));
  model.localKeyData = kKey;
  for (auto _ : state) benchmark::DoNotOptimize(model.buildRequestData());
}

#define LAN_SIZES Arg(64)->Arg(512)->Arg(4096)
BENCHMARK(BM_Lan33Build)->LAN_SIZES;
BENCHMARK(BM_RawEcbEncrypt)->LAN_SIZES;
BENCHMARK(BM_Lan33Parse)->LAN_SIZES;
BENCHMARK(BM_RawEcbDecrypt)->LAN_SIZES;
BENCHMARK(BM_Lan34Build)->LAN_SIZES;
BENCHMARK(BM_Lan34Parse)->LAN_SIZES;
BENCHMARK(BM_RawEcbAndHmac)->LAN_SIZES;
BENCHMARK(BM_Lan35Build)->LAN_SIZES;
BENCHMARK(BM_RawGcmEncrypt)->LAN_SIZES;
BENCHMARK(BM_Lan35Parse)->LAN_SIZES;
BENCHMARK(BM_RawGcmDecrypt)->LAN_SIZES;
BENCHMARK(BM_Lan35BuildOnCoderQueue)->LAN_SIZES;

}  // namespace
}  // namespace vanyx
