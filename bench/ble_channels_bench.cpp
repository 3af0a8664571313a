// The BLE channels' decoders against their baselines, both ratios in one run:
// - beacon adverts: 1,000 FD50 adverts identified (a uuid among the home's devices), decrypted (AES-128-CCM
//   under the MD5 of the local key), decoded and checked against the schema, against raw OpenSSL
//   AES-128-CCM decryption of the same 1,000 DP lists ("ratio" = SDK / raw);
// - history records: 1,000 records parsed under their header, against a hex decode of the same text.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ble/frame/dp_control_model.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/report/ble_beacon_command.h"
#include "ble/report/ble_channel_analyze.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/ccm.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"

namespace vanyx {
namespace {

// The beacon bench writes its counter into two bytes (the other two stay zero), so beyond 65,535
// items counters would repeat and, with them, nonces under the one key.
constexpr int kChannelsBenchItems = 1000;
constexpr int kChannelsBaselineRounds = 20;

// Returns the mean nanoseconds of one call of fn; rounds must be above zero, as it is the divisor.
// The lambdas passed in capture by reference, so the copy made here still adds to the caller's
// totals.
template <typename Fn>
double channelsNsPerRound(Fn fn, int rounds) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) fn();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

std::shared_ptr<const VanyxSmartSchemaModel> channelsBenchDp(const char* id, Value property) {
  return VanyxSmartSchemaModel::modelWithJSON(
      Value{{"id", id}, {"code", std::string("c") + id}, {"mode", "rw"}, {"type", "obj"}, {"property", std::move(property)}});
}

void BM_BleBeaconAdverts(benchmark::State& state) {
  const std::string localKey = "benchlocalkey001";
  const Bytes key = vanyxsdk_md5Data(Bytes(localKey.begin(), localKey.end()));
  const VanyxSmartSchemaModelList schema = {channelsBenchDp("1", {{"type", "bool"}}),
                                            channelsBenchDp("2", {{"type", "value"}, {"min", 0}, {"max", 100000}})};
  // Only the last of the 20 uuids is the one looked for, and the search below has no early exit,
  // so each advert costs 20 comparisons.
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> home;
  for (int i = 0; i < 20; ++i) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId("benchdev" + std::to_string(i));
    model->setUuid("benchuuid" + std::to_string(i));
    home.push_back(model);
  }
  // Adverts: frame control with identity and DP bits, identity, DP control type 1, counter, list and MIC.
  std::vector<std::string> adverts;
  std::vector<std::pair<Bytes, Bytes>> cipherAndMic;
  const Bytes fc{0x49, 0x80};
  for (int i = 0; i < kChannelsBenchItems; ++i) {
    const uint32_t counter = static_cast<uint32_t>(i + 1);
    const Bytes ctr{0, 0, static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    // The 12-byte nonce is frame control and counter, written twice: counter 300 gives 49 80 00 00
    // 01 2C, then the same six bytes again. The raw baseline rebuilds it by hand, so a change here
    // must be made there too, or its tags no longer match.
    Bytes nonce = fc;
    nonce.insert(nonce.end(), ctr.begin(), ctr.end());
    nonce.insert(nonce.end(), fc.begin(), fc.end());
    nonce.insert(nonce.end(), ctr.begin(), ctr.end());
    // Two data points: 1 with the one-byte value 1, and 2 with i in two big-endian bytes, so i =
    // 300 is written 01 2C. The largest, 999, stays within the schema's maximum of 100000.
    const Bytes list{0x01, 0x11, 0x01, 0x02, 0x22, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    const Bytes sealed = *vanyxsdk_aes128CCMEncrypt(list, key, nonce, 4);
    Bytes fd50 = fc;
    // The final 0x20 is already the DP control byte, not part of the identity; the counter must
    // follow it directly.
    const Bytes identity{0x00, 0x08, 'p', 'i', 'd', 't', 'e', 's', 't', '1', 0x20};
    fd50.insert(fd50.end(), identity.begin(), identity.end());
    fd50.insert(fd50.end(), ctr.begin(), ctr.end());
    fd50.insert(fd50.end(), sealed.begin(), sealed.end());
    adverts.push_back(vanyxsdk_hexString(fd50));
    // The sealed bytes end in the 4-byte MIC: 7 bytes of list become 11, split here into 7 and 4
    // because OpenSSL takes the tag separately.
    cipherAndMic.emplace_back(Bytes(sealed.begin(), sealed.end() - 4), Bytes(sealed.end() - 4, sealed.end()));
  }
  // The raw baseline: one context, the cipher fetched once, key and nonce set per message.
  EVP_CIPHER* ccm = EVP_CIPHER_fetch(nullptr, "AES-128-CCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto raw = [&] {
    Bytes out(16);
    for (int i = 0; i < kChannelsBenchItems; ++i) {
      const auto& [cipher, mic] = cipherAndMic[static_cast<size_t>(i)];
      const uint32_t counter = static_cast<uint32_t>(i + 1);
      const uint8_t nonce[12] = {0x49, 0x80, 0, 0, static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter),
                                 0x49, 0x80, 0, 0, static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
      int n = 0;
      // The order matters for CCM: choose the cipher, set nonce length and tag, and only then give
      // key and nonce. The single update call both decrypts and checks the tag, so no final call
      // follows.
      EVP_DecryptInit_ex(ctx, ccm, nullptr, nullptr, nullptr);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 12, nullptr);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 4, const_cast<uint8_t*>(mic.data()));
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce);
      EVP_DecryptUpdate(ctx, out.data(), &n, cipher.data(), static_cast<int>(cipher.size()));
      benchmark::DoNotOptimize(n);
    }
  };
  size_t reported = 0;
  // One round takes all the adverts from hex text to filtered data points. It starts from the
  // local key's text, whereas the baseline uses the digest computed once above.
  auto sdk = [&] {
    for (const auto& hex : adverts) {
      std::string devId;
      for (const auto& model : home) {
        if (model->uuid() == "benchuuid19") devId = model->devId();
      }
      const auto control = VanyxBLEDevInfoInterpreter::frameControlResolution(hex);
      const DPControlModel dp(hex, control.idInclude);
      const auto list = VanyxBLEBeaconCommand::dpListOf(dp, localKey);
      if (!list) continue;
      const auto dps = VanyxBLEBeaconCommand::dpsOfdecodeDpStr(*list, schema);
      // Counts an advert only if its list decodes and something is left after the schema filter.
      if (dps && !VanyxDpFilterService::filter(*dps, devId, schema, false).empty()) ++reported;
    }
  };
  // Measured before the benchmark loop, so the baseline's time is not part of the reported
  // iteration time.
  const double baselineNs = channelsNsPerRound(raw, kChannelsBaselineRounds);
  double opNs = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    opNs += channelsNsPerRound(sdk, 1);
    ++rounds;
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(ccm);
  // Mean SDK round over mean baseline round: 12 ms in 3 rounds against a 1 ms baseline gives 12 /
  // 3 / 1 = 4.
  state.counters["ratio"] = rounds && baselineNs > 0 ? opNs / static_cast<double>(rounds) / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
  benchmark::DoNotOptimize(reported);
}
// An iteration covers 1,000 adverts, so a reading in milliseconds is also the microseconds per
// advert.
BENCHMARK(BM_BleBeaconAdverts)->Unit(benchmark::kMillisecond);

