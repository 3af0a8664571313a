#include "sdk/resource_locator.h"

#include <filesystem>

#include "foundation/sdk_paths.h"

namespace vanyx {
namespace {

bool isFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// One place holds the host's directory (VanyxSDKPaths), so the string tables and the start-up files are
// looked up in the same folder.
std::string vanyxsdk_hostResourceDirectory() { return VanyxSDKPaths::hostResourceDirectory().string(); }

std::string vanyxsdk_sdkResourceDirectory() { return VanyxSDKPaths::resourceDirectory().string(); }

void vanyxsdk_setHostResourceDirectory(std::string dir) { VanyxSDKPaths::setHostResourceDirectory(dir); }

std::string vanyxsdk_credentialImagePath(VanyxEnv env, const std::string& configPath) {
  if (!configPath.empty()) return isFile(configPath) ? configPath : std::string();
  const std::string file = env == VanyxEnvDaily ? "v_s_daily.bmp" : "v_s.bmp";
  if (auto host = vanyxsdk_hostResourceDirectory(); !host.empty()) {
    auto path = std::filesystem::path(host) / kVanyxCryptionBundle / file;
    if (isFile(path)) return path.string();
  }
  if (auto own = vanyxsdk_sdkResourceDirectory(); !own.empty()) {
    auto path = std::filesystem::path(own) / file;
    if (isFile(path)) return path.string();
  }
  return {};
}

}  // namespace vanyx
