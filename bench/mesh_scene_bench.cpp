// The scene codecs that run for every scene DP sent to or reported by a SIG mesh node, against a plain
// copy of the same bytes in the same run ("ratio" = codec / copy): compressing and expanding a light scene
// of eight units, and a music colour.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/time_against.h"
#include "foundation/hex.h"
#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"

namespace vanyx {
namespace {

std::string benchScene(int units) {
  std::string scene = "0e";
  for (int k = 0; k < units; ++k)
    scene += (k % 2 == 0) ? "0d0d00000003e803e800000000" : "0a0b0100000000000001f40064";
  return scene;
}

// The copy a codec-free sender would do: the same bytes into a fresh buffer.
template <typename Input>
void benchCopy(const Input& in) {
  Input out(in.size(), {});
  std::memcpy(out.data(), in.data(), in.size());
  benchmark::DoNotOptimize(out.data());
}

void BM_SceneCompress(benchmark::State& state) {
  const std::string scene = benchScene(static_cast<int>(state.range(0)));
  const auto perCall = bench::timeAgainst(
      state, [&] { benchCopy(scene); },
      [&] { benchmark::DoNotOptimize(VanyxSIGMeshSceneCompressUtil::compressSceneHexDataString(scene)); });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_SceneCompress)->Arg(1)->Arg(8);

void BM_SceneExpand(benchmark::State& state) {
  const Bytes compressed =
      *VanyxSIGMeshSceneCompressUtil::compressSceneHexDataString(benchScene(static_cast<int>(state.range(0))));
  const auto perCall = bench::timeAgainst(
      state, [&] { benchCopy(compressed); },
      [&] { benchmark::DoNotOptimize(VanyxSIGMeshSceneCompressUtil::decompressSceneData(compressed)); });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_SceneExpand)->Arg(1)->Arg(8);

void BM_MusicCompress(benchmark::State& state) {
  const std::string music = "1016803e803e800000000";
  const auto perCall = bench::timeAgainst(
      state, [&] { benchCopy(music); },
      [&] { benchmark::DoNotOptimize(VanyxSIGMeshSceneCompressUtil::compressMusicData(music)); });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_MusicCompress);

void BM_MusicExpand(benchmark::State& state) {
  const Bytes compressed = vanyxsdk_dataFromHexString("cf68e8e8");
  const auto perCall = bench::timeAgainst(
      state, [&] { benchCopy(compressed); },
      [&] { benchmark::DoNotOptimize(VanyxSIGMeshSceneCompressUtil::decompressMusicData(compressed)); });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_MusicExpand);

}  // namespace
}  // namespace vanyx
