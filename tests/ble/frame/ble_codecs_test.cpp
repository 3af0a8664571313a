// The frame codecs of the three generations against known answers computed outside the SDK: the Security
// flag and key rules, frame layout, counters and refusals; Classic ASCII-hex encryption and the expanded
// command; Plus bodies, the CRC over the server random and the key selectors.
#include <gtest/gtest.h>

#include "ble/frame/char_frame_types.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/platform/bluetooth_util.h"
#include "ble/session/base_new_config.h"
#include "ble/session/device_info.h"
#include "ble/core/active_protocols.h"
#include "ble_codec_vectors.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/hash.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "testbed/ble/older_generation_device.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::blecodectest {
namespace {

// A session manager of the Security generation as far as the codec asks.
class CodecSecretSession : public VanyxBLEBaseNewConfig {
 public:
  // This answer is what lets updateSesssionKeyWith derive a key; a device with the plain base
  // session manager keeps its old one.
  bool isSecretGeneration() const override { return true; }
};

// A local activation manager that is running.
class CodecLocalActivation : public VanyxBLEActiveProtocol, public VanyxLocalBLEActiveProtocol {
 public:
  // Set on a device, this moves config types 0x20 and 2 to flag 6 and key 6, even when the device
  // is bound.
  bool isLocalConnecting() const override { return true; }
};

// The plain part of a Security frame, decrypted with `keyHex` outside the codec (padding left on).
Bytes codecOpenSecretFrame(const Bytes& frame, const std::string& keyHex) {
  // A frame is one flag byte, a 16-byte IV and the cipher text. Flag 0 means the rest is plain, so
  // the key is not used. A failed decryption returns no bytes, which then fails the caller's
  // comparison.
  if (frame.empty() || frame[0] == 0) return Bytes(frame.begin() + (frame.empty() ? 0 : 1), frame.end());
  const Bytes iv(frame.begin() + 1, frame.begin() + 17);
  return vanyxsdk_aesCipher(VanyxAESMode::CBC, false, vanyxsdk_dataFromHexString(keyHex), iv,
                            Bytes(frame.begin() + 17, frame.end()), false)
      .value_or(Bytes{});
}

// The smaller of the two lengths keeps the range inside a result that came back short or empty.
Bytes codecPrefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + std::min(n, bytes.size())); }

class BleCodecTest : public ::testing::Test {
 protected:
  // Frame counters are stored on disk by device identifier, so each test gets its own directory;
  // otherwise a number left by one test would change what the next one reads.
  BleCodecTest() { VanyxSDKPaths::setDataDirectory(data_.path()); }

  // A device whose session manager holds `sessionCodec` (whose history flag is the device's DH).
  VanyxBLEDevicePtr device(const std::function<void(VanyxBLEDeviceFields&)>& fields,
                           std::shared_ptr<VanyxBLECryptologyProtcol> sessionCodec = nullptr) {
    // Every device made here has the same identifier and so shares one stored counter. The tests
    // of a restored link rely on this: a second device finds the number the first one left.
    auto made = VanyxBLEDeviceInfo::initWithUUID("codec-uuid", "");
    made->updateFields(fields);
    auto config = std::make_shared<CodecSecretSession>();
    // Without a codec of its own the session holds the fixture's `secret`, so the device's history
    // flag and the sending codec's are then one and the same. Replace `secret` before calling
    // device(), or the session keeps the former codec.
    config->setCryptologyManager(sessionCodec ? sessionCodec : secret);
    made->setConfigManager(config);
    // The fixture holds a reference too, so the session manager lives as long as the test whatever
    // the device itself keeps.
    configs_.push_back(config);
    return made;
  }

  void installSecretKeys(VanyxBLESecretNewCryptology& codec) {
    codec.setSecretKey1(kCodecKey1);
    codec.setSecretKey2(kCodecKey2);
    codec.setSecretKey3(kCodecKey3);
    codec.setSecretKey4(kCodecKey4);
    codec.setSessionKey(kCodecSessionKey);
    codec.setSecretKey6(kCodecKey6);
    // Fixes the IV of the next encrypted frame. With it the whole frame is predictable and can be
    // compared byte for byte; the frames after it get another IV.
    codec.setSecretKey1IVString(vanyxsdk_hexString(bleCodecVector("iv")));
  }

