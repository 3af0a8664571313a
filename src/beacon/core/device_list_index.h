// VanyxBDeviceListIndex: the MAC and node-id look-ups of the beacon devices of the current home without a
// walk of the home. With no list of the app's, the device cache answers from its own indexes (its MAC index,
// and the node-id index it keeps with the key function installed here). With the app's list, this keeps the
// same two indexes over the list last answered: each record's MAC and meta are read once, when it joins, and
// again only when the record notes a change of them; the list is asked for again when it may have changed
// (the app said so, the device cache changed, or a look-up found nothing) and re-indexed only when it did.
// A look-up that found nothing is remembered (a neighbour's beacon is heard over and over): the same one
// again answers nothing without asking for the list, until the list may have changed as above or the miss
// is kMissLifetime old, so a list the app changes without saying so is still followed, within that time.
// Once the app answers no list (its provider taken away, or answering none), nothing of the last one is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "beacon/core/device_model_beacon_query.h"
#include "device_model/cache/key_index.h"
#include "device_model/cache/mac_index.h"
#include "foundation/clock.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxBDeviceListIndex {
 public:
  enum class Key { mac, quickNode };
  // How long a look-up that found nothing in the app's list answers for the same value.
  static constexpr auto kMissLifetime = std::chrono::seconds(10);
  // The misses remembered per key; past it they are forgotten together (a stranger then asks once more).
  static constexpr size_t kMaxMisses = 4096;
  using ListSource = std::optional<VanyxBDeviceList> (*)();
  using CacheLookup = std::function<std::shared_ptr<VanyxSmartDeviceModel>()>;

  static VanyxBDeviceListIndex& shared();
  // Has the device cache key its records by quick-beacon node id (once per process).
  static void installCacheKeys();

  // The app's list may answer something else now.
  void listChanged();
  // The app answers no list any more: what was indexed of the last one goes, records and all. Kept, a home
  // left behind (thousands of records) would stay held for the rest of the process.
  void listWithdrawn();
  // The device under `value` (a MAC in matching form, or a node id): from the list `source` answers, or
  // through `fromCache` when it answers none.
  std::shared_ptr<VanyxSmartDeviceModel> find(Key key, const std::string& value, ListSource source,
                                              const CacheLookup& fromCache);

 private:
  friend class NeverDestroyed<VanyxBDeviceListIndex>;
  VanyxBDeviceListIndex();
  // With mutex_ held.
  bool isCurrent() const;
  void rebuild(VanyxBDeviceList list, uint64_t epoch);
  std::shared_ptr<VanyxSmartDeviceModel> lookUp(Key key, const std::string& value);
  bool missedLately(Key key, const std::string& value, MonoTime now) const;
  void noteMiss(Key key, const std::string& value, MonoTime now);

  std::mutex mutex_;
  uint64_t epoch_ = 0;  // moves with every listChanged()
  bool built_ = false;
  uint64_t builtEpoch_ = 0;
  uint64_t builtStoreChanges_ = 0;
  VanyxBDeviceList list_;
  VanyxRecordIndex::Store members_;
  VanyxDeviceMacIndex macs_;
  VanyxDeviceKeyIndex nodes_;
  // By key: the values the current list has no device for, and when that was found out.
  std::unordered_map<std::string, MonoTime> misses_[2];
};

}  // namespace vanyx
