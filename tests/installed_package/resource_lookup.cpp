// Prints the SDK's resource directory as the installed library finds it on its own, and fails when the
// shipped string table does not answer from there.
#include <cstdio>
#include <string>

#include <vanyxsdk/foundation/localization.h>
#include <vanyxsdk/foundation/sdk_paths.h>

int main() {
  const std::string dir = vanyx::VanyxSDKPaths::resourceDirectory().string();
  const std::string text = vanyx::vanyxsdk_localizedStringForKey("timeout");
  std::printf("resource directory: %s\ntext of \"timeout\": %s\n", dir.c_str(), text.c_str());
  return text.empty() || text == "timeout" ? 1 : 0;
}