  testbed::TempDir data_{"vanyx-blecodec"};
  std::shared_ptr<VanyxBLESecretNewCryptology> secret = std::make_shared<VanyxBLESecretNewCryptology>();
  std::vector<std::shared_ptr<VanyxBLEConfigProtocol>> configs_;
};

TEST_F(BleCodecTest, SecretFramesMatchTheKnownAnswers) {
  // A length of 0 means that only the bytes are compared. For the others the size is 1 flag byte +
  // 16 IV bytes + the padded cipher text: 1 + 16 + 16 = 33 for a 14-byte plain part, and 1 + 16 +
  // 32 = 49 for a 16-byte one.
  struct Case {
    const char* vector;
    uint32_t configType;
    Bytes payload;
    uint32_t ack;
    size_t length;
  };
  const Case cases[] = {
      {"sec_info_bound", 0, {}, 0, 33},             // 14-byte plain part, one block
      {"sec_dp_2byte", 2, {0x01, 0x02}, 0, 49},     // 16-byte plain part, a whole block of padding
      {"sec_ack_8001", 8001, {0xAA}, 0x01020304, 0},  // carries the device's counter
      {"sec_ack_8004", 8004, {0xAA}, 0x01020304, 0},  // does not
      {"sec_plain_frame_0020", 0x20, {0x07}, 0, 0},  // always plain
      {"sec_config14", 14, {0x0E}, 0, 0},           // no frame type: goes out as 0x0000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    // A new codec for each case, because the IV that is set serves one frame only. With a shared
    // codec the second encrypted case would carry another IV and miss its vector.
    secret = std::make_shared<VanyxBLESecretNewCryptology>();
    installSecretKeys(*secret);
    auto bound = device([&](VanyxBLEDeviceFields& f) {
      f.bondState = true;
      f.ack = c.ack;
    });
    VanyxError refusal;
    auto frame = secret->encodeWithDeviceInfo(bound, c.configType, c.payload, &refusal);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, bleCodecVector(c.vector));
    if (c.length) {
      EXPECT_EQ(frame->size(), c.length);
    }
  }
}

