// VanyxSDKLog: the one logging function of the SDK, and macros that fill in file, function and line.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace vanyx {

enum VanyxLogLevel : int { VanyxLogLevelDebug = 0, VanyxLogLevelInfo = 1, VanyxLogLevelWarn = 2, VanyxLogLevelError = 3 };

// Writes one entry whose message is already formatted.
void VanyxSDKLogMessage(int level, std::string_view module, std::string_view file, std::string_view function,
                        int line, std::string_view message);

// Formats with fmt and writes one entry.
template <typename... Args>
void VanyxSDKLog(int level, std::string_view module, std::string_view file, std::string_view function, int line,
                 fmt::format_string<Args...> format, Args&&... args) {
  VanyxSDKLogMessage(level, module, file, function, line, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vanyx

#define VANYX_LOG(level, module, ...) ::vanyx::VanyxSDKLog((level), (module), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define VANYX_LOGD(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelDebug, module, __VA_ARGS__)
#define VANYX_LOGI(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelInfo, module, __VA_ARGS__)
#define VANYX_LOGW(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelWarn, module, __VA_ARGS__)
#define VANYX_LOGE(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelError, module, __VA_ARGS__)
