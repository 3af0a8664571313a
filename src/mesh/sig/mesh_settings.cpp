/*
 * Keeps one process-wide set of mesh settings behind a single mutex. Getters return copies, so a
 * caller's value does not change under it, and two getters called in a row may see the settings
 * before and after a change. Setters bring a value into range or ignore it without telling the
 * caller.
 */
#include "mesh/sig/mesh_settings.h"

#include <algorithm>
#include <cctype>

#include "foundation/hex.h"

namespace vanyx {

VanyxSIGMeshSettings& VanyxSIGMeshSettings::sharedInstance() {
  static NeverDestroyed<VanyxSIGMeshSettings> instance;
  return *instance;
}

// The defaults are written in one place, so a new setting needs its default in resetForTesting
// too.
VanyxSIGMeshSettings::VanyxSIGMeshSettings() { resetForTesting(); }

void VanyxSIGMeshSettings::resetForTesting() {
  std::lock_guard lock(mutex_);
  quickActiveAppKey_ = vanyxsdk_dataFromHexString("5B 19 E2 7C 0A 93 4F D6 21 88 C4 3E 6D 0B F1 A7");
  quickActiveNetKey_ = vanyxsdk_dataFromHexString("C2 5E 91 0F 3B 77 E8 14 6A D3 08 B5 2C 9F 46 E1");
  replayListCapacity_ = 512;
  incompleteMessageTimeout_ = std::chrono::seconds(10);
  reassemblyCapacity_ = 32;
  sequenceReserveBlock_ = 256;
  makerMacPrefixes_.clear();
}

Bytes VanyxSIGMeshSettings::quickActiveAppKey() const {
  std::lock_guard lock(mutex_);
  return quickActiveAppKey_;
}
void VanyxSIGMeshSettings::setQuickActiveAppKey(Bytes key) {
  // A key of another length is dropped and the key set before stays in force.
  if (key.size() != 16) return;
  std::lock_guard lock(mutex_);
  quickActiveAppKey_ = std::move(key);
}
Bytes VanyxSIGMeshSettings::quickActiveNetKey() const {
  std::lock_guard lock(mutex_);
  return quickActiveNetKey_;
}
void VanyxSIGMeshSettings::setQuickActiveNetKey(Bytes key) {
  if (key.size() != 16) return;
  std::lock_guard lock(mutex_);
  quickActiveNetKey_ = std::move(key);
}
size_t VanyxSIGMeshSettings::replayListCapacity() const {
  std::lock_guard lock(mutex_);
  return replayListCapacity_;
}
void VanyxSIGMeshSettings::setReplayListCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  // At least one place is kept: a capacity of 0 is stored as 1, while 40 stays 40.
  replayListCapacity_ = std::max<size_t>(capacity, 1);
}
std::chrono::milliseconds VanyxSIGMeshSettings::incompleteMessageTimeout() const {
  std::lock_guard lock(mutex_);
  return incompleteMessageTimeout_;
}
void VanyxSIGMeshSettings::setIncompleteMessageTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  incompleteMessageTimeout_ = timeout;
}
size_t VanyxSIGMeshSettings::reassemblyCapacity() const {
  std::lock_guard lock(mutex_);
  return reassemblyCapacity_;
}
void VanyxSIGMeshSettings::setReassemblyCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  reassemblyCapacity_ = std::max<size_t>(capacity, 1);
}
uint32_t VanyxSIGMeshSettings::sequenceReserveBlock() const {
  std::lock_guard lock(mutex_);
  return sequenceReserveBlock_;
}
void VanyxSIGMeshSettings::setSequenceReserveBlock(uint32_t block) {
  std::lock_guard lock(mutex_);
  // A reservation covers at least one number, so 0 is stored as 1.
  sequenceReserveBlock_ = std::max<uint32_t>(block, 1);
}
std::vector<std::string> VanyxSIGMeshSettings::makerMacPrefixes() const {
  std::lock_guard lock(mutex_);
  return makerMacPrefixes_;
}
void VanyxSIGMeshSettings::setMakerMacPrefixes(std::vector<std::string> prefixes) {
  // The caller's list arrives by value, so it is lower-cased here before the lock is taken: "A4C1"
  // is kept as "a4c1". The unsigned char parameter matters, as std::tolower is undefined for
  // negative values.
  for (auto& prefix : prefixes)
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
  std::lock_guard lock(mutex_);
  makerMacPrefixes_ = std::move(prefixes);
}

}  // namespace vanyx
