#include "pairing/smartlink/smart_link_log.h"

#include <mutex>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

constexpr std::string_view kSmartLinkLogModule = "VanyxSmartActivator";
constexpr auto kSmartLinkLogThrottle = std::chrono::seconds(5);

struct SmartLinkLogThrottle {
  std::mutex mutex;
  MonoTime last{};
};

SmartLinkLogThrottle& smartLinkLogThrottle() {
  static NeverDestroyed<SmartLinkLogThrottle> throttle;
  return *throttle;
}

}  // namespace

void instant_log_handler(std::string_view message) {
  VanyxSDKLogMessage(VanyxLogLevelInfo, kSmartLinkLogModule, "", "start_config_wifi", 40, message);
}

void delay_log_handler(std::string_view message) {
  auto& throttle = smartLinkLogThrottle();
  {
    std::lock_guard lock(throttle.mutex);
    const MonoTime now = Clock::monotonicNow();
    if (now - throttle.last <= kSmartLinkLogThrottle) return;
    throttle.last = now;
  }
  instant_log_handler(message);
}

void reset_delay_log_handler() {
  auto& throttle = smartLinkLogThrottle();
  std::lock_guard lock(throttle.mutex);
  throttle.last = Clock::monotonicNow();
}

}  // namespace vanyx
