/*
 * Keeps one process-wide list of mode names behind a mutex. The setter replaces the whole list,
 * and the readers take the same lock, so each sees one complete list.
 */
#include "platform/system/host_app.h"

#include <algorithm>
#include <mutex>

namespace vanyx {

namespace {

struct HostInfo {
  std::mutex mutex;
  std::vector<std::string> backgroundModes;
};

// Allocated once and never deleted, so a call made during static destruction still finds a live
// mutex and list.
HostInfo& hostInfo() {
  static auto* info = new HostInfo();
  return *info;
}

}  // namespace

bool vanyxsdk_isHostApp() { return true; }

void vanyxsdk_setHostBackgroundModes(std::vector<std::string> modes) {
  auto& info = hostInfo();
  std::lock_guard lock(info.mutex);
  info.backgroundModes = std::move(modes);
}

std::vector<std::string> vanyxsdk_hostBackgroundModes() {
  auto& info = hostInfo();
  std::lock_guard lock(info.mutex);
  return info.backgroundModes;
}

bool vanyxsdk_hostDeclaresBackgroundMode(std::string_view mode) {
  auto& info = hostInfo();
  std::lock_guard lock(info.mutex);
  return std::find(info.backgroundModes.begin(), info.backgroundModes.end(), mode) != info.backgroundModes.end();
}

}  // namespace vanyx
