/*
 * Turns kernel route events into a cached network path and posts notifications when its
 * reachability changes. A route socket is read on the network thread, a global queue then runs the
 * listener's callback, and the listener reads its path source again, stores the result and
 * compares old and new status. The shared listener counts the parties that want changes, starts
 * the source's watch for the first and stops it after the last; both monitor classes work by
 * adding to and removing from that count. In the listener, watchMutex_ is taken before mutex_
 * where both are needed, and notifications go out with mutex_ released.
 */
#include "platform/net/network_status_listener.h"

// A standard header ahead of Asio (see network_thread.h).
#include <cerrno>
#include <cstddef>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "platform/net/network_interfaces.h"
#include "platform/net/network_thread.h"

namespace vanyx {

// A netlink route socket subscribed to link, address and route changes, read on the network thread. Each
// burst of kernel messages becomes one report on a global queue (a report is dropped while the previous one
// has not run yet: the path is read afresh anyway).
class VanyxRouteEventWatch : public std::enable_shared_from_this<VanyxRouteEventWatch> {
 public:
  // Answers null when the socket cannot be made or bound. Once the watch is constructed its
  // descriptor owns the socket, so the explicit close is needed on the bind failure path alone.
  static std::shared_ptr<VanyxRouteEventWatch> open(std::function<void()> onChange) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
      VANYX_LOGW(kVanyxSmartKitLogModule, "no route socket for reachability changes (errno {})", errno);
      return nullptr;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      VANYX_LOGW(kVanyxSmartKitLogModule, "route socket refused the change groups (errno {})", errno);
      ::close(fd);
      return nullptr;
    }
    auto watch = std::shared_ptr<VanyxRouteEventWatch>(new VanyxRouteEventWatch(fd, std::move(onChange)));
    // The first wait is started on the network thread, where later waits, reads and the close also
    // run, so the descriptor needs no lock. The captured pointer keeps the watch alive until then.
    asio::post(watch->descriptor_.get_executor(), [watch] { watch->arm(); });
    return watch;
  }

  // Closes the socket on the network thread; a pending wait ends there and no report follows.
  void close() {
    // Set before the close is posted, so a report already waiting on the global queue sees it and
    // skips the callback. A callback that is already running is not waited for.
    stopped_ = true;
    auto self = shared_from_this();
    asio::post(descriptor_.get_executor(), [self] {
      asio::error_code ignored;
      self->descriptor_.close(ignored);
    });
  }

 private:
  VanyxRouteEventWatch(int fd, std::function<void()> onChange)
      : descriptor_(net_internal::networkContext(), fd), onChange_(std::move(onChange)) {}

  // One wait covers one burst, so the handler arms the next one itself. The pending handler holds
  // a reference to the watch, which therefore lives until close() ends the wait or the socket
  // fails.
  void arm() {
    if (stopped_) return;
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](asio::error_code ec) {
      if (ec || self->stopped_) return;
      if (!self->drain()) return;
      self->report();
      self->arm();
    });
  }

  // Reads every queued message (only their arrival matters). False when the socket failed for good.
  bool drain() {
    // A message longer than the buffer is cut short by recv, which does no harm because the
    // contents are never parsed.
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(descriptor_.native_handle(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && (errno == EINTR || errno == ENOBUFS)) continue;  // ENOBUFS: messages lost, still a change
      VANYX_LOGW(kVanyxSmartKitLogModule, "route socket closed (errno {}); reachability changes are no longer seen", errno);
      return false;
    }
  }

  void report() {
    // Three bursts before the queued block runs give one callback: the first sets the flag, the
    // other two find it set and return.
    if (reportPending_.exchange(true)) return;
    globalQueue()->async([self = shared_from_this()] {
      // Cleared before the callback, not after it: a change that arrives while the callback is
      // reading the path then queues another report instead of being lost.
      self->reportPending_ = false;
      if (!self->stopped_) self->onChange_();
    });
  }

  asio::posix::stream_descriptor descriptor_;
  std::function<void()> onChange_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> reportPending_{false};
};

// Having an address without a default route (NoInternet) counts as not reachable, the same as
// NotConnected and Unknown.
VanyxNetworkReachabilityStatus VanyxNetworkPath::status() const {
  switch (kind) {
    case Kind::WiFi:
    case Kind::Wired:
      return VanyxNetworkReachableViaWiFi;
    case Kind::Cellular:
      return VanyxNetworkReachableViaWWAN;
    default:
      return VanyxNetworkNotReachable;
  }
}

std::string VanyxNetworkPath::text() const {
  switch (kind) {
    case Kind::WiFi:
      return "Wi-Fi";
    case Kind::Wired:
      return "Ethernet";
    case Kind::Cellular:
      return cellularGeneration.empty() ? "Cellular" : cellularGeneration;
    case Kind::NoInternet:
      return "No Internet";
    case Kind::NotConnected:
      return "Not Connected To Internet";
    case Kind::Unknown:
      break;
  }
  return "Unknow status";
}

