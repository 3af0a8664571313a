#include "foundation/notification_center.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/dispatch.h"

namespace vanyx {

struct ObserverToken::Entry {
  std::string name;
  std::shared_ptr<Executor> queue;  // null: call on the posting thread
  NotificationObserver observer;
  uint64_t seq = 0;
  std::weak_ptr<NotificationCenter::Impl> center;

  // Held while the observer runs, so that removal waits for a call on another thread; recursive so that an
  // observer may remove itself or post again.
  std::recursive_mutex callMutex;
  bool active = true;  // guarded by callMutex

  void invoke(const Notification& n) {
    std::lock_guard lock(callMutex);
    if (!active) return;
    observer(n);
  }
};

struct NotificationCenter::Impl {
  using EntryPtr = std::shared_ptr<ObserverToken::Entry>;
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::vector<EntryPtr>> byName;
  std::vector<EntryPtr> wildcard;  // observers of every name
  uint64_t nextSeq = 0;

  void remove(const EntryPtr& entry) {
    std::lock_guard lock(mutex);
    auto& list = entry->name.empty() ? wildcard : byName[entry->name];
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    if (!entry->name.empty() && list.empty()) byName.erase(entry->name);
  }

  // The observers of `name` in the order they were added.
  std::vector<EntryPtr> observersOf(const std::string& name) const {
    std::lock_guard lock(mutex);
    std::vector<EntryPtr> out;
    if (auto it = byName.find(name); it != byName.end()) out = it->second;
    if (!wildcard.empty()) {
      out.insert(out.end(), wildcard.begin(), wildcard.end());
      std::sort(out.begin(), out.end(), [](const EntryPtr& a, const EntryPtr& b) { return a->seq < b->seq; });
    }
    return out;
  }
};

ObserverToken::~ObserverToken() { reset(); }

ObserverToken::ObserverToken(ObserverToken&& other) noexcept : entry_(std::move(other.entry_)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    reset();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void ObserverToken::reset() {
  auto entry = std::move(entry_);
  if (!entry) return;
  {
    std::lock_guard lock(entry->callMutex);
    entry->active = false;
  }
  if (auto center = entry->center.lock()) center->remove(entry);
  // The observer itself is released with the entry, once no post holds it any more; it may be running right
  // now on this thread (an observer removing itself), so it is not destroyed here.
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // never destroyed: posts may come while the process exits
  return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string name, NotificationObserver observer) {
  return addObserver(std::move(name), nullptr, std::move(observer));
}

ObserverToken NotificationCenter::addObserver(std::string name, std::shared_ptr<Executor> queue,
                                              NotificationObserver observer) {
  auto entry = std::make_shared<ObserverToken::Entry>();
  entry->name = std::move(name);
  entry->queue = std::move(queue);
  entry->observer = std::move(observer);
  entry->center = impl_;
  std::lock_guard lock(impl_->mutex);
  entry->seq = impl_->nextSeq++;
  (entry->name.empty() ? impl_->wildcard : impl_->byName[entry->name]).push_back(entry);
  return ObserverToken(entry);
}

void NotificationCenter::post(const Notification& notification) {
  auto observers = impl_->observersOf(notification.name);
  std::shared_ptr<const Notification> queued;
  for (auto& entry : observers) {
    if (!entry->queue) {
      entry->invoke(notification);
      continue;
    }
    if (!queued) queued = std::make_shared<const Notification>(notification);
    entry->queue->async([entry, queued] { entry->invoke(*queued); });
  }
}

void NotificationCenter::post(std::string_view name, Value object, Value userInfo) {
  post(Notification{std::string(name), std::move(object), std::move(userInfo), {}});
}

size_t NotificationCenter::observerCount(std::string_view name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->byName.find(std::string(name));
  return it == impl_->byName.end() ? 0 : it->second.size();
}

void VanyxSDKNotification::vanyxsdk_postNotificationName(std::string_view name) {
  post(Notification{std::string(name), nullptr, nullptr, {}});
}

void VanyxSDKNotification::vanyxsdk_postNotificationName(std::string_view name, Value object) {
  post(Notification{std::string(name), std::move(object), nullptr, {}});
}

void VanyxSDKNotification::vanyxsdk_postNotificationName(std::string_view name, Value object, Value userInfo) {
  post(Notification{std::string(name), std::move(object), std::move(userInfo), {}});
}

void VanyxSDKNotification::post(Notification notification) {
  // Always queued, also from the main thread: observers must never run inside the poster's call.
  mainQueue()->async([n = std::move(notification)] { NotificationCenter::defaultCenter().post(n); });
}

}  // namespace vanyx
