// Feeds arbitrary input to the SIG mesh scene codecs. The first byte picks the codec: 0 expands a
// compressed light scene as a node reports it, 1 a compressed music colour, 2 compresses the rest read as
// a light scene string, 3 as a music colour string. What compresses must expand again. Any crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)VanyxSIGMeshSceneCompressUtil::decompressSceneData(rest);
      break;
    case 1:
      (void)VanyxSIGMeshSceneCompressUtil::decompressMusicData(rest);
      break;
    case 2:
      if (auto compressed = VanyxSIGMeshSceneCompressUtil::compressSceneHexDataString(text)) {
        if (!VanyxSIGMeshSceneCompressUtil::decompressSceneData(*compressed)) __builtin_trap();
      }
      break;
    default:
      if (auto compressed = VanyxSIGMeshSceneCompressUtil::compressMusicData(text)) {
        if (!VanyxSIGMeshSceneCompressUtil::decompressMusicData(*compressed)) __builtin_trap();
      }
      break;
  }
  return 0;
}
