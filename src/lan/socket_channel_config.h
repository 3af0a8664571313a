// VanyxSmartSocketChannelConfig: the three shared LAN keys, set at run time by the LAN service (taken from
// the request-signing core's credentials) and read by every frame build and parse.
#pragma once

#include <mutex>

#include "foundation/bytes.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxSmartSocketChannelConfig {
 public:
  static VanyxSmartSocketChannelConfig& sharedInstance();

  // Key of gateway activation traffic (types 12, 240, and 33/66 without local key).
  Bytes zigbeeActiveKey() const;
  // Key of discovery broadcasts and of the app's announcement.
  Bytes broadcastKey() const;
  // Key of other UDP traffic.
  Bytes sendKey() const;

  void setZigbeeActiveKey(Bytes key);
  void setBroadcastKey(Bytes key);
  void setSendKey(Bytes key);
  // Replaces all three at once, so that no build sees a mix of old and new keys.
  void setKeys(Bytes zigbeeActiveKey, Bytes broadcastKey, Bytes sendKey);

 private:
  friend class NeverDestroyed<VanyxSmartSocketChannelConfig>;
  VanyxSmartSocketChannelConfig() = default;
  mutable std::mutex mutex_;  // frames are built and parsed on several threads at once
  Bytes zigbeeActiveKey_;
  Bytes broadcastKey_;
  Bytes sendKey_;
};

}  // namespace vanyx
