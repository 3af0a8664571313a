// The MQTT payload codec against what a hand-written client must do at least: encoding and decoding 1,000 DP
// payloads of one version, timed against encrypting and decrypting the same inner JSON with a bare EVP
// context (ECB for 2.0 to 2.2, GCM for 2.3), with and without writing and parsing that JSON.
#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/raw_crypto.h"
#include "mqtt/codec/core_mq_model.h"

namespace vanyx {
namespace {

constexpr int kMessages = 1000;
const std::string kKey = "0123456789abcdef";

Value dpBody(int i) { return Value{{"devId", "vdev01"}, {"dps", {{"1", i % 2 == 0}, {"2", i}, {"3", "mode_auto"}}}}; }

// The least any client does for one message: with "json", write the inner JSON, encrypt it, decrypt it and
// parse it back; without, only encrypt and decrypt the written bytes. Ciphers fetched once and one context
// reused (bench/raw_crypto.h), as a hand-written client would.
struct RawClient {
  bench::RawCrypto crypto;
  Bytes sealed, opened;
  uint8_t iv[12] = {};
  const uint8_t* key() const { return bench::bytesOf(kKey); }

  void roundTrip(const Bytes& in, bool gcm) {
    if (gcm) {
      // A GCM sender needs a fresh IV per message, as the codec draws one.
      RAND_bytes(iv, sizeof iv);
      crypto.gcm(true, key(), iv, nullptr, 0, in.data(), in.size(), sealed);
      crypto.gcm(false, key(), iv, nullptr, 0, sealed.data(), sealed.size(), opened);
    } else {
      crypto.ecb(true, key(), in.data(), in.size(), sealed);
      crypto.ecb(false, key(), sealed.data(), sealed.size(), opened);
    }
    benchmark::DoNotOptimize(opened.data());
  }
  void jsonRoundTrip(const Value& inner, bool gcm) {
    const std::string text = inner.dump();
    roundTrip(Bytes(text.begin(), text.end()), gcm);
    benchmark::DoNotOptimize(Value::parse(opened.begin(), opened.end()));
  }
};

Value innerOf(const Value& body) { return Value{{"protocol", 5}, {"t", 1700000000}, {"data", body}}; }

// "x_aes" = codec time / (encrypt + decrypt of the inner JSON bytes); "x_json_aes" = codec time / (write the
// inner JSON + encrypt + decrypt + parse), all three from the same run.
void BM_PayloadCodec(benchmark::State& state) {
  const double pv = static_cast<double>(state.range(0)) / 10.0;
  const bool gcm = pv == 2.3;
  std::vector<Value> bodies;
  std::vector<Bytes> inner;
  for (int i = 0; i < kMessages; ++i) {
    bodies.push_back(dpBody(i));
    const std::string text = innerOf(bodies.back()).dump();
    inner.emplace_back(text.begin(), text.end());
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration codec{}, cipherOnly{}, jsonAndCipher{};
  RawClient raw;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
      auto payload = VanyxCoreMQModel::encodePayload(pv, "vdev01", bodies[i], kKey, 5, 1700000000, i, 7);
      auto response = VanyxCoreMQModel::decodePayloadData(*payload, "smart/mb/in/vdev01", pv, kKey);
      benchmark::DoNotOptimize(response);
    }
    auto afterCodec = Clock::now();
    for (int i = 0; i < kMessages; ++i) raw.roundTrip(inner[i], gcm);
    auto afterCipher = Clock::now();
    for (int i = 0; i < kMessages; ++i) raw.jsonRoundTrip(innerOf(bodies[i]), gcm);
    jsonAndCipher += Clock::now() - afterCipher;
    cipherOnly += afterCipher - afterCodec;
    codec += afterCodec - start;
  }
  state.counters["x_aes"] = static_cast<double>(codec.count()) / static_cast<double>(cipherOnly.count());
  state.counters["x_json_aes"] = static_cast<double>(codec.count()) / static_cast<double>(jsonAndCipher.count());
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PayloadCodec)->Arg(20)->Arg(21)->Arg(22)->Arg(23)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
