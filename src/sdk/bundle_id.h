// The bundle identifier the SDK presents to the cloud: the host's, adjusted for where the SDK runs, or the
// one an encrypted "vanyxsdk.bundlecfg" resource names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

enum class VanyxHostKind { HostApp, AppExtension, WatchExtension };

inline constexpr std::string_view kVanyxBundleConfigFile = "vanyxsdk.bundlecfg";

// The host app drops a trailing ".Hoc" (its ad-hoc build); an app extension drops its last dot-separated
// component and a watch extension its last two, giving the containing app's identifier. An identifier with
// too few components to drop is kept as it is.
std::string vanyxsdk_settleBundleId(std::string_view mainBundleId, VanyxHostKind kind);

// The identifier in a bundle-config file: AES-128 ECB with PKCS#7 padding under the app key, holding the
// identifier as text (surrounding blanks ignored). Nothing when it does not decrypt or holds no identifier.
std::optional<std::string> vanyxsdk_bundleIdFromConfig(const Bytes& file, std::string_view appKey);

// The identifier as the SDK uses it: the bundle-config file in `hostResourceDir` when there is a valid one,
// else the settled main identifier.
std::string vanyxsdk_resolveBundleId(std::string_view mainBundleId, VanyxHostKind kind,
                                     const std::string& hostResourceDir, std::string_view appKey);

}  // namespace vanyx
