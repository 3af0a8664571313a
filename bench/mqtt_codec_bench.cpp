// The MQTT payload codec against raw OpenSSL AES over the same bytes: encoding and decoding 1,000 DP
// payloads of one version, timed against encrypting and decrypting the same inner JSON with a bare EVP
// context (ECB for 2.0 to 2.2, GCM for 2.3). "x_aes" = codec time / baseline time, both from one run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "mqtt/codec/core_mq_model.h"

namespace vanyx {
namespace {

constexpr int kMessages = 1000;
const std::string kKey = "0123456789abcdef";
const uint8_t kIv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Value dpBody(int i) { return Value{{"devId", "vdev01"}, {"dps", {{"1", i % 2 == 0}, {"2", i}, {"3", "mode_auto"}}}}; }

// Encrypts then decrypts `in` with a reused EVP context, as a hand-written caller would.
struct RawAes {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes sealed = Bytes(4096), opened = Bytes(4096);
  ~RawAes() { EVP_CIPHER_CTX_free(ctx); }
  const uint8_t* key() const { return reinterpret_cast<const uint8_t*>(kKey.data()); }

  void roundTrip(const Bytes& in, bool gcm) {
    int n = 0, t = 0, m = 0;
    const EVP_CIPHER* cipher = gcm ? EVP_aes_128_gcm() : EVP_aes_128_ecb();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key(), gcm ? kIv : nullptr);
    EVP_EncryptUpdate(ctx, sealed.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, sealed.data() + n, &t);
    if (gcm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + n + t);
    EVP_DecryptInit_ex(ctx, cipher, nullptr, key(), gcm ? kIv : nullptr);
    EVP_DecryptUpdate(ctx, opened.data(), &m, sealed.data(), n + t);
    if (gcm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + n + t);
    EVP_DecryptFinal_ex(ctx, opened.data() + m, &t);
    benchmark::DoNotOptimize(opened.data());
  }
};

void BM_PayloadCodec(benchmark::State& state) {
  const double pv = static_cast<double>(state.range(0)) / 10.0;
  std::vector<Value> bodies;
  std::vector<Bytes> inner;
  for (int i = 0; i < kMessages; ++i) {
    bodies.push_back(dpBody(i));
    const std::string text = Value{{"protocol", 5}, {"t", 1700000000}, {"data", bodies.back()}}.dump();
    inner.emplace_back(text.begin(), text.end());
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration codec{}, baseline{};
  RawAes raw;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
      auto payload = VanyxCoreMQModel::encodePayload(pv, "vdev01", bodies[i], kKey, 5, 1700000000, i, 7);
      auto response = VanyxCoreMQModel::decodePayloadData(*payload, "smart/mb/in/vdev01", pv, kKey);
      benchmark::DoNotOptimize(response);
    }
    auto middle = Clock::now();
    for (int i = 0; i < kMessages; ++i) raw.roundTrip(inner[i], pv == 2.3);
    baseline += Clock::now() - middle;
    codec += middle - start;
  }
  state.counters["x_aes"] = static_cast<double>(codec.count()) / static_cast<double>(baseline.count());
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PayloadCodec)->Arg(20)->Arg(21)->Arg(22)->Arg(23)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
