// What the SDK knows of the app that hosts it. On Linux there are no app extensions: the SDK always runs in
// the host app itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vanyx {

// True when the code runs in the host app rather than in an extension: always, on Linux.
bool vanyxsdk_isHostApp();

// The background modes the host app declares ("UIBackgroundModes"), e.g. "bluetooth-central"; none unless
// the host sets them.
void vanyxsdk_setHostBackgroundModes(std::vector<std::string> modes);
std::vector<std::string> vanyxsdk_hostBackgroundModes();
bool vanyxsdk_hostDeclaresBackgroundMode(std::string_view mode);

}  // namespace vanyx
