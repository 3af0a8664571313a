/*
 * Serials live in two maps under the upper-cased MAC, so one address written in either letter case
 * shares an entry. Queries create a missing entry, updates overwrite it and resets erase it, each
 * under the one mutex.
 */
#include "beacon/receiver/b_serial_number_generator.h"

#include "foundation/random.h"
#include "foundation/text_util.h"

namespace vanyx {

uint32_t VanyxBSerialNumberGenerator::querySendSnWithMac(std::string_view mac) {
  if (mac.empty()) return 0;
  std::lock_guard lock(snLock_);
  auto [it, inserted] = sendSnCache_.try_emplace(vanyxsdk_asciiUpper(mac), kFirstSendSn);
  // A fresh entry already holds 3 and is returned as it is; only an existing one moves on, so
  // after updateSendSn(10) the next query gives 11.
  if (!inserted) {
    // The sum is 64-bit so that a stored 4,294,967,295 passes the limit instead of wrapping to 0;
    // 16,777,215 + 1 reaches the limit and gives 3.
    const uint64_t next = uint64_t{it->second} + 1;
    it->second = next >= kSendSnLimit ? kFirstSendSn : static_cast<uint32_t>(next);
  }
  return it->second;
}

void VanyxBSerialNumberGenerator::updateSendSn(uint32_t sn, std::string_view mac) {
  if (mac.empty()) return;
  std::lock_guard lock(snLock_);
  sendSnCache_[vanyxsdk_asciiUpper(mac)] = sn;
}

void VanyxBSerialNumberGenerator::resetSendSnWithMac(std::string_view mac) {
  if (mac.empty()) return;
  std::lock_guard lock(snLock_);
  sendSnCache_.erase(vanyxsdk_asciiUpper(mac));
}

uint32_t VanyxBSerialNumberGenerator::queryReceivedSnWithMac(std::string_view mac) {
  if (mac.empty()) return 0;
  std::lock_guard lock(snLock_);
  return receivedSnCache_.try_emplace(vanyxsdk_asciiUpper(mac), kFirstReceivedSn).first->second;
}

void VanyxBSerialNumberGenerator::updateReceivedSn(uint32_t sn, std::string_view mac) {
  if (mac.empty()) return;
  std::lock_guard lock(snLock_);
  receivedSnCache_[vanyxsdk_asciiUpper(mac)] = sn;
}

void VanyxBSerialNumberGenerator::resetReceivedSnWithMac(std::string_view mac) {
  if (mac.empty()) return;
  std::lock_guard lock(snLock_);
  receivedSnCache_.erase(vanyxsdk_asciiUpper(mac));
}

uint32_t VanyxBSerialNumberGenerator::randomGroupSerialNumber() {
  std::lock_guard lock(snLock_);
  // The remainder runs from 0 to 6,777,214; adding 1 keeps 0 out.
  return vanyxsdk_randomUInt32() % kGroupSnModulus + 1;
}

}  // namespace vanyx
