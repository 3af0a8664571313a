// Relay frame encode plus decode of a 1 KB message against what a careful client does for it (the body
// written as JSON, sealed and opened with raw AES-128-GCM, parsed back), in the same run; "ratio" = coder
// time / baseline time.
#include <benchmark/benchmark.h>

#include <string>

#include <openssl/rand.h>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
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
  const Bytes key(kRelayBenchKey.begin(), kRelayBenchKey.end());
  bench::RawCrypto raw;
  Bytes iv(kVanyxQelNetIVLength), sealed, opened;
  // What a careful client does for the same round trip: the message written as JSON, a fresh nonce, raw
  // AES-128-GCM (fetched once, one context) to seal and open, and the opened JSON parsed back.
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        Value out = Value::object();
        out["protocol"] = message.protocol;
        out["type"] = *message.type;
        out["from"] = *message.from;
        out["target"] = *message.target;
        out["seq"] = message.seq;
        out["v"] = message.v;
        out["data"] = *message.data;
        const std::string text = out.dump();
        RAND_bytes(iv.data(), static_cast<int>(iv.size()));
        raw.gcm(true, key.data(), iv.data(), nullptr, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                sealed);
        raw.gcm(false, key.data(), iv.data(), nullptr, 0, sealed.data(), sealed.size(), opened);
        benchmark::DoNotOptimize(Value::parse(opened.begin(), opened.end()));
      },
      [&] {
        auto frame = VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(message, kRelayBenchKey);
        benchmark::DoNotOptimize(VanyxQelNetCoder::zv_qelNetReponseDataWithData(*frame, kRelayBenchKey));
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_RelayFrameRoundTrip1K);

}  // namespace
}  // namespace vanyx
