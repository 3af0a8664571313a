/*
 * Turns a command into a wire frame of the Security generation and a received frame back into its
 * plain part. Encoding maps the config type to a frame type, picks key and flag from the device's
 * state, takes the next send counter, then builds, checksums and, unless the flag is plain,
 * encrypts the body. Decoding needs only the flag in the first byte to find the key, so both
 * directions must agree on what each flag names. The counter lives in the device's fields, not in
 * the codec, and numbers are reserved in storage ahead of their use.
 */
#include "ble/frame/secret_new_cryptology.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ble/frame/ble_aes_utils.h"
#include "ble/frame/ble_checksum.h"
#include "ble/frame/ble_device_error.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/platform/bluetooth_util.h"
#include "ble/core/config_protocol.h"
#include "ble/core/active_protocols.h"
#include "foundation/byte_writer.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"

namespace vanyx {

namespace {

constexpr uint32_t kSecretCodecThe115 = 115;

// Frame type to config type where they differ; every other listed frame type is its own config type.
constexpr std::array<std::pair<uint32_t, uint32_t>, 22> kSecretCodecRenamedTypes{{
    {0x000E, 16},   {0x000F, 17},   {0x0010, 18},   {0x0011, 24},   {0x0012, 19},   {0x0027, 36},
    {0x8001, 8001}, {0x8003, 8003}, {0x8004, 8004}, {0x8005, 8005}, {0x8006, 8006}, {0x8007, 8007},
    {0x8011, 8011}, {0x8012, 8012}, {0x8013, 8013}, {0x8014, 8014}, {0x8015, 8015}, {0x8016, 8016},
    {0x8017, 8017}, {0x8018, 8018}, {0x8019, 8019}, {0x801D, 8029},
}};

// The ranges of listed frame types (inclusive).
constexpr std::array<std::pair<uint32_t, uint32_t>, 17> kSecretCodecFrameRanges{{
    {0x0000, 0x0000}, {0x0001, 0x0012}, {0x0014, 0x0017}, {0x001A, 0x001E}, {0x0020, 0x0023}, {0x0027, 0x0029},
    {0x0030, 0x0037}, {0x0040, 0x0041}, {0x0050, 0x0051}, {0x0060, 0x0060}, {0x0070, 0x0073}, {0x0080, 0x0084},
    {0x0090, 0x0092}, {0x8001, 0x8001}, {0x8003, 0x8009}, {0x8011, 0x8022}, {0x8030, 0x8033},
}};

// Both ends of a range count, and the gaps are unlisted: 0x0017 is found, 0x0018 is not.
bool secretCodecIsListedFrame(uint32_t frameType) {
  return std::any_of(kSecretCodecFrameRanges.begin(), kSecretCodecFrameRanges.end(),
                     [frameType](const auto& r) { return frameType >= r.first && frameType <= r.second; });
}

// Frame types whose key follows the device's encryption mode.
bool secretCodecFollowsEncryptType(uint32_t f) {
  switch (f) {
    case 0x0001: case 0x0015: case 0x0016: case 0x0017: case 0x001A: case 0x001B: case 0x0021: case 0x0022:
    case 0x0040: case 0x0041: case 0x801B: case 0x801E: case 0x801F:
      return true;
    default:
      return false;
  }
}

// Frame types that carry the device's last counter in the ack field.
bool secretCodecCarriesAck(uint32_t f) { return f == 0x8001 || f == 0x8003 || f == 0x8011 || f == 0x8012; }

// The one encryptType under which the mode-following frames are encrypted; with any other value
// they go out plain.
constexpr uint64_t kSecretCodecEncryptTypeKeyed = 1;

}  // namespace

// The renamed table is searched first because its config numbers overlap frame numbers: config
// type 17 (0x0011) gives frame 0x000F, not 0x0011. The result 0 stands for an unlisted type and is
// also the device-information frame type.
uint32_t VanyxBLESecretNewCryptology::frameTypeOfConfigType(uint32_t configType) {
  for (const auto& [frame, config] : kSecretCodecRenamedTypes) {
    if (config == configType) return frame;
  }
  // A listed frame type that is not renamed is its own config type.
  const bool renamedFrame = std::any_of(kSecretCodecRenamedTypes.begin(), kSecretCodecRenamedTypes.end(),
                                        [configType](const auto& p) { return p.first == configType; });
  // A frame number that was renamed is no config type of its own: 14 (0x000E) gives 0, since that
  // frame is reached through config type 16. Config type 21 (0x0015) is listed and not renamed, so
  // it gives 21.
  return !renamedFrame && secretCodecIsListedFrame(configType) ? configType : 0;
}

// The reverse lookup: 0x0011 gives 24 from the table, while 0x8009 is listed but not renamed and
// stays 32777. An unlisted frame type gives 0.
uint32_t VanyxBLESecretNewCryptology::configTypeOfFrameType(uint32_t frameType) {
  for (const auto& [frame, config] : kSecretCodecRenamedTypes) {
    if (frame == frameType) return config;
  }
  return secretCodecIsListedFrame(frameType) ? frameType : 0;
}

uint32_t VanyxBLESecretNewCryptology::configType2ProtocolType(uint32_t configType) const {
  return frameTypeOfConfigType(configType);
}

uint32_t VanyxBLESecretNewCryptology::protocolType2ConfigType(uint32_t frameType) const {
  return configTypeOfFrameType(frameType);
}

// Depends on two history marks: that of the session codec held by the device's config manager (dh)
// and that of this codec's own keys (sh). The key may come back empty; the caller must check it
// before encrypting.
VanyxBLESecretNewCryptology::KeyChoice VanyxBLESecretNewCryptology::chooseKey(const VanyxBLEDevicePtr& device,
                                                                           uint32_t f) const {
  // The few fields the choice reads, not a copy of the whole record (a frame is encoded per command).
  struct {
    bool bondState = false;
    bool isSupportV2Secret = false;
    bool isExecutedV2Secret = false;
    uint64_t encryptType = 0;
  } fields;
  device->updateFields([&](const VanyxBLEDeviceFields& f) {
    fields.bondState = f.bondState;
    fields.isSupportV2Secret = f.isSupportV2Secret;
    fields.isExecutedV2Secret = f.isExecutedV2Secret;
    fields.encryptType = f.encryptType;
  });
  auto config = device->configManager();
  auto sessionCodec = config ? config->cryptologyManager() : nullptr;
  const bool bound = fields.bondState;
  const bool v2 = fields.isSupportV2Secret;
  // Without a config manager or session codec the connection counts as having no history, so a
  // device with V2 support is then treated as fresh.
  const bool dh = sessionCodec ? sessionCodec->isHistoryConnectProcess() : false;
  const bool fresh = v2 && !dh;
  const bool executed = fields.isExecutedV2Secret;

  KeyChoice choice = readKeys([&](const Keys& k) {
    const bool sh = k.isHistoryConnectProcess;
    KeyChoice picked;
    if (f == kVanyxSecretFrameKey1Exchange) {
      picked = {k.secretKey1, executed ? VanyxBLESecretFlagV2ExecutedKey1 : VanyxBLESecretFlagKey1};
    } else if (f == kVanyxSecretFramePlain) {
      picked = {};
    } else if (secretCodecFollowsEncryptType(f)) {
      if (fields.encryptType != kSecretCodecEncryptTypeKeyed) {
        picked = {};
      } else if (!bound) {
        // An unbound pair frame takes the V2 form on V2 support alone, whereas the other frames
        // here also need a connection without history. With V2 support and history, 0x0001 gets
        // flag 12 and 0x0015 gets flag 2, both under key 2.
        const bool v2Form = f == kVanyxSecretFramePair ? v2 : fresh;
        picked = {k.secretKey2, v2Form ? VanyxBLESecretFlagV2Key2 : VanyxBLESecretFlagKey2};
      } else if (f == kVanyxSecretFramePair && fresh) {
        // The order matters: an executed V2 exchange wins over this codec's history. Executed
        // gives the session key with flag 15, history alone the session key with flag 5, and
        // neither falls back to key 2 with flag 12.
        if (executed) {
          picked = {k.sessionKey, VanyxBLESecretFlagV2SessionKey};
        } else if (sh) {
          picked = {k.sessionKey, VanyxBLESecretFlagSessionKey};
        } else {
          picked = {k.secretKey2, VanyxBLESecretFlagV2Key2};
        }
      } else {
        picked = {k.sessionKey, fresh ? VanyxBLESecretFlagV2SessionKey : VanyxBLESecretFlagSessionKey};
      }
    } else if (f == kVanyxSecretFrameDeviceInfo) {
      if (!bound) {
        picked = {k.secretKey1, v2 ? VanyxBLESecretFlagV2Key1 : VanyxBLESecretFlagKey1};
      } else if (fresh) {
        // The same order as for the pair frame, but between key 4 and key 1: flag 14 when
        // executed, flag 4 with history alone, flag 11 with neither.
        if (executed) {
          picked = {k.secretKey4, VanyxBLESecretFlagV2Key4};
        } else if (sh) {
          picked = {k.secretKey4, VanyxBLESecretFlagKey4};
        } else {
          picked = {k.secretKey1, VanyxBLESecretFlagV2Key1};
        }
      } else {
        picked = {k.secretKey4, VanyxBLESecretFlagKey4};
      }
    } else if (!bound && (f == 0x0005 || f == 0x0006)) {
      // These two frames use key 2 only while the device is unbound; once it is bound they take
      // the session key like the remaining types.
      picked = {k.secretKey2, fresh ? VanyxBLESecretFlagV2Key2 : VanyxBLESecretFlagKey2};
    } else {
      picked = {k.sessionKey, fresh ? VanyxBLESecretFlagV2SessionKey : VanyxBLESecretFlagSessionKey};
    }
    return picked;
  });

  auto local = std::dynamic_pointer_cast<VanyxLocalBLEActiveProtocol>(device->localActiveMgr());
  // Comes last because a local connection in progress overrides every choice above, the plain one
  // included.
  if (local && local->isLocalConnecting()) choice = {secretKey6(), VanyxBLESecretFlagKey6};
  return choice;
}

std::optional<Bytes> VanyxBLESecretNewCryptology::encodeWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                       uint32_t configType, const Bytes& data,
                                                                       VanyxError* refusal) {
  if (!device) return std::nullopt;
  const uint32_t f = configType2ProtocolType(configType);
  const KeyChoice choice = chooseKey(device, f);
  // Checked before the counter is touched, so a refused frame uses up no number.
  if (choice.flag != VanyxBLESecretFlagPlain && choice.key.empty()) {
    // Encrypting under an all-zero key would hand the payload to anyone: the command fails instead.
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretCryptology ==> no key for flag {}, frame {:#06x} refused",
               choice.flag, f);
    if (refusal) *refusal = BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretCodecThe115, "THE_BLE_SECRET_ERROR");
    return std::nullopt;
  }
  // The length field has 16 bits, so 65535 bytes is the longest payload; a longer one would be cut
  // in the cast below.
  if (data.size() > UINT16_MAX) {
    if (refusal) *refusal = BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorCommandFailed);
    return std::nullopt;
  }

  // The counter advances and is stored in one step per session, so two frames never share a number. It is
  // stored ahead of use (a write per frame cost a thousand times the frame itself): whatever was stored lies
  // above every number used, so a restored link that continues from it never repeats one.
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  device->updateFields([&](const VanyxBLEDeviceFields& f) { peripheral = f.peripheral; });
  const bool restoring = peripheral && peripheral->isWillRestoreState();
  uint32_t sn = 0;
  uint32_t ack = 0;
  // A number is used only once a stored one lies at or above it: a frame past what is durable stores (and
  // waits); otherwise the next step is stored in the background once a quarter of this one is used.
  device->updateFields([&](VanyxBLEDeviceFields& fields) {
    // The durable mark is shared with the background write's callback, which can finish after this
    // call has returned. Its result is merged into snStoredUpTo at the next frame.
    if (!fields.snDurableUpTo) fields.snDurableUpTo = std::make_shared<std::atomic<uint32_t>>(0);
    fields.snStoredUpTo = std::max(fields.snStoredUpTo, fields.snDurableUpTo->load(std::memory_order_acquire));
    if (fields.sn == 0 && restoring) {
      // The stored number may already have been used, so the restored link starts one above it:
      // 16384 stored gives 16385.
      fields.sn = static_cast<uint32_t>(VanyxBluetoothUtil::getSNWithUUID(fields.uuid)) + 1;
    } else {
      fields.sn += 1;
    }
    // Saturates at UINT32_MAX, since a wrapped sum would store a mark below the numbers in use.
    auto stepAbove = [](uint32_t n) {
      return n > UINT32_MAX - kVanyxSecretSnStoreStep ? UINT32_MAX : n + kVanyxSecretSnStoreStep;
    };
    if (fields.sn > fields.snStoredUpTo || fields.snStoredUpTo == 0) {
      // The reserved block includes the current number, hence the minus 1: counter 1 stores 16384,
      // and counter 16385 is the first to need another block.
      const uint32_t ahead = stepAbove(fields.sn) == UINT32_MAX ? UINT32_MAX : stepAbove(fields.sn) - 1;
      VanyxBluetoothUtil::storeSNWithUUID(fields.uuid, ahead);
      fields.snStoredUpTo = ahead;
      // Also lets background requests resume after a failed one: the failed request leaves
      // snRequestedUpTo above snStoredUpTo, which blocks new requests until this write catches up.
      fields.snRequestedUpTo = std::max(fields.snRequestedUpTo, ahead);
    } else if (fields.snRequestedUpTo <= fields.snStoredUpTo && fields.snStoredUpTo != UINT32_MAX &&
               fields.snStoredUpTo - fields.sn < kVanyxSecretSnStoreStep / 4 * 3) {
      const uint32_t next = stepAbove(fields.snStoredUpTo);
      fields.snRequestedUpTo = next;
      VanyxBluetoothUtil::storeSNWithUUIDInBackground(
          fields.uuid, next, [durableUpTo = fields.snDurableUpTo, next](bool durable) {
            if (!durable) return;
            uint32_t seen = durableUpTo->load(std::memory_order_relaxed);
            // Only ever raises the mark. A failed exchange reloads seen, so a callback that
            // arrives late with a smaller number ends the loop without lowering it.
            while (seen < next && !durableUpTo->compare_exchange_weak(seen, next, std::memory_order_acq_rel)) {
            }
          });
    }
    sn = fields.sn;
    ack = fields.ack;
  });

  ByteWriter plain;
  plain.u32be(sn);
  plain.u32be(secretCodecCarriesAck(f) ? ack : 0);
  plain.u16be(static_cast<uint16_t>(f));
  plain.u16be(static_cast<uint16_t>(data.size()));
  plain.bytes(data);
  Bytes body = plain.take();
  // The checksum covers header and payload and is appended high byte first. A 3-byte payload gives
  // 12 + 3 + 2 = 17 bytes, which zero padding brings to 32 before encryption.
  const uint16_t crc = OTACalcCRC(body.data(), static_cast<int32_t>(body.size()));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretCryptology ==> frame {:#06x} flag {} sn {} length {}", f,
             choice.flag, sn, data.size());

  // The flag stays outside the encryption, because the receiver needs it to pick the key.
  Bytes frame{choice.flag};
  if (choice.flag == VanyxBLESecretFlagPlain) {
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }
  Bytes iv;
  const std::string ivText = takeSecretKey1IVString();
  if (!ivText.empty()) {
    iv = vanyxsdk_dataFromHexString(ivText);
    // A preset IV is brought to exactly 16 bytes: a shorter one is filled with zeros, a longer one
    // cut.
    iv.resize(kVanyxSecretIVSize, 0);
  } else {
    iv = vanyxsdk_randomBytes(kVanyxSecretIVSize);
  }
  frame.insert(frame.end(), iv.begin(), iv.end());
  auto cipher =
      VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeEncryptWithData(body, vanyxsdk_dataFromHexString(choice.key), iv);
  if (cipher) frame.insert(frame.end(), cipher->begin(), cipher->end());
  return frame;
}