// The history flag exists twice: `dh` belongs to the codec held by the device's session, `sh` to
// the codec that encodes. For a bound V2 device either one moves device information from flag 11
// and key 1 to flag 4 and key 4. An unbound device stays at 11 even with `dh` set.
TEST_F(BleCodecTest, SecretFlagAndKeyFollowTheSendingRules) {
  struct Case {
    const char* name;
    uint32_t configType;
    bool bound, v2, executed, dh, sh;
    uint64_t encryptType;
    bool localConnecting;
    uint8_t flag;
    std::string key;
  };
  // In most rows the flag's last digit follows the key: 1, 2, 4 and 6 for the keys of those
  // numbers, 5 for the session key, with 10 added for a V2 device without history. A bound V2
  // device that has neither executed V2 nor has history still pairs as if unbound, with flag 12
  // and key 2. The key exchange after V2 is the exception: flag 16 with key 1.
  const Case cases[] = {
      {"key exchange", 20, false, false, false, false, false, 0, false, 1, kCodecKey1},
      {"key exchange after V2", 20, true, true, true, false, false, 0, false, 16, kCodecKey1},
      {"0x0020 plain", 0x20, true, true, false, false, false, 1, false, 0, ""},
      {"0x0020 local activation", 0x20, true, false, false, false, false, 0, true, 6, kCodecKey6},
      {"0x0015 mode 0 plain", 0x15, true, false, false, false, false, 0, false, 0, ""},
      {"0x0015 unbound", 0x15, false, false, false, false, false, 1, false, 2, kCodecKey2},
      {"0x0015 unbound fresh", 0x15, false, true, false, false, false, 1, false, 12, kCodecKey2},
      {"0x0015 bound", 0x15, true, false, false, false, false, 1, false, 5, kCodecSessionKey},
      {"0x0015 bound fresh", 0x15, true, true, false, false, false, 1, false, 15, kCodecSessionKey},
      {"0x0015 bound history", 0x15, true, true, false, true, false, 1, false, 5, kCodecSessionKey},
      {"pair unbound V2 history", 1, false, true, false, true, false, 1, false, 12, kCodecKey2},
      {"pair bound fresh executed", 1, true, true, true, false, false, 1, false, 15, kCodecSessionKey},
      {"pair bound fresh own history", 1, true, true, false, false, true, 1, false, 5, kCodecSessionKey},
      {"pair bound fresh", 1, true, true, false, false, false, 1, false, 12, kCodecKey2},
      {"info unbound", 0, false, false, false, false, false, 0, false, 1, kCodecKey1},
      {"info unbound V2", 0, false, true, false, true, false, 0, false, 11, kCodecKey1},
      {"info bound fresh executed", 0, true, true, true, false, false, 0, false, 14, kCodecKey4},
      {"info bound fresh own history", 0, true, true, false, false, true, 0, false, 4, kCodecKey4},
      {"info bound fresh", 0, true, true, false, false, false, 0, false, 11, kCodecKey1},
      {"info bound history", 0, true, true, false, true, false, 0, false, 4, kCodecKey4},
      {"unbind unbound", 5, false, false, false, false, false, 0, false, 2, kCodecKey2},
      {"unbind unbound fresh", 5, false, true, false, false, false, 0, false, 12, kCodecKey2},
      {"DP bound", 2, true, false, false, false, false, 0, false, 5, kCodecSessionKey},
      {"DP fresh", 2, false, true, false, false, false, 0, false, 15, kCodecSessionKey},
      {"DP local activation", 2, true, false, false, false, false, 0, true, 6, kCodecKey6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two separate codecs are needed here. With one codec for both roles, the `dh` and `sh`
    // columns would set the same flag and the later call would win.
    auto sessionCodec = std::make_shared<VanyxBLESecretNewCryptology>();
    sessionCodec->setIsHistoryConnectProcess(c.dh);
    secret = std::make_shared<VanyxBLESecretNewCryptology>();
    installSecretKeys(*secret);
    secret->setIsHistoryConnectProcess(c.sh);
    auto made = device(
        [&](VanyxBLEDeviceFields& f) {
          f.bondState = c.bound;
          f.isSupportV2Secret = c.v2;
          f.isExecutedV2Secret = c.executed;
          f.encryptType = c.encryptType;
        },
        sessionCodec);
    if (c.localConnecting) made->setLocalActiveMgr(std::make_shared<CodecLocalActivation>());
    auto frame = secret->encodeWithDeviceInfo(made, c.configType, {}, nullptr);
    ASSERT_TRUE(frame);
    // The flag travels in clear as the first byte, so it can be checked without a key. Decrypting
    // with the expected key then proves that the flag and the key belong together.
    EXPECT_EQ((*frame)[0], c.flag);
    const uint32_t frameType = VanyxBLESecretNewCryptology::frameTypeOfConfigType(c.configType);
    char name[32];
    // The expected plain part is looked up by frame type, not by config type: frame type 2 reads
    // sec_plain_0002.
    std::snprintf(name, sizeof name, "sec_plain_%04x", frameType);
    // With no payload the plain part is 14 bytes long. Cutting there drops the padding that the
    // helper leaves on and lets plain and encrypted frames share one vector.
    EXPECT_EQ(codecPrefix(codecOpenSecretFrame(*frame, c.key), 14), bleCodecVector(name));
  }
}

TEST_F(BleCodecTest, SecretRefusesAFrameWhoseKeyIsMissingAndDecodesOnlyUnderHeldKeys) {
  // No keys are installed in this test, so an encrypted frame has nothing to be encrypted with.
  auto bound = device([](VanyxBLEDeviceFields& f) { f.bondState = true; });
  VanyxError refusal;
  EXPECT_FALSE(secret->encodeWithDeviceInfo(bound, 2, {0x01}, &refusal));
  EXPECT_EQ(refusal.code, 115);
  EXPECT_EQ(refusal.message, "THE_BLE_SECRET_ERROR");
  // The key is checked before the counter moves. If a refused frame used up a number, the next one
  // sent would leave a gap.
  EXPECT_EQ(bound->fields().sn, 0u);  // no number used up
  auto plain = secret->encodeWithDeviceInfo(bound, 0x20, {0x07}, nullptr);  // plain frames still go out
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0], 0);

  const Bytes dp = bleCodecVector("sec_dp_2byte");
  EXPECT_FALSE(secret->decodeWithData(dp));  // no session key held: dropped, never tried with zeros
  secret->setSessionKey(kCodecSessionKey);
  auto opened = secret->decodeWithData(dp);
  ASSERT_TRUE(opened);
  // Decoding leaves the padding on: 16 plain bytes and a whole block of 16 more. Whoever reads the
  // result must take the payload length from the header.
  EXPECT_EQ(opened->size(), 32u);
  // Reads as counter 1, acknowledged counter 0, frame type 2, payload length 2 and the payload 1,
  // 2. The numbers are big-endian, in 4, 4, 2 and 2 bytes.
  EXPECT_EQ(codecPrefix(*opened, 14), Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 2, 1, 2}));
  // For flag 0 the flag byte is dropped and the rest is returned as it stands.
  EXPECT_EQ(*secret->decodeWithData({0x00, 0x0A, 0x0B}), Bytes({0x0A, 0x0B}));
  EXPECT_FALSE(secret->decodeWithData({}));
  for (uint8_t flag : {7, 8, 9, 10, 17, 200}) {
    Bytes frame = dp;
    // Only the flag differs from the frame that has just opened, so the flag alone causes the
    // refusal.
    frame[0] = flag;
    EXPECT_FALSE(secret->decodeWithData(frame)) << int(flag);
  }
  // Twenty bytes leave 3 bytes of cipher text after the flag and the IV.
  Bytes truncated(dp.begin(), dp.begin() + 20);  // cipher text not whole blocks
  EXPECT_FALSE(secret->decodeWithData(truncated));
}

