/*
 * Keeps the state of one vendor-mesh link where several callers can share it. Getters copy a value
 * out under mutex_ and setters replace one, so a single call is consistent but two calls in a row
 * may straddle a change. The auth key arrives in pieces: the area is cleared, filled at growing
 * offsets and read back up to the recorded length. A sign-out notification wipes the session key
 * through the observer set up in the constructor.
 */
#include "mesh/vendor/channel/ble_mesh_context.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace vanyx {

namespace {
constexpr std::string_view kVmeshLogoutNotification = "kNotificationLogout";
}  // namespace

VanyxBLEMeshContext& VanyxBLEMeshContext::sharedInstance() {
  static NeverDestroyed<VanyxBLEMeshContext> instance;
  return *instance;
}

VanyxBLEMeshContext::VanyxBLEMeshContext() {
  // Capturing a bare `this` holds because sharedInstance() keeps the record in NeverDestroyed, so
  // the callback cannot outlive it.
  logoutObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kVmeshLogoutNotification), [this](const Notification&) { clearSectionKey(); });
}

VanyxBleMeshDeviceModelPtr VanyxBLEMeshContext::peripheral() const {
  std::lock_guard lock(mutex_);
  return peripheral_;
}
void VanyxBLEMeshContext::setPeripheral(VanyxBleMeshDeviceModelPtr peripheral) {
  std::lock_guard lock(mutex_);
  peripheral_ = std::move(peripheral);
}

std::optional<std::array<uint8_t, 16>> VanyxBLEMeshContext::sectionKey() const {
  std::lock_guard lock(mutex_);
  if (!hasSectionKey_) return std::nullopt;
  return sectionKey_;
}
void VanyxBLEMeshContext::setSectionKey(const std::array<uint8_t, 16>& key) {
  std::lock_guard lock(mutex_);
  sectionKey_ = key;
  hasSectionKey_ = true;
}
void VanyxBLEMeshContext::clearSectionKey() {
  std::lock_guard lock(mutex_);
  // OPENSSL_cleanse is a wipe the optimiser may not drop. The flag, not the bytes, then tells
  // sectionKey() that no key is held.
  OPENSSL_cleanse(sectionKey_.data(), sectionKey_.size());
  hasSectionKey_ = false;
}

std::array<uint8_t, 20> VanyxBLEMeshContext::tempbuffer() const {
  std::lock_guard lock(mutex_);
  return tempbuffer_;
}
void VanyxBLEMeshContext::setTempbuffer(const std::array<uint8_t, 20>& buffer) {
  std::lock_guard lock(mutex_);
  tempbuffer_ = buffer;
}

std::string VanyxBLEMeshContext::authKey() const {
  std::lock_guard lock(mutex_);
  return authKey_;
}
void VanyxBLEMeshContext::setAuthKey(std::string key) {
  std::lock_guard lock(mutex_);
  authKey_ = std::move(key);
}
std::string VanyxBLEMeshContext::uuid() const {
  std::lock_guard lock(mutex_);
  return uuid_;
}
void VanyxBLEMeshContext::setUuid(std::string uuid) {
  std::lock_guard lock(mutex_);
  uuid_ = std::move(uuid);
}
uint32_t VanyxBLEMeshContext::newAddress() const {
  std::lock_guard lock(mutex_);
  return newAddress_;
}
void VanyxBLEMeshContext::setNewAddress(uint32_t address) {
  std::lock_guard lock(mutex_);
  newAddress_ = address;
}

void VanyxBLEMeshContext::clearAuthKeyData() {
  std::lock_guard lock(mutex_);
  authKeyData_.fill(0);
  authKeyDataLength_ = 0;
}

bool VanyxBLEMeshContext::writeAuthKeyData(size_t offset, const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  // The offset is tested first so that the subtraction cannot wrap. Seven bytes at 93 just fit
  // (100 in all); seven at 98 are refused, as only 2 remain.
  if (offset > authKeyData_.size() || size > authKeyData_.size() - offset) return false;
  std::copy_n(data, size, authKeyData_.begin() + static_cast<ptrdiff_t>(offset));
  // The length follows the latest write, so a write at 0 starts a new record and older bytes
  // beyond it are no longer returned.
  authKeyDataLength_ = static_cast<uint32_t>(offset + size);
  return true;
}

Bytes VanyxBLEMeshContext::authKeyData() const {
  std::lock_guard lock(mutex_);
  return Bytes(authKeyData_.begin(), authKeyData_.begin() + authKeyDataLength_);
}
uint32_t VanyxBLEMeshContext::authKeyDataLength() const {
  std::lock_guard lock(mutex_);
  return authKeyDataLength_;
}

void VanyxBLEMeshContext::resetForTesting() {
  // The fields are reset here directly: calling clearSectionKey() with mutex_ held would lock a
  // non-recursive mutex twice.
  std::lock_guard lock(mutex_);
  peripheral_.reset();
  OPENSSL_cleanse(sectionKey_.data(), sectionKey_.size());
  hasSectionKey_ = false;
  tempbuffer_.fill(0);
  authKey_.clear();
  authKeyData_.fill(0);
  authKeyDataLength_ = 0;
  uuid_.clear();
  newAddress_ = 0;
}

}  // namespace vanyx