// The V2 forms name the same key texts as the basic ones, so flags 1, 11 and 16 all give key 1. A
// known flag can still return an empty text when that key is not set.
std::optional<std::string> VanyxBLESecretNewCryptology::keyOfFlag(uint8_t flag) const {
  switch (flag) {
    case VanyxBLESecretFlagKey1: case VanyxBLESecretFlagV2Key1: case VanyxBLESecretFlagV2ExecutedKey1:
      return secretKey1();
    case VanyxBLESecretFlagKey2: case VanyxBLESecretFlagV2Key2:
      return secretKey2();
    case VanyxBLESecretFlagKey3: case VanyxBLESecretFlagV2Key3:
      return secretKey3();
    case VanyxBLESecretFlagKey4: case VanyxBLESecretFlagV2Key4:
      return secretKey4();
    case VanyxBLESecretFlagSessionKey: case VanyxBLESecretFlagV2SessionKey:
      return sessionKey();
    case VanyxBLESecretFlagKey6:
      return secretKey6();
    default:
      return std::nullopt;
  }
}

std::optional<Bytes> VanyxBLESecretNewCryptology::decodeWithData(const Bytes& data) {
  if (data.empty()) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretCryptology ==> decodeData is null");
    return std::nullopt;
  }
  const uint8_t flag = data[0];
  // A frame of just the flag byte yields an empty result, not none.
  if (flag == VanyxBLESecretFlagPlain) return Bytes(data.begin() + 1, data.end());
  const auto key = keyOfFlag(flag);
  if (!key || key->empty()) {
    // Never decrypted under zeros: a flag without a key, or a key this session lacks, drops the frame.
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretCryptology ==> no key for flag {}, frame dropped",
               flag);
    return std::nullopt;
  }
  // Keeps the two slices below within the data: flag and IV take 17 bytes, and the rest is cipher
  // text.
  if (data.size() < 1 + kVanyxSecretIVSize) return std::nullopt;
  const Bytes iv(data.begin() + 1, data.begin() + 1 + kVanyxSecretIVSize);
  const Bytes cipher(data.begin() + 1 + kVanyxSecretIVSize, data.end());
  return VanyxBLEAESUtils::vanyxsdk_aes128ByCBCModeDecryptWithData(cipher, vanyxsdk_dataFromHexString(*key), iv);
}

}  // namespace vanyx