VanyxSystemNetworkPathSource::~VanyxSystemNetworkPathSource() { stopWatching(); }

// The new watch replaces the old one even when opening fails: the old one is closed, watch_
// becomes null and the answer is false.
bool VanyxSystemNetworkPathSource::startWatching(std::function<void()> onChange) {
  auto watch = VanyxRouteEventWatch::open(std::move(onChange));
  std::lock_guard lock(mutex_);
  if (watch_) watch_->close();
  watch_ = watch;
  return watch != nullptr;
}

void VanyxSystemNetworkPathSource::stopWatching() {
  std::lock_guard lock(mutex_);
  if (watch_) watch_->close();
  watch_.reset();
}

VanyxNetworkPath VanyxSystemNetworkPathSource::currentPath() {
  bool wifi = false, wired = false, cellular = false, any = false;
  for (const auto& info : vanyxsdk_systemInterfaces()) {
    // An interface counts only when it is up, is not loopback and has an address, so a Wi-Fi card
    // that is on but has no address yet does not make the path Wi-Fi.
    if (!info.up || info.kind == VanyxInterfaceKind::Loopback || (!info.ipv4 && !info.hasIpv6)) continue;
    any = true;
    wifi |= info.kind == VanyxInterfaceKind::WiFi;
    wired |= info.kind == VanyxInterfaceKind::Wired || info.kind == VanyxInterfaceKind::Other;
    cellular |= info.kind == VanyxInterfaceKind::Cellular;
  }
  VanyxNetworkPath path;
  if (!any) {
    path.kind = VanyxNetworkPath::Kind::NotConnected;
  } else if (!vanyxsdk_hasDefaultRoute()) {
    // The route check comes before the choice of kind and is not tied to an interface. With Wi-Fi
    // and Ethernet both addressed, any default route gives WiFi and none gives NoInternet.
    path.kind = VanyxNetworkPath::Kind::NoInternet;
  } else if (wifi) {
    path.kind = VanyxNetworkPath::Kind::WiFi;
  } else if (wired) {
    path.kind = VanyxNetworkPath::Kind::Wired;
  } else if (cellular) {
    path.kind = VanyxNetworkPath::Kind::Cellular;
  }
  return path;
}

VanyxNetworkStatusListener& VanyxNetworkStatusListener::sharedInstance() {
  static NeverDestroyed<VanyxNetworkStatusListener> instance;
  return *instance;
}

VanyxNetworkStatusListener::VanyxNetworkStatusListener()
    : source_(std::make_shared<VanyxSystemNetworkPathSource>()) {}

// Answers from the cached path when there is one; while nothing watches the source, that path
// changes only through refresh(). The first lock is released before refresh(), which takes mutex_
// itself.
std::string VanyxNetworkStatusListener::networkStatus() {
  {
    std::lock_guard lock(mutex_);
    if (path_) return path_->text();
  }
  refresh();
  std::lock_guard lock(mutex_);
  return path_ ? path_->text() : VanyxNetworkPath().text();
}

VanyxNetworkReachabilityStatus VanyxNetworkStatusListener::reachabilityStatus() {
  {
    std::lock_guard lock(mutex_);
    if (path_) return path_->status();
  }
  refresh();
  std::lock_guard lock(mutex_);
  return path_ ? path_->status() : VanyxNetworkNotReachable;
}

void VanyxNetworkStatusListener::refresh() {
  std::shared_ptr<VanyxNetworkPathSource> source;
  {
    std::lock_guard lock(mutex_);
    source = source_;
  }
  // Read without the lock, so a slow source does not hold up callers that want the cached path.
  VanyxNetworkPath path = source->currentPath();
  bool changed;
  {
    std::lock_guard lock(mutex_);
    // The first path ever stored posts nothing, as there is no earlier one to compare. Wi-Fi to
    // Ethernet stays at status 2 and is silent, while Wi-Fi to NoInternet goes from 2 to 0 and is
    // posted.
    changed = path_ && path_->status() != path.status();
    path_ = path;
  }
  if (changed) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxNetworkReachabilityChangedNotification, nullptr,
                                                         Value{{"status", static_cast<int>(path.status())}});
  }
}

void VanyxNetworkStatusListener::watchSource(const std::shared_ptr<VanyxNetworkPathSource>& source) {
  const uint64_t generation = ++watchGeneration_;
  watched_ = source;
  // The source may report at once, from inside startWatching: the report takes mutex_ only.
  source->startWatching([this, generation] {
    // If a watch starts as generation 1, stopping it makes the counter 2 and the next watch gets
    // 3, so a late report carrying 1 is dropped.
    if (watchGeneration_.load() == generation) sourceChanged();
  });
}

