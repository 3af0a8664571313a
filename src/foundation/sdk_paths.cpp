#include "foundation/sdk_paths.h"
#include "foundation/never_destroyed.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vanyx {

namespace {

struct Paths {
  std::mutex mutex;
  std::filesystem::path data;
  std::filesystem::path resources;
  std::filesystem::path hostResources;
  std::filesystem::path keys;
  std::atomic<uint64_t> generation{0};
};

Paths& paths() {
  static NeverDestroyed<Paths> p;
  return *p;
}

std::filesystem::path defaultDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "vanyxsdk";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / "vanyxsdk";
  return std::filesystem::path("vanyxsdk-data");
}

std::filesystem::path defaultKeyDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "vanyxsdk" / "keys";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / "vanyxsdk" / "keys";
  return std::filesystem::path("vanyxsdk-keys");
}

// The folder of the file that holds this code: the shared library, or the program that carries a static copy.
std::filesystem::path sdkCodeDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&sdkCodeDirectory), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  auto file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

// The resources sit at a fixed place relative to the library (<prefix>/lib -> <prefix>/share/...), so a
// prefix installed anywhere, or moved, finds its own; never the source tree the library was built from.
std::filesystem::path defaultResourceDirectory() {
  const char* env = std::getenv("VANYX_RESOURCE_DIR");
  if (env && *env) return env;
#ifdef VANYX_RESOURCE_DIR_FROM_LIBDIR
  if (auto code = sdkCodeDirectory(); !code.empty()) {
    auto beside = (code / VANYX_RESOURCE_DIR_FROM_LIBDIR).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
#endif
#ifdef VANYX_INSTALLED_RESOURCE_DIR
  return VANYX_INSTALLED_RESOURCE_DIR;
#else
  return "resources";
#endif
}

}  // namespace

std::filesystem::path VanyxSDKPaths::dataDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.data.empty() ? defaultDataDirectory() : p.data;
}

void VanyxSDKPaths::setDataDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  p.data = path;
  p.generation.fetch_add(1);
}

std::filesystem::path VanyxSDKPaths::resourceDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.resources.empty() ? defaultResourceDirectory() : p.resources;
}

void VanyxSDKPaths::setResourceDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  p.resources = path;
  p.generation.fetch_add(1);
}

std::filesystem::path VanyxSDKPaths::hostResourceDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.hostResources;
}

void VanyxSDKPaths::setHostResourceDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  p.hostResources = path;
  p.generation.fetch_add(1);
}

std::filesystem::path VanyxSDKPaths::keyDirectory() {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  return p.keys.empty() ? defaultKeyDirectory() : p.keys;
}

void VanyxSDKPaths::setKeyDirectory(const std::filesystem::path& path) {
  auto& p = paths();
  std::lock_guard lock(p.mutex);
  p.keys = path;
  p.generation.fetch_add(1);
}

uint64_t VanyxSDKPaths::generation() { return paths().generation.load(); }

}  // namespace vanyx
