#include "foundation/localization.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/never_destroyed.h"
#include "foundation/atomic_file.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "foundation/json.h"

namespace vanyx {

namespace fs = std::filesystem;

namespace {

// Loaded tables by file path; a missing or unreadable file is cached as an empty table. Dropped when a
// directory setting changes.
struct TableCache {
  std::mutex mutex;
  uint64_t generation = 0;
  std::map<fs::path, std::shared_ptr<const Value>> tables;
  std::string preferred;

  std::shared_ptr<const Value> table(const fs::path& path) {
    std::lock_guard lock(mutex);
    uint64_t current = VanyxSDKPaths::generation();
    if (current != generation) {
      tables.clear();
      generation = current;
    }
    auto it = tables.find(path);
    if (it != tables.end()) return it->second;
    auto loaded = std::make_shared<Value>(Value::object());
    if (auto bytes = vanyxsdk_readFile(path)) {
      Value parsed = vanyxsdk_objectFromJSONData(*bytes).value_or(Value());
      if (parsed.is_object()) *loaded = std::move(parsed);
    }
    tables.emplace(path, loaded);
    return loaded;
  }
};

TableCache& cache() {
  static NeverDestroyed<TableCache> c;
  return *c;
}

// A language name that can only name a folder of the table directory.
bool usableLanguage(const std::string& lang) {
  if (lang.empty() || lang == "." || lang == "..") return false;
  return lang.find('/') == std::string::npos && lang.find('\0') == std::string::npos;
}

std::optional<std::string> lookup(const fs::path& root, const std::string& lang, const std::string& table,
                                  std::string_view key) {
  if (root.empty() || !usableLanguage(lang)) return std::nullopt;
  auto entries = cache().table(root / (lang + ".lproj") / (table + ".json"));
  auto it = entries->find(key);
  if (it == entries->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string languageFromLocale(std::string locale) {
  auto cut = locale.find_first_of(":._@");
  if (cut != std::string::npos) locale.resize(cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  return locale;
}

}  // namespace

std::string vanyxsdk_preferredLanguage() {
  {
    std::lock_guard lock(cache().mutex);
    if (!cache().preferred.empty()) return cache().preferred;
  }
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string lang = languageFromLocale(v);
      if (!lang.empty()) return lang;
    }
  }
  return "en";
}

void vanyxsdk_setPreferredLanguage(std::string language) {
  std::lock_guard lock(cache().mutex);
  cache().preferred = std::move(language);
}

namespace {

// The key's text from the host's and then the SDK's tables; none when no table has it.
std::optional<std::string> localizedText(std::string_view key, std::string_view table) {
  std::string tableName(table.empty() ? kVanyxDefaultStringTable : table);
  std::string selected = vanyxsdk_toString(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kDefaultLangSelect));
  std::string preferred = vanyxsdk_preferredLanguage();

  auto found = [&](const std::optional<std::string>& text) { return text && *text != key; };

  fs::path host = VanyxSDKPaths::hostResourceDirectory();
  std::optional<std::string> text;
  if (!selected.empty()) text = lookup(host, selected, tableName, key);
  if (!text) text = lookup(host, preferred, tableName, key);
  if (found(text)) return *text;

  fs::path sdk = VanyxSDKPaths::resourceDirectory() / "strings";
  std::vector<std::string> languages;
  for (const auto& lang : {selected, preferred, std::string("en")}) {
    if (!lang.empty() && std::find(languages.begin(), languages.end(), lang) == languages.end()) {
      languages.push_back(lang);
    }
  }
  for (const auto& lang : languages) {
    auto sdkText = lookup(sdk, lang, tableName, key);
    if (found(sdkText)) return *sdkText;
  }
  return std::nullopt;
}

}  // namespace

std::string vanyxsdk_localizedStringForKey(std::string_view key, std::string_view value, std::string_view table) {
  if (auto text = localizedText(key, table)) return *text;
  return value.empty() ? std::string(key) : std::string(value);
}

std::string vanyxsdk_localizedStringOrEmptyForKey(std::string_view key, std::string_view table) {
  return localizedText(key, table).value_or(std::string());
}

}  // namespace vanyx
