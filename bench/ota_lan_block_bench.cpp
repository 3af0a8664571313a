// The LAN firmware transfer's block answers for a 1 MiB image in 1 KiB and 4 KiB blocks at 3.3, 3.4 and 3.5:
// the range check of the device's request, the slice of the image and the frame as the channel builds it
// (3.3: AES-ECB under the local key in the checksum form; 3.4: AES-ECB under the session key in the HMAC
// form; 3.5: AES-GCM). The baseline is the raw cipher over the same block bytes, in the same run; "ratio" =
// block answer time / baseline time. A copy of the whole image per block would show as a ratio in the
// hundreds.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
#include "lan/lan_crypto.h"
#include "lan/socket_write_model.h"
#include "ota/lan_firmware_service.h"

namespace vanyx {
namespace {

const std::string kBlockLocalKey = "0123456789abcdef";
const Bytes kBlockKey = lan::bytesOf(kBlockLocalKey);
const Bytes kBlockSessionKey(16, 0x5c);
const Bytes kBlockNonce(12, 3);
constexpr size_t kImageBytes = size_t{1} << 20;

const Bytes& benchImage() {
  static const Bytes image = [] {
    Bytes b(kImageBytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 17);
    return b;
  }();
  return image;
}

// The device's requests for the whole image, in order.
std::vector<Value> requests(size_t block) {
  std::vector<Value> out;
  for (size_t o = 0; o < kImageBytes; o += block) out.push_back(Value{{"file_offset", o}, {"data_block_len", block}});
  return out;
}

// One block answer as the service and the channel make it.
std::optional<Bytes> blockAnswer(const Value& request, const std::string& lpv) {
  const Bytes& image = benchImage();
  auto range = VanyxLanFirmwareService::blockRange(request, image.size());
  if (!range) return std::nullopt;
  VanyxSmartSocketWriteModel model;
  model.gwId = "bench-dev";
  model.type = 27;
  model.index = 1;
  model.lpv = lpv;
  model.localKey = kBlockLocalKey;
  const auto begin = image.begin() + static_cast<std::ptrdiff_t>(range->first);
  model.data = Bytes(begin, begin + static_cast<std::ptrdiff_t>(range->second));
  if (lpv == "3.5") {
    model.localKeyData = kBlockSessionKey;
    return model._3_5_buildRequestData();
  }
  if (lpv == "3.4") {
    model.data = lan::aesEcbEncrypt(*model.data, kBlockSessionKey);
    if (!model.data) return std::nullopt;
    model.localKeyData = kBlockSessionKey;
  }
  return model._legacy_buildRequestData();
}

void BM_OtaLanBlockAnswer(benchmark::State& state) {
  const size_t block = static_cast<size_t>(state.range(0));
  const std::string lpv = state.range(1) == 33 ? "3.3" : state.range(1) == 34 ? "3.4" : "3.5";
  const auto asks = requests(block);
  const Bytes& image = benchImage();
  bench::RawCrypto raw;
  Bytes out;
  size_t baselineAt = 0, opAt = 0;
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        const uint8_t* in = image.data() + (baselineAt++ % asks.size()) * block;
        if (lpv == "3.5") {
          raw.gcm(true, kBlockSessionKey.data(), kBlockNonce.data(), nullptr, 0, in, block, out);
        } else {
          raw.ecb(true, (lpv == "3.3" ? kBlockKey : kBlockSessionKey).data(), in, block, out);
        }
        benchmark::DoNotOptimize(out.data());
      },
      [&] { benchmark::DoNotOptimize(blockAnswer(asks[opAt++ % asks.size()], lpv)); });
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block));
}
BENCHMARK(BM_OtaLanBlockAnswer)->ArgsProduct({{1024, 4096}, {33, 34, 35}});

}  // namespace
}  // namespace vanyx
