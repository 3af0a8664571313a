// VanyxBScanDevice: the three packets (clear serials 0, 1 and 2) with which an unpaired version 1 device
// announces itself, collected until all three are held. A packet that changes under a serial already held
// starts the collection again.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vanyx {

class VanyxBAdverstingFrame;

class VanyxBScanDevice {
 public:
  // Keeps the frame's advert under its serial. Ignored (and logged): a missing frame or one without bytes,
  // a serial of 3 or more, the same packet again. A different packet under a held serial replaces every
  // packet held.
  void putFrame(const std::shared_ptr<const VanyxBAdverstingFrame>& frame);
  // The packet held under the frame's serial is this frame's advert.
  bool containFrame(const std::shared_ptr<const VanyxBAdverstingFrame>& frame) const;
  // All three packets are held.
  bool isReady() const;
  // A copy of the packets: serial as decimal text to the advert as lower-case hex.
  std::map<std::string, std::string> getAdverstingPackages() const;
  // The MAC of the last packet kept.
  std::string mac() const;

 private:
  mutable std::mutex lock_;
  std::string mac_;
  std::map<std::string, std::string> advCacheDict_;
};

}  // namespace vanyx
