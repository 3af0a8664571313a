#include "foundation/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "foundation/notification_center.h"

namespace vanyx {

namespace {

std::atomic<bool> forwarding{false};
std::atomic<bool> debugPrint{false};

std::mutex& printMutex() {
  static auto* mutex = new std::mutex();  // entries may be written while the process exits
  return *mutex;
}

// The file part of a path: entries carry the source file's name, not the build machine's directories.
std::string_view baseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void VanyxLogSettings::setForwardingEnabled(bool enabled) { forwarding.store(enabled); }
bool VanyxLogSettings::forwardingEnabled() { return forwarding.load(); }
void VanyxLogSettings::setDebugMode(bool enabled) { debugPrint.store(enabled); }
bool VanyxLogSettings::debugMode() { return debugPrint.load(); }
bool VanyxLogSettings::isActive() { return forwarding.load() || debugPrint.load(); }

std::string_view VanyxSDKLogLevelName(int level) {
  switch (level) {
    case VanyxLogLevelDebug: return "DEBUG";
    case VanyxLogLevelInfo: return "INFO";
    case VanyxLogLevelWarn: return "WARN";
    case VanyxLogLevelError: return "ERROR";
    default: return "OTHER";
  }
}

std::string VanyxSDKLogFormatLine(WallTime when, int level, std::string_view module, std::string_view message) {
  auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(when);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
  if (millis < 0) {  // times before 1970 round down
    seconds -= std::chrono::seconds(1);
    millis += 1000;
  }
  std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03} [{}] <{}> {}", date, millis, VanyxSDKLogLevelName(level), module, message);
}

void VanyxSDKLogMessage(int level, std::string_view module, std::string_view file, std::string_view function,
                        int line, std::string_view message) {
  if (debugPrint.load()) {
    auto text = VanyxSDKLogFormatLine(Clock::wallNow(), level, module, message);
    std::lock_guard lock(printMutex());
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  if (forwarding.load()) {
    Value info = {{"level", level},
                  {"module", std::string(module)},
                  {"file", std::string(baseName(file))},
                  {"func", std::string(function)},
                  {"line", line},
                  {"isSDK", true},
                  {"message", std::string(message)}};
    VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxSmartLogNotification, nullptr, std::move(info));
  }
}

}  // namespace vanyx
