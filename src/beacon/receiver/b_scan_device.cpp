/*
 * Frames are compared as hex text: putFrame() stores each packet's hex under its serial,
 * containFrame() builds the same text to compare, and isReady() only counts the entries. One mutex
 * guards the map and the MAC, so a reader sees a replaced set whole.
 */
#include "beacon/receiver/b_scan_device.h"

#include "beacon/command/b_adversting_frame.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {

void VanyxBScanDevice::putFrame(const std::shared_ptr<const VanyxBAdverstingFrame>& frame) {
  if (!frame || frame->frameData.empty()) {
    VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon] put invalid frame:{}\n",
               frame ? frame->description() : std::string("(null)"));
    return;
  }
  // This bound leaves only the keys 0, 1 and 2, which is why three entries mean a complete set.
  if (frame->sn >= 3) {
    VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon] put invalid frame with sn {}\n", frame->sn);
    return;
  }
  const std::string packet = vanyxbBytesToHexString(frame->frameData);
  const std::string key = std::to_string(frame->sn);
  std::lock_guard lock(lock_);
  mac_ = frame->mac;
  auto it = advCacheDict_.find(key);
  // With 0, 1 and 2 held, a different packet 1 empties the map and is stored alone, so isReady()
  // turns false until 0 and 2 arrive again.
  if (it != advCacheDict_.end()) {
    if (it->second == packet) return;
    // A changed packet: the device started a new announcement.
    advCacheDict_.clear();
  }
  advCacheDict_[key] = packet;
}

bool VanyxBScanDevice::containFrame(const std::shared_ptr<const VanyxBAdverstingFrame>& frame) const {
  if (!frame) return false;
  std::lock_guard lock(lock_);
  auto it = advCacheDict_.find(std::to_string(frame->sn));
  return it != advCacheDict_.end() && it->second == vanyxbBytesToHexString(frame->frameData);
}

bool VanyxBScanDevice::isReady() const {
  std::lock_guard lock(lock_);
  return advCacheDict_.size() >= 3;
}

std::map<std::string, std::string> VanyxBScanDevice::getAdverstingPackages() const {
  std::lock_guard lock(lock_);
  return advCacheDict_;
}

std::string VanyxBScanDevice::mac() const {
  std::lock_guard lock(lock_);
  return mac_;
}

}  // namespace vanyx
