// VanyxDeviceRelationWatch: where device records note that their gateway (parentId), node id or MAC changed,
// so that an index of the cache that holds them (sub-devices, MACs) moves just those records instead of being
// rebuilt. A record notes itself to every watch it was handed (see VanyxSmartDeviceModel::watchRelations).
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxDeviceRelationWatch {
 public:
  // Called by a record, with its own lock held, as one of its relation fields changes.
  void changed(const VanyxSmartDeviceModel* record) {
    std::lock_guard lock(mutex_);
    changed_.push_back(record);
    pending_.store(true, std::memory_order_release);
  }
  // The records noted since the last take, in order (a record may appear more than once). The pointers only
  // name records: a holder dereferences one only when it holds that record itself.
  std::vector<const VanyxSmartDeviceModel*> take() {
    if (!pending_.load(std::memory_order_acquire)) return {};
    std::lock_guard lock(mutex_);
    pending_.store(false, std::memory_order_relaxed);
    return std::exchange(changed_, {});
  }

 private:
  std::mutex mutex_;  // a leaf: taken with a record's lock held, never the other way round
  std::vector<const VanyxSmartDeviceModel*> changed_;
  std::atomic<bool> pending_{false};
};

}  // namespace vanyx
