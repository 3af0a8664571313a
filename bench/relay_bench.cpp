// Relay frame encode plus decode of a 1 KB message against what a careful client does for it (the body
// written as JSON, sealed and opened with raw AES-128-GCM, parsed back), in the same run; "ratio" = coder
// time / baseline time.
// And a received relay frame as the channel takes it (opened by the coder, then the sender's replay check
// with the windows kept across restarts, each frame a new highest number) with 1, 128 and 2,048 windows kept,
// against the same frames into a receiver keeping one window, in the same run: "ratio" = N windows / 1 window
// (flat is 1). The two receivers take blocks of 256 frames in turn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <openssl/rand.h>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "mqtt/relay/qel_net_coder.h"
#include "mqtt/relay/qel_net_seq_helper.h"
#include "platform/system/keychain.h"
#include "testbed/sdk_fixture.h"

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

// A keychain of one fixed secret: the kept windows are sealed as in the app, without a key file.
class RelayBenchKeychain : public VanyxKeychain {
 public:
  Bytes secret(std::string_view) override { return Bytes(kSecretLength, 0x5c); }
};

// A scratch data directory and keychain for the bench's helpers, the previous ones set back after it.
struct RelayBenchStore {
  RelayBenchStore() {
    VanyxSDKPaths::setDataDirectory(dir.path());
    VanyxKeychain::install(std::make_shared<RelayBenchKeychain>());
  }
  ~RelayBenchStore() {
    // Every write queued so far lands before the folder goes.
    VanyxSDKUserDefault::vanyxsdk_setRecord(Value(true), "relayBenchDrained");
    VanyxKeychain::install(nullptr);
    VanyxSDKPaths::setDataDirectory(before);
  }
  std::filesystem::path before = VanyxSDKPaths::dataDirectory();
  testbed::TempDir dir{"vanyx-relay-bench"};
};

// A helper keeping `windows` windows: senders of 32 sessions each (64 senders at 2,048), the first
// sender's newest session the one the timed frames name.
struct RelayBenchReceiver {
  // `name`: the receiver's own client id, so that no two receivers of the run read each other's windows.
  RelayBenchReceiver(const std::string& name, size_t windows) : helper(name, true) {
    constexpr size_t kSessions = VanyxQelNetSeqHelper::kSessionsPerSender;
    const uint64_t firstOrder = 1767000000000;
    for (size_t i = 0; i < windows; ++i) {
      const size_t sender = i / kSessions;
      session = std::to_string(firstOrder + i % kSessions) + "-5e55";
      from = "iOS_sender" + std::to_string(sender);
      helper.updateSeqFrom(from, 2, session);
    }
    from = "iOS_sender0";
    session = std::to_string(firstOrder + std::min(windows, kSessions) - 1) + "-5e55";
  }
  // Every write queued lands in the bench's own folder.
  ~RelayBenchReceiver() { helper.waitForKeptWindowsForTesting(); }
  // The frame opened, then its number checked: each a new highest, the window's highest moves every frame.
  bool receive(const Bytes& frame, const std::string& key) {
    auto message = VanyxQelNetCoder::zv_qelNetReponseDataWithData(frame, key);
    return message && helper.updateSeqFrom(from, ++seq, session);
  }
  VanyxQelNetSeqHelper helper;
  std::string from, session;
  int64_t seq = 2;
};

// The two receivers take their frames in turn, a block each, so that both see the same load of the machine.
void BM_RelayFrameThroughReplayWindows(benchmark::State& state) {
  RelayBenchStore store;
  const auto frame = VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(relayBenchMessage(), kRelayBenchKey);
  {
    RelayBenchReceiver one("iOS_receiver_one", 1);
    RelayBenchReceiver many("iOS_receiver_many", static_cast<size_t>(state.range(0)));
    using Clock = std::chrono::steady_clock;
    constexpr int kFramesPerBlock = 256;
    bool accepted = true;
    double oneNs = 0, manyNs = 0;
    auto block = [&](RelayBenchReceiver& receiver) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kFramesPerBlock; ++i) accepted &= receiver.receive(*frame, kRelayBenchKey);
      return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
      oneNs += block(one);
      manyNs += block(many);
    }
    if (!accepted) state.SkipWithError("a frame was refused");
    const double frames = static_cast<double>(state.iterations()) * kFramesPerBlock;
    state.counters["ratio"] = oneNs > 0 ? manyNs / oneNs : 0;
    state.counters["us_per_frame"] = manyNs / frames / 1000;
    state.counters["one_window_us"] = oneNs / frames / 1000;
    state.counters["windows"] = static_cast<double>(state.range(0));
  }
}
BENCHMARK(BM_RelayFrameThroughReplayWindows)->Arg(1)->Arg(128)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
