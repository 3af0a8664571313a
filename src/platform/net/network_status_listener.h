// VanyxNetworkStatusListener: the process-wide reachability monitor and network-type text.
//
// The current network path comes from a source: by default the system's interfaces and routes; tests and
// hosts that know better install their own. A change of reachability is posted as
// kVanyxNetworkReachabilityChangedNotification (user info {"status": 0, 1 or 2}).
//
// Changes are event-driven: while a notifier or a VanyxNetworkReachabilityMonitor runs, the listener asks
// its source to tell it when the path may have changed (the system's source watches the kernel's link,
// address and route events on the network thread) and reads the path again then. Nothing polls, so no
// repeating work is ever scheduled on the SDK's clock.
#pragma once

#include <atomic>
#include <functional>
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

// Posted (no user info) for every change report of the path source while a VanyxNetworkChangeMonitor
// runs, whether or not reachability changed: a new Wi-Fi network with the same reachability is a change too.
inline constexpr std::string_view kVanyxNetworkChangedNotification = "kNotificationNetworkConfigurationChanged";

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
  // Starts calling `onChange` (from any thread, possibly more often than the path really changes) whenever
  // the path may have changed, until stopWatching(). Answers false when the source cannot tell: the listener
  // then learns of changes only through refresh(). Called again only after stopWatching().
  virtual bool startWatching(std::function<void()> /*onChange*/) { return false; }
  virtual void stopWatching() {}
};

class VanyxRouteEventWatch;

// The shipped source: the system's interfaces (Wi-Fi before wired before mobile) and default routes,
// watched through a netlink route socket (link, address and route changes).
class VanyxSystemNetworkPathSource : public VanyxNetworkPathSource {
 public:
  ~VanyxSystemNetworkPathSource() override;
  VanyxNetworkPath currentPath() override;
  bool startWatching(std::function<void()> onChange) override;
  void stopWatching() override;

 private:
  std::mutex mutex_;
  std::shared_ptr<VanyxRouteEventWatch> watch_;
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
  // The listener's own notifier: watches the source for changes until stopNotifier(). Idempotent.
  void startNotifier();
  void stopNotifier();

  // How many parties (the listener's own notifier and running monitors) want changes posted.
  int watcherCount();

  // Installs the path source (watched at once when a notifier or monitor runs); null goes back to the
  // system's. Refreshes at once.
  void setSource(std::shared_ptr<VanyxNetworkPathSource> source);

  // Stops the listener's own notifier, forgets the path and goes back to the system's source. Running
  // monitors keep running (on the system's source).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxNetworkStatusListener>;
  friend class VanyxNetworkReachabilityMonitor;
  friend class VanyxNetworkChangeMonitor;
  VanyxNetworkStatusListener();
  // One more / one fewer party that wants changes posted; the source is watched while there is any.
  void addWatcher();
  void removeWatcher();
  // Both with watchMutex_ held.
  void watchSource(const std::shared_ptr<VanyxNetworkPathSource>& source);
  void unwatchSource();
  // A change report of the watched source: the path is read again and the change is announced.
  void sourceChanged();

  std::mutex mutex_;  // guards source_ and path_
  std::shared_ptr<VanyxNetworkPathSource> source_;
  std::optional<VanyxNetworkPath> path_;

  std::mutex watchMutex_;  // guards what follows; held while a source starts or stops watching
  int watchers_ = 0;
  bool notifying_ = false;
  std::shared_ptr<VanyxNetworkPathSource> watched_;
  std::atomic<uint64_t> watchGeneration_{0};  // a change report of an earlier watch is ignored
  std::atomic<int> changeMonitors_{0};         // running VanyxNetworkChangeMonitors
};

// An internet reachability monitor: while its notifier runs, every change of reachability is posted as
// kVanyxNetworkReachabilityChangedNotification. Monitors share the listener's one watch of the source, so a
// change is posted once however many run. The notifier stops when the monitor is destroyed.
class VanyxNetworkReachabilityMonitor {
 public:
  static std::unique_ptr<VanyxNetworkReachabilityMonitor> reachabilityForInternetConnection();
  VanyxNetworkReachabilityMonitor() = default;
  ~VanyxNetworkReachabilityMonitor();
  VanyxNetworkReachabilityMonitor(const VanyxNetworkReachabilityMonitor&) = delete;
  VanyxNetworkReachabilityMonitor& operator=(const VanyxNetworkReachabilityMonitor&) = delete;

  // Idempotent; answers true.
  bool startNotifier();
  void stopNotifier();
  bool isNotifying() const { return notifying_.load(); }
  VanyxNetworkReachabilityStatus currentReachabilityStatus() const;

 private:
  std::mutex mutex_;
  std::atomic<bool> notifying_{false};
};

// A network change monitor: while started, every change report of the path source is posted as
// kVanyxNetworkChangedNotification (on the main queue). It shares the listener's one watch of the source.
// Stops when destroyed.
class VanyxNetworkChangeMonitor {
 public:
  VanyxNetworkChangeMonitor() = default;
  ~VanyxNetworkChangeMonitor();
  VanyxNetworkChangeMonitor(const VanyxNetworkChangeMonitor&) = delete;
  VanyxNetworkChangeMonitor& operator=(const VanyxNetworkChangeMonitor&) = delete;

  // Both idempotent.
  void start();
  void stop();
  bool isRunning() const { return running_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> running_{false};
};

}  // namespace vanyx
