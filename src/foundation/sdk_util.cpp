#include "foundation/sdk_util.h"

#include <algorithm>
#include <vector>

#include "foundation/sdk_config.h"
#include "foundation/value_convert.h"

namespace vanyx::VanyxSDKUtil {

namespace {

bool listed(const std::vector<std::string>& keys, std::string_view appKey) {
  return !appKey.empty() && std::find(keys.begin(), keys.end(), appKey) != keys.end();
}

}  // namespace

bool isVanyxApp(std::string_view appKey) { return listed(VanyxSDKConfig::sharedInstance().ownAppKeys(), appKey); }

bool isHalvine(std::string_view appKey) { return listed(VanyxSDKConfig::sharedInstance().consumerAppKeys(), appKey); }

bool isDomesticApp(std::string_view appKey) {
  return listed(VanyxSDKConfig::sharedInstance().domesticAppKeys(), appKey);
}

Bytes& vanyxsdk_xorEncodeData(Bytes& data, const Bytes& keyData) {
  // Callers pass a key at least as long as the data; a shorter key is repeated rather than read past its end.
  if (keyData.empty()) return data;
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= keyData[i % keyData.size()];
  return data;
}

namespace {

std::vector<int64_t> versionComponents(std::string_view version) {
  std::vector<int64_t> out;
  size_t start = 0;
  while (start <= version.size()) {
    size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) dot = version.size();
    out.push_back(vanyxsdk_toInt(Value(std::string(version.substr(start, dot - start)))));
    start = dot + 1;
  }
  return out;
}

}  // namespace

bool vanyxsdk_compareVesionWithDeviceVersion(std::string_view deviceVersion, std::string_view appVersion) {
  auto device = versionComponents(deviceVersion);
  auto app = versionComponents(appVersion);
  size_t count = std::min(device.size(), app.size());
  for (size_t i = 0; i < count; ++i) {
    if (device[i] != app[i]) return device[i] > app[i];
  }
  return false;
}

}  // namespace vanyx::VanyxSDKUtil
