// The phone's mesh state for the SIG mesh fuzz targets: the Mesh Profile's sample network (network key,
// one application key), the phone at 0x1201 and one node at 0x0003 with its device key, stored in a
// scratch data folder of the target's own.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "foundation/hex.h"
#include "foundation/sdk_paths.h"
#include "mesh/sig/mesh_state_manager.h"

namespace vanyx::fuzz {

inline std::shared_ptr<MeshStateManager> sampleNetworkState(std::string_view scratchFolder) {
  const auto dir = std::filesystem::temp_directory_path() / scratchFolder;
  std::filesystem::create_directories(dir);
  VanyxSDKPaths::setDataDirectory(dir);
  auto state = MeshStateManager::create();
  state->setNetKey(vanyxsdk_dataFromHexString("7dd7364cd842ad18c17c2b820c84c3d6"));
  state->setAppKeys({{"VanyxAppKey", vanyxsdk_dataFromHexString("63964771734fbd76e3b40519d1d94a48")}});
  state->setSourceAddress(vanyxsdk_dataFromHexString("1201"));
  state->setProvisionedNodes({MeshNodeEntry(vanyxsdk_dataFromHexString("0003"),
                                            vanyxsdk_dataFromHexString("9d6dd0e96eb25dc19a40ed9914f8f03f"))});
  return state;
}

}  // namespace vanyx::fuzz
