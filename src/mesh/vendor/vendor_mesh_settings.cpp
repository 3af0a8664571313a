/*
 * Keeps one process-wide set of factory credentials behind a single mutex, filled with the
 * defaults at construction and replaceable value by value.
 */
#include "mesh/vendor/vendor_mesh_settings.h"

namespace vanyx {

namespace {
constexpr std::array<uint8_t, 16> kVmeshDefaultLongTermKey = {0x4e, 0x91, 0xa7, 0x3b, 0x0d, 0xf2, 0x68, 0xc5,
                                                              0x1a, 0xb9, 0x57, 0xe3, 0x82, 0x2f, 0xd4, 0x60};
}  // namespace

VanyxVendorMeshSettings& VanyxVendorMeshSettings::sharedInstance() {
  static NeverDestroyed<VanyxVendorMeshSettings> instance;
  return *instance;
}

// Shares the reset routine, so a new object and a reset one hold the same values.
VanyxVendorMeshSettings::VanyxVendorMeshSettings() { resetForTesting(); }

// Returns a copy made under the lock, so the caller's text stays valid while another thread sets a
// new one. The other getters do likewise.
std::string VanyxVendorMeshSettings::factoryMeshName() const {
  std::lock_guard lock(mutex_);
  return factoryMeshName_;
}
void VanyxVendorMeshSettings::setFactoryMeshName(std::string name) {
  std::lock_guard lock(mutex_);
  factoryMeshName_ = std::move(name);
}
std::string VanyxVendorMeshSettings::factoryMeshPassword() const {
  std::lock_guard lock(mutex_);
  return factoryMeshPassword_;
}
void VanyxVendorMeshSettings::setFactoryMeshPassword(std::string password) {
  std::lock_guard lock(mutex_);
  factoryMeshPassword_ = std::move(password);
}
std::array<uint8_t, 16> VanyxVendorMeshSettings::longTermKey() const {
  std::lock_guard lock(mutex_);
  return longTermKey_;
}
void VanyxVendorMeshSettings::setLongTermKey(const std::array<uint8_t, 16>& key) {
  std::lock_guard lock(mutex_);
  longTermKey_ = key;
}

// All three values change under one hold of the lock. The constructor calls this too, so it must
// not rely on earlier values.
void VanyxVendorMeshSettings::resetForTesting() {
  std::lock_guard lock(mutex_);
  factoryMeshName_ = std::string(kVanyxVendorMeshFactoryName);
  factoryMeshPassword_ = std::string(kVanyxVendorMeshFactoryPassword);
  longTermKey_ = kVmeshDefaultLongTermKey;
}

}  // namespace vanyx
