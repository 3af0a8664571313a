#include "platform/system/time_zone.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vanyx {

std::string vanyxsdk_timeZoneNameFromPath(std::string path) {
  if (!path.empty() && path.front() == ':') path.erase(0, 1);
  static constexpr std::string_view kZoneInfo = "zoneinfo/";
  auto at = path.rfind(kZoneInfo);
  if (at != std::string::npos) path.erase(0, at + kZoneInfo.size());
  return path;
}

std::string vanyxsdk_defaultTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name = vanyxsdk_timeZoneNameFromPath(tz);
    if (!name.empty()) return name;
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    std::string name = vanyxsdk_timeZoneNameFromPath(target.string());
    if (!name.empty() && name != target.string()) return name;
  }
  return "UTC";
}

}  // namespace vanyx
