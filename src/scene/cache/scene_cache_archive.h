// The archive inside a scene cache file: compact JSON text of {"owner": uid, "object": dictionary}, the
// owner being the user whose data the file holds ("" when nobody was signed in). A file is read back only
// for its owner, so one user's scenes never reach the next user of the same data directory.
#pragma once

#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// The archive of `object` (a dictionary) for `ownerUid`.
Bytes vanyxsdk_archiveSceneCache(const Value& object, const std::string& ownerUid);
// The archived dictionary, or none when the bytes are no archive of that form or belong to another owner.
std::optional<Value> vanyxsdk_unarchiveSceneCache(const Bytes& archive, const std::string& ownerUid);
// The owner recorded in an archive, or none when the bytes are no archive.
std::optional<std::string> vanyxsdk_sceneCacheOwner(const Bytes& archive);

}  // namespace vanyx
