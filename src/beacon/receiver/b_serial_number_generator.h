// VanyxBSerialNumberGenerator: the serial numbers of version 1 beacon commands: one send counter and one
// received serial per device MAC (kept in memory, upper-case MAC keys), and random serials for group
// commands. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vanyx {

class VanyxBSerialNumberGenerator {
 public:
  // The next send serial of the device: 3 the first time, then one more each call, back to 3 after
  // 16,777,215 (serials 0 to 2 are never handed out). 0 for an empty MAC, which changes nothing.
  uint32_t querySendSnWithMac(std::string_view mac);
  // Stores `sn` as the device's last send serial (the device's answer resynchronises the phone); an empty
  // MAC is ignored.
  void updateSendSn(uint32_t sn, std::string_view mac);
  // Forgets the device's send serial: the next query starts at 3 again.
  void resetSendSnWithMac(std::string_view mac);

  // The device's received serial, 2 (stored) when there is none; 0 for an empty MAC.
  uint32_t queryReceivedSnWithMac(std::string_view mac);
  void updateReceivedSn(uint32_t sn, std::string_view mac);
  void resetReceivedSnWithMac(std::string_view mac);

  // A serial for a group command, uniform over 1 to 6,777,215, from the CSPRNG.
  uint32_t randomGroupSerialNumber();

  static constexpr uint32_t kFirstSendSn = 3;
  static constexpr uint32_t kSendSnLimit = 1u << 24;
  static constexpr uint32_t kFirstReceivedSn = 2;
  static constexpr uint32_t kGroupSnModulus = 6'777'215;

 private:
  std::mutex snLock_;                           // guards both tables and the random draw
  std::map<std::string, uint32_t> sendSnCache_;
  std::map<std::string, uint32_t> receivedSnCache_;
};

}  // namespace vanyx
