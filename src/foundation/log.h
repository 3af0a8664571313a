// VanyxSDKLog: the one logging function of the SDK, macros that fill in file, function and line, and the
// switches that decide where entries go.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace vanyx {

enum VanyxLogLevel : int { VanyxLogLevelDebug = 0, VanyxLogLevelInfo = 1, VanyxLogLevelWarn = 2, VanyxLogLevelError = 3 };

// Posted (asynchronously on the main queue) for every entry while forwarding is on.
inline constexpr std::string_view kVanyxSmartLogNotification = "VanyxSmartLogNotification";

// Where log entries go. Both switches start off; the SDK entry sets forwarding from the "logEnable" setting
// and debug mode from its debug-mode property. Safe to change from any thread.
class VanyxLogSettings {
 public:
  // Forwarding: each entry is posted as "VanyxSmartLogNotification".
  static void setForwardingEnabled(bool enabled);
  static bool forwardingEnabled();
  // Debug mode: each entry is also printed to standard error.
  static void setDebugMode(bool enabled);
  static bool debugMode();
  // True when an entry would go anywhere; lets callers skip formatting.
  static bool isActive();
};

// "DEBUG", "INFO", "WARN", "ERROR" for levels 0-3, "OTHER" for any other level.
std::string_view VanyxSDKLogLevelName(int level);

// The debug-mode line: "<local date and time> [<level>] <<module>> <message>".
std::string VanyxSDKLogFormatLine(WallTime when, int level, std::string_view module, std::string_view message);

// Writes one entry whose message is already formatted. Secrets must be redacted by the caller
// (foundation/redact.h).
void VanyxSDKLogMessage(int level, std::string_view module, std::string_view file, std::string_view function,
                        int line, std::string_view message);

// Formats with fmt and writes one entry; formats nothing while logging goes nowhere.
template <typename... Args>
void VanyxSDKLog(int level, std::string_view module, std::string_view file, std::string_view function, int line,
                 fmt::format_string<Args...> format, Args&&... args) {
  if (!VanyxLogSettings::isActive()) return;
  VanyxSDKLogMessage(level, module, file, function, line, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vanyx

// The arguments are evaluated only while logging goes somewhere: a JSON dump or hex text handed to a log
// line costs nothing when the entry would be dropped.
#define VANYX_LOG(level, module, ...)                                                          \
  do {                                                                                         \
    if (::vanyx::VanyxLogSettings::isActive())                                                 \
      ::vanyx::VanyxSDKLog((level), (module), __FILE__, __func__, __LINE__, __VA_ARGS__);     \
  } while (false)
#define VANYX_LOGD(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelDebug, module, __VA_ARGS__)
#define VANYX_LOGI(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelInfo, module, __VA_ARGS__)
#define VANYX_LOGW(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelWarn, module, __VA_ARGS__)
#define VANYX_LOGE(module, ...) VANYX_LOG(::vanyx::VanyxLogLevelError, module, __VA_ARGS__)
