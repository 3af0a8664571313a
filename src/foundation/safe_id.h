// The one check for ids that become MQTT topic levels or file names (device, group, home, mesh and user
// ids): such an id must not change the shape of the topic or path it is put into.
#pragma once

#include <string_view>

namespace vanyx {

// True when `id` is not empty and holds no "/", "+", "#", NUL and no "..": it then stays one topic level
// and one path component, and can neither subscribe a wildcard nor climb out of a folder.
bool vanyxsdk_isSafeId(std::string_view id);

}  // namespace vanyx
