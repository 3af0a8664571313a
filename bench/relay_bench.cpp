// Relay frame encode plus decode of a 1 KB message against raw AES-128-GCM seal plus open of the same
// body bytes, in the same run; "ratio" = coder time / baseline time.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/time_against.h"
#include "foundation/crypto/gcm.h"
#include "mqtt/relay/qel_net_coder.h"

namespace vanyx {
namespace {

const std::string kRelayBenchKey = "0123456789abcdef";

VanyxQelNetMessageModel relayBenchMessage() {
  VanyxQelNetMessageModel message;
  message.protocol = kVanyxQelNetProtocolReportDps;
  message.type = std::string(kVanyxQelNetTypeReportDps);
  message.from = "iOS_bench";
  message.target = "all";
  message.seq = 42;
  message.v = 1;
  message.data = Value::array({{{"devId", "bench-device"}, {"dps", std::string(900, 'x')}}});
  return message;
}

void BM_RelayFrameRoundTrip1K(benchmark::State& state) {
  const auto message = relayBenchMessage();
  const std::string body = VanyxQelNetCoder::bodyFromMessage(message).dump();
  const Bytes plain(body.begin(), body.end());
  const Bytes key(kRelayBenchKey.begin(), kRelayBenchKey.end());
  const Bytes iv(kVanyxQelNetIVLength, 3);
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData(plain, key, iv, {});
        benchmark::DoNotOptimize(vanyxsdk_aes128GCMDencryptWithKeyData(*sealed, key, iv, {}));
      },
      [&] {
        auto frame = VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(message, kRelayBenchKey);
        benchmark::DoNotOptimize(VanyxQelNetCoder::zv_qelNetReponseDataWithData(*frame, kRelayBenchKey));
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["body_bytes"] = static_cast<double>(plain.size());
}
BENCHMARK(BM_RelayFrameRoundTrip1K);

}  // namespace
}  // namespace vanyx
