#pragma once

#include <new>
#include <utility>

namespace vanyx {

// Holds a process-wide object that is built on first use and never destroyed.
//
// The SDK's queues, timers and network thread keep running while the static destructors run at exit, so a
// shared service must still be there when a late task reaches it. A host may therefore return from main()
// with calls in flight. Use it as a function-local static:
//
//   static NeverDestroyed<VanyxSmartUser> instance;
//   return *instance;
template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vanyx