TEST_F(BleCodecTest, SecretCounterIsPersistedUnsignedAndTheOneShotIVIsUsedOnce) {
  installSecretKeys(*secret);
  auto bound = device([](VanyxBLEDeviceFields& f) {
    f.bondState = true;
    // The largest positive 32-bit signed number. The counter is raised before it is sent, so the
    // first frame carries 0x80000000, which a signed counter could not hold.
    f.sn = 0x7FFFFFFF;
  });
  auto first = secret->encodeWithDeviceInfo(bound, 2, {}, nullptr);
  auto second = secret->encodeWithDeviceInfo(bound, 2, {}, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Bytes(first->begin() + 1, first->begin() + 17), bleCodecVector("iv"));
  EXPECT_NE(Bytes(second->begin() + 1, second->begin() + 17), bleCodecVector("iv"));
  EXPECT_EQ(codecPrefix(codecOpenSecretFrame(*first, kCodecSessionKey), 4), Bytes({0x80, 0, 0, 0}));
  EXPECT_EQ(codecPrefix(codecOpenSecretFrame(*second, kCodecSessionKey), 4), Bytes({0x80, 0, 0, 1}));
  // Stored ahead once for both: a restored link continues above every number used.
  EXPECT_EQ(static_cast<uint32_t>(VanyxBluetoothUtil::getSNWithUUID("codec-uuid")),
            0x80000000u + kVanyxSecretSnStoreStep - 1);
  // Places the counter on the last reserved number. The next frame uses 0x80000000 + step, the
  // first number outside the reserve, and so has to reserve another step.
  bound->updateFields([](VanyxBLEDeviceFields& f) { f.sn = 0x80000000u + kVanyxSecretSnStoreStep - 1; });
  ASSERT_TRUE(secret->encodeWithDeviceInfo(bound, 2, {}, nullptr));  // past the stored step: stored again
  EXPECT_EQ(static_cast<uint32_t>(VanyxBluetoothUtil::getSNWithUUID("codec-uuid")),
            0x80000000u + 2 * kVanyxSecretSnStoreStep - 1);
}

