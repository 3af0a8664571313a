#include "foundation/log_modules.h"
#include "foundation/user_default.h"

#include <mutex>
#include <system_error>

#include "foundation/never_destroyed.h"
#include "foundation/atomic_file.h"
#include "foundation/log.h"
#include "foundation/sdk_paths.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

// The settings of the current data directory, loaded on first use and reloaded when the directory changes.
struct Store {
  std::mutex mutex;
  Value values = Value::object();
  bool loaded = false;
  uint64_t generation = 0;

  void ensureLoaded() {
    uint64_t current = VanyxSDKPaths::generation();
    if (loaded && generation == current) return;
    generation = current;
    loaded = true;
    values = Value::object();
    auto path = VanyxSDKUserDefault::filePath();
    auto bytes = vanyxsdk_readFile(path);
    if (!bytes || bytes->empty()) return;
    Value parsed = vanyxsdk_objectFromJSONData(*bytes).value_or(Value());
    if (parsed.is_object()) {
      values = std::move(parsed);
      return;
    }
    VANYX_LOGW(kVanyxSmartKitLogModule, "settings file {} is corrupt; starting with empty settings", path.string());
    auto aside = path;
    aside += ".corrupt";
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
  }

  void save() {
    auto path = VanyxSDKUserDefault::filePath();
    if (!vanyxsdk_writeFileAtomically(path, values.dump(-1, ' ', false, Value::error_handler_t::replace))) {
      VANYX_LOGE(kVanyxSmartKitLogModule, "writing settings file {} failed", path.string());
    }
  }
};

Store& store() {
  static NeverDestroyed<Store> s;
  return *s;
}

}  // namespace

std::filesystem::path VanyxSDKUserDefault::filePath() { return VanyxSDKPaths::dataDirectory() / "settings.json"; }

void VanyxSDKUserDefault::vanyxsdk_setUserDefault(const Value& value, std::string_view key) {
  if (key.empty()) return;
  if (value.is_null() || value.is_discarded()) {
    vanyxsdk_removeUserDefault(key);
    return;
  }
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.ensureLoaded();
  s.values[std::string(key)] = value;
  s.save();
}

Value VanyxSDKUserDefault::vanyxsdk_getUserDefault(std::string_view key) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.ensureLoaded();
  auto it = s.values.find(key);
  return it == s.values.end() ? Value() : *it;
}

void VanyxSDKUserDefault::vanyxsdk_removeUserDefault(std::string_view key) {
  if (key.empty()) return;
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.ensureLoaded();
  if (s.values.erase(std::string(key)) > 0) s.save();
}

}  // namespace vanyx