void VanyxNetworkStatusListener::sourceChanged() {
  // Comes before the change notification, so an observer that asks for the network status finds
  // the newly read path.
  refresh();
  if (changeMonitors_.load() > 0) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxNetworkChangedNotification, nullptr, Value());
  }
}

void VanyxNetworkStatusListener::unwatchSource() {
  ++watchGeneration_;
  if (auto source = std::move(watched_)) source->stopWatching();
  watched_.reset();
}

void VanyxNetworkStatusListener::addWatcher() {
  bool needsPath;
  {
    std::lock_guard watch(watchMutex_);
    std::shared_ptr<VanyxNetworkPathSource> source;
    {
      std::lock_guard lock(mutex_);
      source = source_;
      needsPath = !path_;
    }
    if (watchers_++ == 0) {
      watchSource(source);
      // A cached path may be stale after a time without a watch, so the first watcher reads it
      // again. Reading after the watch has started means a change in between is still reported.
      needsPath = true;
    }
  }
  // The path to compare the first change against (a running watch keeps it current).
  if (needsPath) refresh();
}

int VanyxNetworkStatusListener::watcherCount() {
  std::lock_guard watch(watchMutex_);
  return watchers_;
}

void VanyxNetworkStatusListener::removeWatcher() {
  std::lock_guard watch(watchMutex_);
  if (watchers_ > 0 && --watchers_ == 0) unwatchSource();
}

void VanyxNetworkStatusListener::startNotifier() {
  {
    std::lock_guard watch(watchMutex_);
    if (notifying_) return;
    notifying_ = true;
  }
  addWatcher();
}

void VanyxNetworkStatusListener::stopNotifier() {
  {
    std::lock_guard watch(watchMutex_);
    if (!notifying_) return;
    notifying_ = false;
  }
  removeWatcher();
}

// watchMutex_ is held across the swap and the new watch, so addWatcher() cannot start on the old
// source in between. The old path is kept for comparison: going from a Wi-Fi source to a mobile
// one posts status 1, even with no watcher.
void VanyxNetworkStatusListener::setSource(std::shared_ptr<VanyxNetworkPathSource> source) {
  if (!source) source = std::make_shared<VanyxSystemNetworkPathSource>();
  {
    std::lock_guard watch(watchMutex_);
    {
      std::lock_guard lock(mutex_);
      source_ = source;
    }
    if (watchers_ > 0) {
      unwatchSource();
      watchSource(source);
    }
  }
  refresh();
}

void VanyxNetworkStatusListener::resetForTesting() {
  // Must run before watchMutex_ is taken, because it locks that mutex itself.
  stopNotifier();
  std::lock_guard watch(watchMutex_);
  auto system = std::make_shared<VanyxSystemNetworkPathSource>();
  {
    std::lock_guard lock(mutex_);
    source_ = system;
    path_.reset();
  }
  if (watchers_ > 0) {
    unwatchSource();
    watchSource(system);
  }
}

std::unique_ptr<VanyxNetworkReachabilityMonitor> VanyxNetworkReachabilityMonitor::reachabilityForInternetConnection() {
  return std::make_unique<VanyxNetworkReachabilityMonitor>();
}

VanyxNetworkReachabilityMonitor::~VanyxNetworkReachabilityMonitor() { stopNotifier(); }

bool VanyxNetworkReachabilityMonitor::startNotifier() {
  // Held across the flag and the count, so a concurrent stop cannot remove this watcher before it
  // has been added.
  std::lock_guard lock(mutex_);
  if (notifying_.exchange(true)) return true;
  VanyxNetworkStatusListener::sharedInstance().addWatcher();
  return true;
}

void VanyxNetworkReachabilityMonitor::stopNotifier() {
  std::lock_guard lock(mutex_);
  if (!notifying_.exchange(false)) return;
  VanyxNetworkStatusListener::sharedInstance().removeWatcher();
}

VanyxNetworkReachabilityStatus VanyxNetworkReachabilityMonitor::currentReachabilityStatus() const {
  return VanyxNetworkStatusListener::sharedInstance().reachabilityStatus();
}

VanyxNetworkChangeMonitor::~VanyxNetworkChangeMonitor() { stop(); }

void VanyxNetworkChangeMonitor::start() {
  std::lock_guard lock(mutex_);
  if (running_.exchange(true)) return;
  auto& listener = VanyxNetworkStatusListener::sharedInstance();
  // Raised before addWatcher(), so a report the source makes from inside startWatching is already
  // announced.
  ++listener.changeMonitors_;
  listener.addWatcher();
}

void VanyxNetworkChangeMonitor::stop() {
  std::lock_guard lock(mutex_);
  if (!running_.exchange(false)) return;
  auto& listener = VanyxNetworkStatusListener::sharedInstance();
  --listener.changeMonitors_;
  listener.removeWatcher();
}

}  // namespace vanyx
