#include "sdk/bundle_id.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/crypto/aes.h"
#include "foundation/log.h"

namespace vanyx {
namespace {

std::string_view dropComponents(std::string_view id, int count) {
  std::string_view rest = id;
  for (int i = 0; i < count; ++i) {
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return id;
    rest = rest.substr(0, dot);
  }
  return rest;
}

bool isBundleIdBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string vanyxsdk_settleBundleId(std::string_view mainBundleId, VanyxHostKind kind) {
  switch (kind) {
    case VanyxHostKind::AppExtension:
      return std::string(dropComponents(mainBundleId, 1));
    case VanyxHostKind::WatchExtension:
      return std::string(dropComponents(mainBundleId, 2));
    case VanyxHostKind::HostApp:
      break;
  }
  constexpr std::string_view kAdHoc = ".Hoc";
  if (mainBundleId.size() > kAdHoc.size() && mainBundleId.ends_with(kAdHoc)) {
    mainBundleId.remove_suffix(kAdHoc.size());
  }
  return std::string(mainBundleId);
}

std::optional<std::string> vanyxsdk_bundleIdFromConfig(const Bytes& file, std::string_view appKey) {
  auto plain = vanyxsdk_aes128DecryptWithKeyData(file, Bytes(appKey.begin(), appKey.end()));
  if (!plain) return std::nullopt;
  std::string id(plain->begin(), plain->end());
  while (!id.empty() && isBundleIdBlank(id.back())) id.pop_back();
  size_t start = 0;
  while (start < id.size() && isBundleIdBlank(id[start])) ++start;
  id.erase(0, start);
  if (id.empty()) return std::nullopt;
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;  // wrong key: padding happened to check out
  }
  return id;
}

std::string vanyxsdk_resolveBundleId(std::string_view mainBundleId, VanyxHostKind kind,
                                     const std::string& hostResourceDir, std::string_view appKey) {
  if (!hostResourceDir.empty()) {
    auto path = std::filesystem::path(hostResourceDir) / kVanyxBundleConfigFile;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      std::ifstream in(path, std::ios::binary);
      Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto id = vanyxsdk_bundleIdFromConfig(file, appKey)) return *id;
      VANYX_LOGW("VanyxSmartSDK", "ignoring {}: it does not decrypt with the app key", kVanyxBundleConfigFile);
    }
  }
  return vanyxsdk_settleBundleId(mainBundleId, kind);
}

}  // namespace vanyx
