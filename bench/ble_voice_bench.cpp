// The voice channel's audio path against a baseline timed in the same run ("ratio" = path / baseline):
// decoding 10,000 audio frames of 200 audio bytes and building each one's acknowledgement, against copying
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/time_against.h"
#include "ble/frame/voice/voice_frame_decoder.h"
#include "ble/frame/voice/voice_frame_encoder.h"

namespace vanyx {
namespace {

constexpr size_t kVoiceBenchFrames = 10000;
constexpr size_t kVoiceBenchAudio = 200;

std::vector<Bytes> voiceBenchFrames() {
  std::vector<Bytes> frames;
  frames.reserve(kVoiceBenchFrames);
  for (size_t i = 0; i < kVoiceBenchFrames; ++i) {
    Bytes f{0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), static_cast<uint8_t>(i % 2), 0x01,
            static_cast<uint8_t>(kVoiceBenchAudio >> 8), static_cast<uint8_t>(kVoiceBenchAudio)};
    f.resize(7 + kVoiceBenchAudio, static_cast<uint8_t>(i));
    frames.push_back(std::move(f));
  }
  return frames;
}

void BM_BleVoiceAudioFramesDecodedAndAcknowledged(benchmark::State& state) {
  const auto frames = voiceBenchFrames();
  std::vector<Bytes> copies(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) copies[i].resize(frames[i].size());
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        for (size_t i = 0; i < frames.size(); ++i) std::memcpy(copies[i].data(), frames[i].data(), frames[i].size());
        benchmark::DoNotOptimize(copies.data());
      },
      [&] {
        size_t acked = 0;
        size_t audioBytes = 0;
        for (const auto& f : frames) {
          const auto audio = vanyxBLEDecodeVoiceAudio(f);
          if (audio.wantsAck) {
            const Bytes ack = vanyxBLEVoiceAudioAck(f);
            acked += ack.size();
          }
          if (audio.audio) audioBytes += audio.audio->size();
        }
        benchmark::DoNotOptimize(acked);
        benchmark::DoNotOptimize(audioBytes);
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
}
BENCHMARK(BM_BleVoiceAudioFramesDecodedAndAcknowledged)->Iterations(50);

}  // namespace
}  // namespace vanyx
