// Shared vocabulary of the LAN frames: protocol versions, command types, frame constants and the
// big-endian helpers the frame code reads and writes with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx::lan {

inline constexpr std::string_view kSocketLogModule = "VanyxSmartSocketChannelKit";

// ---- protocol versions -------------------------------------------------------------------------------
// The decimal value of a version text ("3.3", "3.50"); missing or unreadable text counts as 0.
double lpvValue(std::string_view lpv);
inline bool lpvAtLeast(double v, double min) { return v >= min - 1e-6; }
inline bool lpvIs35(double v) { return v > 3.5 - 1e-6 && v < 3.5 + 1e-6; }
inline bool lpvAbove35(double v) { return v >= 3.5 + 1e-6; }
// Version 3.4 or later with a local key: the connection runs the key agreement.
bool isNewEncryptedWithLpv(std::string_view lpv, std::string_view localKey);
// Version 3.5 or later: AES-GCM frames.
bool shouldUseAESGCMWithLpv(std::string_view lpv);

// ---- command types ------------------------------------------------------------------------------------
enum LanCommandType : int32_t {
  kLanTypeDiscovery = 0,
  kLanTypeWifiConfig = 1,
  kLanTypeActivate = 2,
  kLanTypeKeyAgreementStart = 3,
  kLanTypeKeyAgreementAnswer = 4,
  kLanTypeKeyAgreementFinish = 5,
  kLanTypeDpCommand = 7,
  kLanTypeDpReport = 8,
  kLanTypeHeartbeat = 9,
  kLanTypeQuery = 10,
  kLanTypeBindToken = 12,
  kLanTypeSubDeviceDpCommand = 13,
  kLanTypeSubDeviceActivate = 14,
  kLanTypeSubDeviceQuery = 16,
  kLanTypeSceneExecute = 17,
  kLanTypeQueryDps = 18,
  kLanTypeEncryptedDiscovery = 19,  // UDP from devices; over TCP: local scene execution
  kLanTypeLocalSceneExecute = 19,   // the same number over TCP: a gateway runs one of its local scenes
  kLanTypeHotspotConfig = 20,
  kLanTypeSendKeyDatagram = 21,
  kLanTypeDeviceInfoQuery = 22,
  kLanTypePairingLink = 23,
  kLanTypeTimeCorrection = 24,
  kLanTypeUpgradeStart = 26,
  kLanTypeUpgradeBlock = 27,
  kLanTypeUpgradeStatus = 28,
  kLanTypePairingReset = 29,
  kLanTypePairingQuery = 30,
  kLanTypeCellularConfig = 31,
  kLanTypeZigbeeKeySelect33 = 33,
  kLanTypeDiscovery35 = 35,
  kLanTypeSecurePairing = 36,
  kLanTypeAppAnnouncement = 37,
  kLanTypeGatewayMessage = 64,
  kLanTypeHotspotPlus = 66,
  kLanTypeZigbeeKeySelect240 = 240,
  kLanTypeELinkConfig = 61440,
};

// One row of the command-type table: who starts the exchange and what it is for.
struct LanCommandTypeInfo {
  int32_t type;
  std::string_view transport;
  std::string_view sentBy;
  std::string_view use;
};
// The row of a type, or none for a type the LAN protocol does not know.
std::optional<LanCommandTypeInfo> lanCommandTypeInfo(int32_t type);
// Types whose success runs as soon as the frame is written and that never wait for a response.
bool isFireAndForgetType(int32_t type);

// ---- frame constants -----------------------------------------------------------------------------------
inline constexpr uint32_t kLegacyPrefix = 0x000055AA;
inline constexpr uint32_t kLegacySuffix = 0x0000AA55;
inline constexpr uint32_t kGcmPrefix = 0x00006699;
inline constexpr uint32_t kGcmSuffix = 0x00009966;
// Largest length field accepted when cutting frames from a stream; a bigger one is taken for garbage and the
// cutter resynchronises on the next prefix. Firmware blocks, the largest frames in use, stay far below it.
inline constexpr uint32_t kMaxLanFrameLength = 1u << 20;

// ---- big-endian helpers ---------------------------------------------------------------------------------
inline void appendU32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// Reads 4 bytes at `offset`; the caller has checked the bounds.
inline uint32_t readU32(const uint8_t* p, size_t offset) {
  p += offset;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace vanyx::lan
