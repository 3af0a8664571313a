#include "scene/cache/scene_cache_archive.h"
#include "foundation/json.h"

#include <string_view>

namespace vanyx {

namespace {

constexpr std::string_view kSceneArchiveOwnerKey = "owner";
constexpr std::string_view kSceneArchiveObjectKey = "object";

// The archive's outer dictionary when it has the expected form.
std::optional<Value> parseSceneArchive(const Bytes& archive) {
  Value root = vanyxsdk_objectFromJSONData(archive).value_or(Value());
  if (!root.is_object()) return std::nullopt;
  auto owner = root.find(kSceneArchiveOwnerKey);
  auto object = root.find(kSceneArchiveObjectKey);
  if (owner == root.end() || !owner->is_string() || object == root.end() || !object->is_object()) return std::nullopt;
  return root;
}

}  // namespace

Bytes vanyxsdk_archiveSceneCache(const Value& object, const std::string& ownerUid) {
  Value root{{kSceneArchiveOwnerKey, ownerUid}, {kSceneArchiveObjectKey, object.is_object() ? object : Value::object()}};
  const std::string text = root.dump(-1, ' ', false, Value::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

std::optional<Value> vanyxsdk_unarchiveSceneCache(const Bytes& archive, const std::string& ownerUid) {
  auto root = parseSceneArchive(archive);
  if (!root || (*root)[kSceneArchiveOwnerKey].get_ref<const std::string&>() != ownerUid) return std::nullopt;
  return std::move((*root)[kSceneArchiveObjectKey]);
}

std::optional<std::string> vanyxsdk_sceneCacheOwner(const Bytes& archive) {
  auto root = parseSceneArchive(archive);
  if (!root) return std::nullopt;
  return (*root)[kSceneArchiveOwnerKey].get<std::string>();
}

}  // namespace vanyx
