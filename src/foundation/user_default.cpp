#include "foundation/log_modules.h"
#include "foundation/user_default.h"

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/file_changes.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/never_destroyed.h"
#include "foundation/atomic_file.h"
#include "foundation/log.h"
#include "foundation/sdk_paths.h"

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
    // Every save runs under this lock, so no temporary of a save still running is taken.
    if (const size_t removed = vanyxsdk_removeInterruptedWritesOf(path)) {
      VANYX_LOGW(kVanyxSmartKitLogModule, "removed {} interrupted write(s) of the settings file", removed);
    }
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
    vanyxsdk_moveFile(path, aside);  // refused, and left as it is, when it is another process's file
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

// A record's file: the key's bytes in hex, so that no key (they carry device identifiers) names another
// path. The file holds {"value": ...}.
std::filesystem::path recordFile(std::string_view key) {
  return VanyxSDKUserDefault::recordsPath() / vanyxsdk_hexString(key);
}

bool writeRecord(const std::filesystem::path& path, const Value& value) {
  if (value.is_null()) return vanyxsdk_removeFile(path);
  return vanyxsdk_writeFileAtomically(path, Value{{"value", value}}.dump(-1, ' ', false, Value::error_handler_t::replace));
}

// The records read so far (a null value: known to be absent) of the current data directory, and their
// writer, one queue so that writes land in order.
struct Records {
  // A record's write asked for and not yet started. A newer write of the same record takes its value in
  // its place, so a record written faster than the disk takes lands once per turn of the writer, with its
  // newest value, and the queue holds one value per record however many were asked for.
  struct Waiting {
    std::string key;
    Value value;
    std::vector<std::function<void(bool)>> dones;
  };

  std::mutex mutex;
  std::unordered_map<std::string, Value> known;
  std::unordered_map<std::string, Waiting> waiting;  // by the record's file
  // The value the writer is putting in a record's file now, by the file: until it is there, the file still
  // holds the one before.
  std::unordered_map<std::string, Value> landing;
  bool opened = false;
  uint64_t generation = 0;
  std::shared_ptr<DispatchQueue> writer = DispatchQueue::create("com.vanyx.settings.records");

  void ensureCurrent() {
    const uint64_t current = VanyxSDKPaths::generation();
    if (opened && generation == current) return;
    opened = true;
    generation = current;
    known.clear();
    // What writes cut short by the end of an earlier process left. On the writer, behind every write
    // already queued (one into this same folder among them) and ahead of every later one, so that no
    // running write of this process loses its temporary; and only once this process holds the data
    // directory, so that no running write of another process does.
    writer->async([folder = VanyxSDKUserDefault::recordsPath()] {
      if (const size_t removed = vanyxsdk_removeInterruptedWrites(folder)) {
        VANYX_LOGW(kVanyxSmartKitLogModule, "removed {} interrupted write(s) in {}", removed, folder.string());
      }
    });
  }

  Value read(const std::string& key) {
    ensureCurrent();
    if (auto it = known.find(key); it != known.end()) return it->second;
    // A write not landed yet is what the record holds: read back at once, in whichever data directory's
    // records it was asked for (their known values went when the directory changed, the write did not).
    const std::filesystem::path file = recordFile(key);
    if (auto it = waiting.find(file.string()); it != waiting.end()) return known[key] = it->second.value;
    if (auto it = landing.find(file.string()); it != landing.end()) return known[key] = it->second;
    Value value;
    if (auto bytes = vanyxsdk_readFile(file)) {
      auto parsed = vanyxsdk_objectFromJSONString(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      if (parsed && parsed->contains("value")) value = (*parsed)["value"];
    } else {
      value = VanyxSDKUserDefault::vanyxsdk_getUserDefault(key);
    }
    known[key] = value;
    return value;
  }

  // Under `mutex`: sets the value read back and queues its write, or hands it to the write of the record
  // still waiting.
  void write(const std::string& key, Value value, std::function<void(bool)> done) {
    ensureCurrent();
    known[key] = value;
    std::string path = recordFile(key).string();
    auto [it, first] = waiting.try_emplace(path);
    it->second.key = key;
    it->second.value = std::move(value);
    if (done) it->second.dones.push_back(std::move(done));
    if (!first) return;
    writer->async([this, path = std::move(path)] { land(path); });
  }

  // On the writer: the record's newest value. Once its own file is durable, a value of the key still in the
  // settings file leaves it (one rewrite of that file per record, the first time): in that order a crash
  // never loses the record.
  void land(const std::string& path) {
    Waiting record;
    {
      std::lock_guard lock(mutex);
      const auto it = waiting.find(path);
      if (it == waiting.end()) return;
      record = std::move(it->second);
      waiting.erase(it);
      landing[path] = record.value;
    }
    const bool durable = writeRecord(path, record.value);
    if (durable) {
      auto& s = store();
      std::lock_guard lock(s.mutex);
      s.ensureLoaded();
      if (s.values.erase(record.key) > 0) s.save();
    } else {
      VANYX_LOGE(kVanyxSmartKitLogModule, "writing settings record {} failed", path);
    }
    {
      std::lock_guard lock(mutex);
      landing.erase(path);
    }
    for (auto& done : record.dones) done(durable);
  }
};

Records& records() {
  static NeverDestroyed<Records> r;
  return *r;
}

}  // namespace

std::filesystem::path VanyxSDKUserDefault::filePath() { return VanyxSDKPaths::dataDirectory() / "settings.json"; }

std::filesystem::path VanyxSDKUserDefault::recordsPath() { return VanyxSDKPaths::dataDirectory() / "settings.records"; }

void VanyxSDKUserDefault::vanyxsdk_setRecordInBackground(const Value& value, std::string_view key,
                                                         std::function<void(bool durable)> done) {
  if (key.empty()) return;
  auto& r = records();
  std::lock_guard lock(r.mutex);
  r.write(std::string(key), value.is_discarded() ? Value() : value, std::move(done));
}

void VanyxSDKUserDefault::vanyxsdk_setRecord(const Value& value, std::string_view key) {
  if (key.empty()) return;
  auto& r = records();
  {
    std::lock_guard lock(r.mutex);
    r.write(std::string(key), value.is_discarded() ? Value() : value, nullptr);
  }
  r.writer->sync([] {});  // behind every write asked for before it
}

Value VanyxSDKUserDefault::vanyxsdk_getRecord(std::string_view key) {
  if (key.empty()) return Value();
  auto& r = records();
  std::lock_guard lock(r.mutex);
  return r.read(std::string(key));
}

void VanyxSDKUserDefault::vanyxsdk_removeRecord(std::string_view key) { vanyxsdk_setRecord(Value(), key); }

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

std::vector<std::string> VanyxSDKUserDefault::vanyxsdk_userDefaultKeys() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.ensureLoaded();
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.values.items()) keys.push_back(key);
  return keys;
}

void VanyxSDKUserDefault::vanyxsdk_removeUserDefault(std::string_view key) {
  if (key.empty()) return;
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.ensureLoaded();
  if (s.values.erase(std::string(key)) > 0) s.save();
}

}  // namespace vanyx
