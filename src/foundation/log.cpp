#include "foundation/log.h"

#include <cstdio>

namespace vanyx {

void VanyxSDKLogMessage(int level, std::string_view module, std::string_view file, std::string_view function,
                        int line, std::string_view message) {
  // Minimal sink until forwarding and the debug print are in place.
  (void)file;
  (void)function;
  (void)line;
  if (level >= VanyxLogLevelWarn) {
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(module.size()), module.data(),
                 static_cast<int>(message.size()), message.data());
  }
}

}  // namespace vanyx
