// The legacy AP v3 configuration: for a device of the oldest hotspot protocol that the phone has joined,
// one framed JSON message {"ssid", "passwd", "token"} to UDP port 6669, twice to the device (the phone's
// address ending in .1) and then as a broadcast every 2 s until stopped. On a 175 hotspot the body is
// encrypted under the legacy key, a setting without a built-in value: without one an encrypted run sends
// nothing. Runs on its own queue with the SDK clock; every datagram goes through the datagram sender.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/never_destroyed.h"
#include "foundation/value.h"

namespace vanyx {

struct VanyxLegacyApSettings {
  uint16_t port = 6669;
  std::string broadcastHost = "255.255.255.255";
  // The devices' 16-byte legacy key; empty: encrypted runs send nothing.
  Bytes legacyKey;
};

// Commands of the legacy AP v3 frame.
inline constexpr uint32_t kVanyxLegacyApPlainCommand = 1;
inline constexpr uint32_t kVanyxLegacyApEncryptedCommand = 20;

// The frame: 0x000055AA, sequence 0, command, length (body + 8), body, CRC-32 over all before it,
// 0x0000AA55. The body is the compact JSON, AES-128-ECB (PKCS#7) under `key` when `encrypt`. A null object
// gives no body; no value when the encryption fails.
std::optional<Bytes> vanyxsdk_legacyApRequestData(uint32_t command, const Value& body, bool encrypt, const Bytes& key);

// Hex text read two characters at a time (other characters skipped, a pair ending at a non-hex character),
// as UTF-8 text; none when the bytes are not UTF-8.
std::optional<std::string> vanyxsdk_legacyApTextFromHex(std::string_view hex);

class VanyxLegacyApConfigurator {
 public:
  static VanyxLegacyApConfigurator& sharedInstance();
  static VanyxLegacyApSettings settings();
  static void setSettings(VanyxLegacyApSettings settings);

  // Starts a run (waiting 1 s at a time for the phone's Wi-Fi address). Any thread; returns at once.
  void start(std::string ssid, std::string password, std::string token);
  // Ends every run started before, also one still waiting for the address. Any thread.
  void stop();
  // Runs still active (waits for the configurator's queue first).
  size_t activeRuns();

  struct Impl;

 private:
  friend class NeverDestroyed<VanyxLegacyApConfigurator>;
  VanyxLegacyApConfigurator();
  Impl* impl_;
};

}  // namespace vanyx