// Once a quarter of a stored step is used the next step is stored in the background; what is on disk then
// (read again as after a crash) lies above every number used, so a restored link never repeats one.
TEST_F(BleCodecTest, SecretCounterStoresItsNextStepInTheBackgroundAndARestoredLinkStaysAboveEveryUsedNumber) {
  installSecretKeys(*secret);
  auto bound = device([](VanyxBLEDeviceFields& f) { f.bondState = true; });
  Bytes lastSn;
  // The loop sends a quarter of a step plus two frames. Its first number is 1, so the counter ends
  // at step / 4 + 2, just past the point where the next step is written.
  for (uint32_t i = 0; i <= kVanyxSecretSnStoreStep / 4 + 1; ++i) {
    auto frame = secret->encodeWithDeviceInfo(bound, 2, {}, nullptr);
    ASSERT_TRUE(frame);
    lastSn = codecPrefix(codecOpenSecretFrame(*frame, kCodecSessionKey), 4);
  }
  const uint32_t used = (uint32_t{lastSn[0]} << 24) | (uint32_t{lastSn[1]} << 16) | (uint32_t{lastSn[2]} << 8) | lastSn[3];
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(1), "codec-test-barrier");  // lands behind the background write
  VanyxSDKPaths::setDataDirectory(data_.path());                            // the files read again
  // The first frame, number 1, reserved up to 1 + step - 1 = step, and the background write added
  // one more step. Finding only one step here would mean that the early write never reached the
  // disk.
  EXPECT_EQ(static_cast<uint32_t>(VanyxBluetoothUtil::getSNWithUUID("codec-uuid")), 2 * kVanyxSecretSnStoreStep);

  auto peripheral = VanyxBLEPeripheral::initWithCBPeripheral(nullptr);
  // The restore mark makes the codec start from the stored counter. The new device itself has no
  // number set, and counting on from that would repeat numbers already sent.
  peripheral->setIsWillRestoreState(true);
  auto restored = device([&](VanyxBLEDeviceFields& f) {
    f.bondState = true;
    f.peripheral = peripheral;
  });
  auto frame = secret->encodeWithDeviceInfo(restored, 2, {}, nullptr);
  ASSERT_TRUE(frame);
  const Bytes next = codecPrefix(codecOpenSecretFrame(*frame, kCodecSessionKey), 4);
  const uint32_t continued = (uint32_t{next[0]} << 24) | (uint32_t{next[1]} << 16) | (uint32_t{next[2]} << 8) | next[3];
  // Only the order matters. The restored link continues from the reserved value and skips the
  // numbers between `used` and the end of the reserve.
  EXPECT_GT(continued, used);
}

TEST_F(BleCodecTest, SecretRestoredLinkContinuesAboveTheStoredCounter) {
  installSecretKeys(*secret);
  // Puts a known number under the shared identifier, as an earlier link would have left it. The
  // next frame must carry 101, one above it.
  VanyxBluetoothUtil::storeSNWithUUID("codec-uuid", 100);
  auto peripheral = VanyxBLEPeripheral::initWithCBPeripheral(nullptr);
  peripheral->setIsWillRestoreState(true);
  auto restored = device([&](VanyxBLEDeviceFields& f) {
    f.bondState = true;
    f.peripheral = peripheral;
  });
  auto frame = secret->encodeWithDeviceInfo(restored, 2, {}, nullptr);
  ASSERT_TRUE(frame);
  EXPECT_EQ(codecPrefix(codecOpenSecretFrame(*frame, kCodecSessionKey), 4), Bytes({0, 0, 0, 101}));
  // At least 101 and not exactly 101, because numbers are stored ahead of their use.
  EXPECT_GE(static_cast<uint32_t>(VanyxBluetoothUtil::getSNWithUUID("codec-uuid")), 101u);
}

TEST_F(BleCodecTest, SecretTablesConvertBetweenConfigAndFrameTypes) {
  // No single formula covers the table: 0x8011 pairs with decimal 8011, 0x801D with 8029, and
  // 0x8008 with itself. A new type needs its own entry in both directions.
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {0x0000, 0},     {0x0001, 1},     {0x000D, 13},    {0x000E, 16},    {0x000F, 17},
      {0x0010, 18},    {0x0011, 24},    {0x0012, 19},    {0x0027, 36},    {0x8001, 8001},
      {0x8007, 8007},  {0x8008, 0x8008}, {0x8011, 8011}, {0x8019, 8019},  {0x801A, 0x801A},
      {0x801D, 8029},  {0x8022, 0x8022}, {0x8033, 0x8033},
  };
  for (const auto& [frame, config] : pairs) {
    EXPECT_EQ(secret->protocolType2ConfigType(frame), config) << frame;
    EXPECT_EQ(secret->configType2ProtocolType(config), frame) << config;
  }
  // An unknown type gives 0, which is also the number of the device information type. The result
  // alone doesn't tell a caller which of the two it got.
  EXPECT_EQ(secret->protocolType2ConfigType(0x0013), 0u);
  EXPECT_EQ(secret->configType2ProtocolType(14), 0u);
  EXPECT_EQ(secret->configType2ProtocolType(15), 0u);
  EXPECT_EQ(secret->configType2ProtocolType(0x8002 + 0x100), 0u);
}

