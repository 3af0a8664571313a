// VanyxOrderedIds: a home's list of device or group ids in the order they were filed, with a set beside it so
// that filing an id that is already listed (each store of a device does) costs one hash look-up instead of a
// scan of the home's list.
#pragma once

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace vanyx {

class VanyxOrderedIds {
 public:
  VanyxOrderedIds() = default;
  VanyxOrderedIds(std::vector<std::string> ids) : ids_(std::move(ids)), members_(ids_.begin(), ids_.end()) {}  // NOLINT

  const std::vector<std::string>& ids() const { return ids_; }
  operator const std::vector<std::string>&() const { return ids_; }  // NOLINT

  auto begin() const { return ids_.begin(); }
  auto end() const { return ids_.end(); }
  size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  bool contains(const std::string& id) const { return members_.count(id) > 0; }

  // Appends `id` unless it is listed already.
  void appendIfAbsent(const std::string& id) {
    if (members_.insert(id).second) ids_.push_back(id);
  }
  // Removes every listing of `id`; whether there was one.
  bool remove(const std::string& id) {
    if (members_.erase(id) == 0) return false;
    std::erase(ids_, id);
    return true;
  }

 private:
  std::vector<std::string> ids_;
  std::unordered_set<std::string> members_;
};

using VanyxOrderedIdRelation = std::map<std::string, VanyxOrderedIds>;

// The relation as plain id lists (the snapshot's form) and back.
inline std::map<std::string, std::vector<std::string>> vanyxsdk_plainRelation(const VanyxOrderedIdRelation& relation) {
  std::map<std::string, std::vector<std::string>> plain;
  for (const auto& [key, ids] : relation) plain.emplace(key, ids.ids());
  return plain;
}
inline VanyxOrderedIdRelation vanyxsdk_orderedRelation(const std::map<std::string, std::vector<std::string>>& plain) {
  VanyxOrderedIdRelation relation;
  for (const auto& [key, ids] : plain) relation.emplace(key, VanyxOrderedIds(ids));
  return relation;
}

}  // namespace vanyx