void BM_BleHistoryRecords(benchmark::State& state) {
  VanyxBLEChannelAnalyze analyze;
  // Records of a text DP (2 bytes), a little-endian number (2 bytes) and a big-endian number (4 bytes).
  const Bytes body{0x01, 0x09, 1, 0, 2, 2, 2, 2, 3, 4, 4};
  // Has to come before any records are parsed, since this same analyzer then reads them by the
  // layout given here: three descriptors of three bytes, the last byte of each being the value's
  // length.
  analyze.analyzeDpData(body);
  Bytes records;
  for (int i = 0; i < kChannelsBenchItems; ++i) {
    // Eight bytes, matching the lengths 2 + 2 + 4. For i = 300 they are text 00 2C, little-endian
    // 2C 01 (300) and big-endian 00 00 01 2C (300).
    const Bytes r{0x00, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0x01, 0, 0, static_cast<uint8_t>(i >> 8),
                  static_cast<uint8_t>(i)};
    records.insert(records.end(), r.begin(), r.end());
  }
  const std::string text = vanyxsdk_hexString(records);
  size_t bytes = 0;
  auto baseline = [&] { bytes += vanyxsdk_dataFromHexString(text).size(); };
  size_t parsed = 0;
  // Repeats the baseline's hex decode before parsing, so the ratio includes that work and the
  // parsing alone is roughly the ratio minus one.
  auto op = [&] { parsed += analyze.analyzeDpDataString(vanyxsdk_dataFromHexString(text), nullptr).size(); };
  const double baselineNs = channelsNsPerRound(baseline, kChannelsBaselineRounds * 10);
  double opNs = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    opNs += channelsNsPerRound(op, 1);
    ++rounds;
  }
  state.counters["ratio"] = rounds && baselineNs > 0 ? opNs / static_cast<double>(rounds) / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
  benchmark::DoNotOptimize(parsed + bytes);
}
BENCHMARK(BM_BleHistoryRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