TEST_F(BleCodecTest, SessionKeyIsDerivedOnlyForSecuritySessionsWithALocalKey) {
  secret->setLocalKey("abcdefgh");
  secret->setSecretKey("s3cr");
  secret->setSrand(std::string("0a0b"));
  secret->setSrand(std::nullopt);  // an absent value keeps the old one
  auto v2 = device([](VanyxBLEDeviceFields& f) { f.isSupportV2Secret = true; });
  secret->updateSesssionKeyWith(v2);
  // The V2 source is the whole local key, the secret key and the random value: 8 + 4 + 2 = 14
  // bytes, kept as hex.
  const std::string v2Hex = vanyxsdk_hexString(std::string_view("abcdefgh")) +
                            vanyxsdk_hexString(std::string_view("s3cr")) + "0a0b";
  EXPECT_EQ(secret->sessionKeyHex(), v2Hex);
  // The digest is taken over the decoded bytes, not over the hex text; hashing the text would give
  // another key.
  EXPECT_EQ(secret->sessionKey(), vanyxsdk_md5String(vanyxsdk_dataFromHexString(v2Hex)));

  // With history the source shrinks to the first six characters of the local key and the random
  // value, 6 + 2 = 8 bytes. The secret key drops out although the device supports V2.
  secret->setIsHistoryConnectProcess(true);
  secret->updateSesssionKeyWith(v2);
  EXPECT_EQ(secret->sessionKeyHex(), vanyxsdk_hexString(std::string_view("abcdef")) + "0a0b");

  auto plainSession = VanyxBLEDeviceInfo::initWithUUID("other", "");
  auto base = VanyxBLEBaseNewConfig::create();
  plainSession->setConfigManager(base);
  // A marker that no derivation could produce, so any write to the session key would show.
  secret->setSessionKey("unchanged");
  secret->updateSesssionKeyWith(plainSession);  // not a Security session
  EXPECT_EQ(secret->sessionKey(), "unchanged");
}

TEST_F(BleCodecTest, ClassicEncryptsAsciiHexAndDecodesTheExpandedCommand) {
  VanyxBLEClassicNewCryptology classic;
  auto anyDevice = device([](VanyxBLEDeviceFields&) {});
  VanyxError refusal;
  EXPECT_FALSE(classic.encodeWithDeviceInfo(anyDevice, 2, {1, 1, 1, 1}, &refusal));  // no key yet
  EXPECT_EQ(refusal.code, 115);
  classic.setSessionKeyHex(kCodecClassicKeyHex);
  EXPECT_EQ(*classic.encodeWithDeviceInfo(anyDevice, 2, {1, 1, 1, 1}, nullptr), bleCodecVector("classic_dp_01010101"));
  // Whether a frame is encrypted depends on its type and on its direction. Device information and
  // frame type 4 go out as they are; frame type 209 is encrypted, so 2 bytes grow to one block of
  // 16.
  EXPECT_EQ(*classic.encodeWithDeviceInfo(anyDevice, 0, {1, 2}, nullptr), Bytes({1, 2}));   // device information
  EXPECT_EQ(*classic.encodeWithDeviceInfo(anyDevice, 91, {1, 2}, nullptr), Bytes({1, 2}));  // frame type 4
  EXPECT_EQ(classic.encodeWithDeviceInfo(anyDevice, 14, {1, 2}, nullptr)->size(), 16u);  // frame type 209

  const Bytes cipher = bleCodecVector("classic_expand_cipher");
  // Receiving reverses the rule for these two types: frame type 4, sent in plain, is decrypted,
  // and 209, sent encrypted, is passed through unchanged.
  EXPECT_EQ(*classic.decodeWithConfigType(91, cipher), Bytes({1, 2, 3}));  // frame type 4 is decrypted
  EXPECT_EQ(*classic.decodeWithConfigType(14, cipher), cipher);             // 209 is not
  // The lead byte 0x85 marks an expanded command as encrypted. It is taken off before decryption,
  // since with it the cipher text would be one byte too long for whole blocks.
  Bytes expanded{0x85};
  expanded.insert(expanded.end(), cipher.begin(), cipher.end());
  EXPECT_EQ(*classic.decodeWithConfigType(100, expanded), Bytes({1, 2, 3}));
  EXPECT_EQ(*classic.decodeWithConfigType(100, cipher), cipher);  // type 10 without 0x85
  EXPECT_FALSE(classic.decodeWithConfigType(2, {}));
  EXPECT_FALSE(classic.decodeWithConfigType(2, {1, 2, 3}));  // not whole blocks
}

