// VanyxNetworkStatusListener: the process-wide reachability monitor and network-type text.
//
// The current network path comes from a source: by default the system's interfaces and routes; tests and
// hosts that know better install their own. A change of reachability is posted as
// kVanyxNetworkReachabilityChangedNotification (user info {"status": 0, 1 or 2}).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

inline constexpr std::string_view kVanyxNetworkReachabilityChangedNotification =
    "kNotificationNetworkReachabilityChanged";

// 0 not reachable, 1 reachable other than over Wi-Fi (mobile data), 2 over Wi-Fi (or a wired local network).
enum VanyxNetworkReachabilityStatus : int {
  VanyxNetworkNotReachable = 0,
  VanyxNetworkReachableViaWWAN = 1,
  VanyxNetworkReachableViaWiFi = 2,
};

struct VanyxNetworkPath {
  enum class Kind { Unknown, NotConnected, NoInternet, WiFi, Wired, Cellular };
  Kind kind = Kind::Unknown;
  std::string cellularGeneration;  // "4G", "5G", ... when known, for Kind::Cellular

  VanyxNetworkReachabilityStatus status() const;
  // "Wi-Fi", "Ethernet", the mobile generation (or "Cellular"), "No Internet", "Not Connected To Internet",
  // or "Unknow status".
  std::string text() const;
};

class VanyxNetworkPathSource {
 public:
  virtual ~VanyxNetworkPathSource() = default;
  virtual VanyxNetworkPath currentPath() = 0;
};

// The shipped source: the system's interfaces (Wi-Fi before wired before mobile) and default routes.
class VanyxSystemNetworkPathSource : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override;
};

class VanyxNetworkStatusListener {
 public:
  static VanyxNetworkStatusListener& sharedInstance();

  // The current network type as text, refreshed first when none is known yet.
  std::string networkStatus();
  VanyxNetworkReachabilityStatus reachabilityStatus();
  bool isReachable() { return reachabilityStatus() != VanyxNetworkNotReachable; }
  bool isReachableViaWiFi() { return reachabilityStatus() == VanyxNetworkReachableViaWiFi; }

  // Reads the source again; posts the change notification when the reachability status changed.
  void refresh();
  // Refreshes every `interval` on the SDK's timer service until stopNotifier().
  void startNotifier(Duration interval = std::chrono::seconds(2));
  void stopNotifier();

  // Installs the path source; null goes back to the system's. Refreshes at once.
  void setSource(std::shared_ptr<VanyxNetworkPathSource> source);

  // Stops the notifier, forgets the path and goes back to the system's source.
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxNetworkStatusListener>;
  VanyxNetworkStatusListener();
  void scheduleNext(uint64_t generation);

  std::mutex mutex_;
  std::shared_ptr<VanyxNetworkPathSource> source_;
  std::optional<VanyxNetworkPath> path_;
  Duration interval_{};
  uint64_t notifierGeneration_ = 0;  // a running notifier's number; changes on stop
  bool notifying_ = false;
  TimerHandle timer_;
};

}  // namespace vanyx
