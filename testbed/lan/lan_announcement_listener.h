// Listens where the app's LAN announcements go (a loopback address and port standing for a broadcast
// address) and decodes each one as a device would: a 3.5 frame of type 37 keyed with the broadcast key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx::testbed {

class LanAnnouncementListener {
 public:
  LanAnnouncementListener(std::string host, uint16_t port, Bytes broadcastKey);
  ~LanAnnouncementListener();
  LanAnnouncementListener(const LanAnnouncementListener&) = delete;
  LanAnnouncementListener& operator=(const LanAnnouncementListener&) = delete;

  // False when the address cannot be bound.
  bool start();
  // Bodies of the announcements decoded so far, in arrival order.
  std::vector<Value> announcements() const;
  // Datagrams that were no announcement under the key (wrong type, key or frame).
  size_t rejected() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vanyx::testbed