TEST_F(BleCodecTest, PlusFramesKeysAndSelectors) {
  VanyxBLEPlusNewCryptology plus;
  plus.setLocalKey(kCodecPlusLocalKey);
  plus.setRandomHex(kCodecPlusRandomHex);
  plus.setPlusSecretKey1(kCodecPlusSecretKey1);
  plus.setPlusServerRand(kCodecPlusServerRand);
  struct Case {
    const char* vector;
    uint32_t configType;
    bool bound;
    Bytes payload;
  };
  const Case cases[] = {
      {"plus_dp_bound", 2, true, {1, 2}},
      {"plus_pair_unbound", 1, false, {9}},
      {"plus_info_unbound", 0, false, {}},  // server random in plain, in the CRC too
      {"plus_info_bound", 0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    auto made = device([&](VanyxBLEDeviceFields& f) { f.bondState = c.bound; });
    auto frame = plus.encodeWithDeviceInfo(made, c.configType, c.payload, nullptr);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, bleCodecVector(c.vector));
    // Each case has a new device whose counter starts at zero, so one frame brings it to 1.
    EXPECT_EQ(made->fields().sn, 1u);
  }
  // This key is never set in the test; the codec derives it from the values given above.
  EXPECT_EQ(plus.plusSecretKey2(), vanyxsdk_hexString(bleCodecVector("plus_key2")));
  VanyxError refusal;
  auto made = device([](VanyxBLEDeviceFields& f) { f.bondState = true; });
  VanyxBLEPlusNewCryptology keyless;
  EXPECT_FALSE(keyless.encodeWithDeviceInfo(made, 2, {1}, &refusal));
  EXPECT_EQ(refusal.code, 115);
  EXPECT_FALSE(plus.encodeWithDeviceInfo(made, 2, Bytes(300, 0x01), &refusal));
  EXPECT_EQ(refusal.code, 124);
  // A payload of 255 bytes still fits and makes a frame of 272 bytes, seventeen blocks of 16. The
  // 300 bytes above are refused with 124, a code apart from the 115 of a missing key.
  EXPECT_EQ(plus.encodeWithDeviceInfo(made, 2, Bytes(255, 0x01), nullptr)->size(), 272u);

  // From the device: selector 4 (the auth key) marks the device bound, but only once the session confirms
  // the frame (its CRC matched): a frame anyone can send, which fails to decrypt or is never confirmed,
  // changes neither the bound state nor a key. A result below 6 bytes is refused; a selector without key
  // opens nothing.
  auto unbound = device([](VanyxBLEDeviceFields&) {});
  // Decoding takes no device, so this call is needed to tie `unbound` to the codec. Without it,
  // the confirmation below would have no device to mark as bound.
  plus.encodeWithDeviceInfo(unbound, 2, {}, nullptr);
  plus.setPlusAuthKey("");
  EXPECT_FALSE(plus.decodeWithPlusType(4, Bytes(16, 0x5C)));  // forged: does not decrypt
  EXPECT_FALSE(unbound->fields().bondState);
  EXPECT_TRUE(plus.plusAuthKey().empty());
  auto body = plus.decodeWithPlusType(4, bleCodecVector("plus_from_device_auth"));
  ASSERT_TRUE(body);
  // The last two bytes are copied from the result itself, so this checks the length of 11 and the
  // first nine bytes but not the CRC.
  EXPECT_EQ(*body, Bytes({0, 7, 3, 5, 1, 1, 1, 1, 1, (*body)[9], (*body)[10]}));
  EXPECT_FALSE(unbound->fields().bondState);  // opened, but its CRC is the session's to check
  EXPECT_TRUE(plus.plusAuthKey().empty());
  // Confirmation is the second half of decoding: it takes over the key that opened the frame and
  // marks the device. It must follow a successful decode of the same selector.
  plus.confirmPlusType(4);
  EXPECT_TRUE(unbound->fields().bondState);
  // The key is the MD5 of the first six characters of the local key, here "abcdef".
  EXPECT_EQ(plus.plusAuthKey(), vanyxsdk_md5String(std::string(kCodecPlusLocalKey).substr(0, 6)));
  // A local key too short to derive from: the keys stored before still open selectors 4 and 5.
  VanyxBLEPlusNewCryptology stored;
  // Five characters, one fewer than the six the derivation takes.
  stored.setLocalKey("short");
  stored.setPlusAuthKey(plus.plusAuthKey());
  EXPECT_EQ(stored.decodeWithPlusType(4, bleCodecVector("plus_from_device_auth")), body);
  // Selector 4 reads the auth key and selector 5 the session key. With the same value in both, one
  // vector serves for both selectors.
  stored.setSessionKey(plus.plusAuthKey());
  EXPECT_EQ(stored.decodeWithPlusType(5, bleCodecVector("plus_from_device_auth")), body);
  stored.confirmPlusType(5);  // nothing derived: the stored keys stay
  EXPECT_EQ(stored.sessionKey(), plus.plusAuthKey());
  EXPECT_FALSE(VanyxBLEPlusNewCryptology().decodeWithPlusType(4, bleCodecVector("plus_from_device_auth")));
  EXPECT_FALSE(plus.decodeWithPlusType(4, bleCodecVector("plus_from_device_short")));
  // Selector 12 is 4 with bit 3 set, which raises the shortest accepted result from 6 to 22 bytes.
  // This frame opens to 11.
  EXPECT_FALSE(plus.decodeWithPlusType(12, bleCodecVector("plus_from_device_auth")));  // needs 22 with bit 3
  EXPECT_FALSE(plus.decodeWithPlusType(3, bleCodecVector("plus_from_device_auth")));
  EXPECT_FALSE(plus.decodeWithPlusType(4, {}));
}

