// How the sharing APIs name things on the wire: a relation (member) id always goes as decimal text under
// "relationId", while home ids ("groupId") and share ids ("id") go as numbers; a device is named to the
// resource APIs by "resId" alone, a group adds "resType" "device_group", and the invitation names a device
// by the number 1 instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

inline constexpr const char* kShareRelationIdKey = "relationId";
inline constexpr int64_t kShareInviteDeviceResType = 1;
inline constexpr std::string_view kShareGroupResType = "device_group";

inline constexpr std::string_view kShareResourceOwnerApi = "vanyx.m.sharing.sharer.resowner.find";
inline constexpr std::string_view kShareResourceRemoveApi = "vanyx.m.sharing.sharer.remove.res";

// `more` with the relation id under "relationId", as decimal text.
inline Value vanyxShareRelationPost(int64_t relationId, Value more = Value::object()) {
  more[kShareRelationIdKey] = std::to_string(relationId);
  return more;
}

// The post data naming a device (no kind) or a group (kind "device_group") to the resource APIs.
inline Value vanyxShareDeviceResource(const std::string& devId) { return Value{{"resId", devId}}; }
inline Value vanyxShareGroupResource(const std::string& groupId) {
  return Value{{"resId", groupId}, {"resType", kShareGroupResType}};
}

}  // namespace vanyx
