/*
 * Keeps three keys in one process-wide object and hands them out as copies. Getters and setters
 * lock the same mutex, so a reader on another thread gets a whole key, and its copy stays
 * unchanged when a later call replaces the stored one. Until a setter has run, each key reads as
 * empty bytes.
 */
#include "lan/socket_channel_config.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxSmartSocketChannelConfig& VanyxSmartSocketChannelConfig::sharedInstance() {
  // Initialised once, even when several threads make the first call together.
  static NeverDestroyed<VanyxSmartSocketChannelConfig> instance;
  return *instance;
}

Bytes VanyxSmartSocketChannelConfig::zigbeeActiveKey() const {
  std::lock_guard lock(mutex_);
  return zigbeeActiveKey_;
}

Bytes VanyxSmartSocketChannelConfig::broadcastKey() const {
  std::lock_guard lock(mutex_);
  return broadcastKey_;
}

Bytes VanyxSmartSocketChannelConfig::sendKey() const {
  std::lock_guard lock(mutex_);
  return sendKey_;
}

void VanyxSmartSocketChannelConfig::setZigbeeActiveKey(Bytes key) {
  std::lock_guard lock(mutex_);
  zigbeeActiveKey_ = std::move(key);
}

void VanyxSmartSocketChannelConfig::setBroadcastKey(Bytes key) {
  std::lock_guard lock(mutex_);
  broadcastKey_ = std::move(key);
}

void VanyxSmartSocketChannelConfig::setSendKey(Bytes key) {
  std::lock_guard lock(mutex_);
  sendKey_ = std::move(key);
}

void VanyxSmartSocketChannelConfig::setKeys(Bytes zigbeeActiveKey, Bytes broadcastKey, Bytes sendKey) {
  std::lock_guard lock(mutex_);
  zigbeeActiveKey_ = std::move(zigbeeActiveKey);
  broadcastKey_ = std::move(broadcastKey);
  sendKey_ = std::move(sendKey);
}

}  // namespace vanyx