TEST_F(BleCodecTest, PlusDecodingAcceptsTheShortestFrameAndRefusesOneByteLess) {
  VanyxBLEPlusNewCryptology plus;
  plus.setPlusSecretKey1(kCodecPlusSecretKey1);
  const Bytes key = testbed::OlderGenerationBleDevice::bytesOfHex(kCodecPlusSecretKey1);
  struct Case {
    uint32_t selector;
    size_t length;
    bool accepted;
  };
  // Selector 9 is 1 with bit 3 set, so both use key 1 and differ only in their minimum. Each pair
  // of cases stands on either side of that limit.
  const Case cases[] = {{1, 6, true}, {1, 5, false}, {9, 22, true}, {9, 21, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.selector) + "/" + std::to_string(c.length));
    // Lengths 5 and 6 both fill one block, and 21 and 22 both fill two. The cipher length can't
    // tell them apart, so the limit must be checked on the decrypted bytes.
    const Bytes plain(c.length, 0x3C);
    auto frame = testbed::OlderGenerationBleDevice::aesEcb(true, key, plain);
    ASSERT_TRUE(frame);
    auto opened = plus.decodeWithPlusType(c.selector, *frame);
    EXPECT_EQ(opened.has_value(), c.accepted);
    if (opened) {
      // Unlike the Security codec, this one returns the data without its padding.
      EXPECT_EQ(*opened, plain);
    }
  }
}

TEST(BleCharFrameTypesTest, OneTableBothWays) {
  const std::pair<uint32_t, uint32_t> pairs[] = {{0, 0},    {1, 1},    {2, 2},    {3, 3},   {4, 5},
                                                 {5, 6},    {12, 12},  {13, 13},  {14, 209}, {15, 210},
                                                 {16, 11},  {17, 14},  {18, 15},  {91, 4},  {100, 10}};
  for (const auto& [config, frame] : pairs) {
    EXPECT_EQ(vanyxBLECharFrameTypeOfConfigType(config), frame);
    EXPECT_EQ(vanyxBLECharConfigTypeOfFrameType(frame), config);
  }
  // Config type 6 has no entry although frame type 6 exists, as the partner of config type 5. The
  // two numberings must not be mixed, and an unknown number gives 0 in both directions.
  EXPECT_EQ(vanyxBLECharFrameTypeOfConfigType(6), 0u);
  EXPECT_EQ(vanyxBLECharConfigTypeOfFrameType(7), 0u);
}

}  // namespace
}  // namespace vanyx::blecodectest
