// The bytes the phone sends a beacon-mesh device during pairing and recovery, and their cipher: the request
// packages (the mesh keys, IV index and addresses, or for a recovery the old node address and the NID),
// the unbind advert with its key check, AES-128-CFB under the device IV (the device random followed by 12
// zero bytes) for the packages and the device's answer, the version text and the category bit readers.
// Free functions; the beacon-mesh activator offers them as its operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

struct VanyxMeshTask;

// What the packages take from the mesh state: the network key, the (first) application key and the IV
// index as stored (4 bytes, big-endian).
struct VanyxMeshBeaconNetworkKeys {
  Bytes netKey;
  Bytes appKey;
  Bytes ivIndex;
};

inline constexpr size_t kVanyxMeshBeaconPairKeyLength = 16;

// The 16-byte device IV of a task: its quick frame's device random (4 bytes) and 12 zero bytes; none when
// the task has no 4-byte device random.
std::optional<Bytes> vanyxMeshBeaconDeviceIV(const VanyxMeshTask& task);
// The task's pair key as bytes; none unless it is 16 bytes (32 hex digits).
std::optional<Bytes> vanyxMeshBeaconPairKey(const VanyxMeshTask& task);

// Plain pairing packages. Each appends only the inputs it is given (an empty input is left out), so a
// missing input shortens the result: 44 bytes (keys, flag, IV index, addresses, 00 00, CRC-8) and 43 bytes
// (00, keys, flag, IV index, addresses, CRC-8) when all are there.
Bytes assembleUnCryptDataWithNetKey(const Bytes& netKey, const Bytes& appKey, const Bytes& flag, const Bytes& ivIndex,
                                    const Bytes& unicastAddr, const Bytes& publishAddr);
Bytes assembleExtraUnCryptDataWithNetKey(const Bytes& netKey, const Bytes& appKey, const Bytes& flag,
                                         const Bytes& ivIndex, const Bytes& unicastAddr, const Bytes& publishAddr);

// Builds the task's encrypted request package and stores it as its orginData: the recovery form (0x01 and
// 18 encrypted bytes) for a recovery task with its NID and old node address, else the 44-byte form when
// `shouldSubPackage` (two advertised sub-packages) and the 43-byte form otherwise (written through a
// relay). A package whose plain bytes have the wrong length (an input missing), a pair key that is not 16
// bytes or a failed encryption stores nothing and answers the error ("com.meshkit", -1): the device could
// not read the package.
std::optional<VanyxError> calculateRequestPackage(VanyxMeshTask& task, const VanyxMeshBeaconNetworkKeys& keys,
                                                  bool shouldSubPackage);

// The first 3 bytes of SHA-256 over the lower-case hex of the network key followed by that of the
// application key (64 characters).
Bytes vanyxMeshBeaconKeyCheck(const Bytes& netKey, const Bytes& appKey);
// The task's unbind advert: 0x60, the MAC, 0x00 and the encrypted plain part (unicast address, key check,
// 12 zero bytes, CRC-8) as 13 service UUIDs; none when it cannot be built (no MAC, key, IV or address).
std::optional<BleAdvertisementData> calculateUnbindMessage(const VanyxMeshTask& task, const VanyxMeshBeaconNetworkKeys& keys);

// AES-128-CFB (128-bit feedback, no padding): the result has the input's length. Encryption takes a key of
// 16 bytes (24 and 32 give AES-192/256) and a 16-byte IV; none otherwise or when the cipher fails.
std::optional<Bytes> encryptAESCFBWithData(const Bytes& data, const Bytes& key, const Bytes& iv);
// Decryption takes the first 16 key bytes and the first 16 IV bytes; an empty result when either is
// shorter (a pair key that never arrived) or the cipher fails.
Bytes vanyxMeshBeaconDecryptData(const Bytes& data, const Bytes& key, const Bytes& iv);

// The advertisement of a 26-byte message: 13 16-bit service UUIDs, UUID k = byte 2k+1 * 256 + byte 2k.
// None for any other length.
std::optional<BleAdvertisementData> assembledAdverstingDictForData(const std::optional<Bytes>& data);

// Each two-digit group of a hex text read as one ASCII character, joined with "." ("3130" gives "1.0").
// A byte of 0x80 or above, which has no ASCII character, gives "?"; an empty text gives "".
std::string innerHexStrToVersion(std::string_view hex);
// 1 when bit `pos` (0 = least significant) of the first byte is set, else 0; 0 for no byte or pos > 7.
int getAbliltyForCatagory(const Bytes& data, uint64_t pos);
// Whether a device is a maker's (FK) one: bit 0 of the second byte of its 2-byte category extension.
bool vanyxMeshBeaconIsFK(const std::optional<Bytes>& categoryExt);

}  // namespace vanyx
