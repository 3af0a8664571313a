#include "platform/net/network_status_listener.h"

#include "foundation/never_destroyed.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "platform/net/network_interfaces.h"

namespace vanyx {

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

VanyxNetworkPath VanyxSystemNetworkPathSource::currentPath() {
  bool wifi = false, wired = false, cellular = false, any = false;
  for (const auto& info : vanyxsdk_listInterfaces()) {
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
  VanyxNetworkPath path = source->currentPath();
  bool changed;
  {
    std::lock_guard lock(mutex_);
    changed = path_ && path_->status() != path.status();
    path_ = path;
  }
  if (changed) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxNetworkReachabilityChangedNotification, nullptr,
                                                         Value{{"status", static_cast<int>(path.status())}});
  }
}

void VanyxNetworkStatusListener::scheduleNext(uint64_t generation) {
  timer_ = TimerService::shared().schedule(globalQueue(), interval_, [this, generation] {
    {
      std::lock_guard lock(mutex_);
      if (!notifying_ || generation != notifierGeneration_) return;
    }
    refresh();
    std::lock_guard lock(mutex_);
    if (notifying_ && generation == notifierGeneration_) scheduleNext(generation);
  });
}

void VanyxNetworkStatusListener::startNotifier(Duration interval) {
  refresh();
  std::lock_guard lock(mutex_);
  if (notifying_) return;
  notifying_ = true;
  interval_ = interval;
  scheduleNext(++notifierGeneration_);
}

void VanyxNetworkStatusListener::stopNotifier() {
  std::lock_guard lock(mutex_);
  notifying_ = false;
  ++notifierGeneration_;
  timer_.cancel();
}

void VanyxNetworkStatusListener::setSource(std::shared_ptr<VanyxNetworkPathSource> source) {
  {
    std::lock_guard lock(mutex_);
    source_ = source ? std::move(source) : std::make_shared<VanyxSystemNetworkPathSource>();
  }
  refresh();
}

void VanyxNetworkStatusListener::resetForTesting() {
  stopNotifier();
  std::lock_guard lock(mutex_);
  source_ = std::make_shared<VanyxSystemNetworkPathSource>();
  path_.reset();
}

}  // namespace vanyx
