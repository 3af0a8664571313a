// The beacon-mesh advert bytes against the known answers of data/make_beacon_mesh_vectors.py: device frames
// of each type, the phone's pairing, extra and recovery packages with their framing, the unbind advert and
// its key check, AES-128-CFB under the device IV, and the control adverts of every command.
#include <gtest/gtest.h>

#include "beacon_mesh_vectors.h"
#include "foundation/text_util.h"
#include "mesh/beacon/service/beacon_adv_service.h"
#include "mesh/beacon/service/mesh_beacon_mesh_advertising_task.h"
#include "mesh/beacon/service/mesh_beacon_packages.h"
#include "mesh/beacon/service/mesh_sub_package_advertising_manager.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/mesh_beacon_crc8.h"
#include "mesh/sig/mesh_settings.h"

namespace vanyx {
namespace {

using beaconmeshtest::meshList;
using beaconmeshtest::meshText;
using beaconmeshtest::meshVector;
using Frame = VanyxMeshBeaconAdverstingQuickFrame;

// Lower-cases every text, so a comparison with a list of the vectors does not hang on the letter
// case uuidString() gives. The order is kept: entry i is UUID i.
std::vector<std::string> texts(const std::vector<BleUuid>& uuids) {
  std::vector<std::string> out;
  for (const auto& uuid : uuids) out.push_back(vanyxsdk_asciiLower(uuid.uuidString()));
  return out;
}

// Every text must parse as a UUID, because the result of fromString is dereferenced unchecked.
std::vector<BleUuid> uuidsOf(const std::vector<std::string>& list) {
  std::vector<BleUuid> out;
  for (const auto& text : list) out.push_back(*BleUuid::fromString(text));
  return out;
}

// Returned by value, so a test can spoil its own copy. The braces fill by position: network key,
// application key, IV index.
VanyxMeshBeaconNetworkKeys networkKeys() {
  return {meshVector("in_net_key"), meshVector("in_app_key"), meshVector("in_iv_index")};
}

// A pairing task for the scripted device, its frame read from the scripted type-1 advert.
std::shared_ptr<VanyxMeshTask> scriptedTask() {
  // The MAC and the device random are taken from this frame. The random later forms the IV, so a
  // task without its quick frame cannot encrypt anything.
  auto task = VanyxMeshTask::initWithQuickFrame(Frame::frameWithBeaconData(meshVector("frame_type1")));
  // pairKey is kept as hex text, two characters for each key byte, while the two addresses below
  // are raw bytes. Code that needs the key itself converts it back first.
  task->pairKey = vanyxsdk_hexString(meshVector("in_pair_key"));
  task->unicastAddr = meshVector("in_unicast");
  task->localId = meshVector("in_publish");
  return task;
}

TEST(BeaconMeshFrameTest, DeviceFramesAreClassifiedByHeaderAndCheckedByCrc) {
  Bytes badCrc = meshVector("frame_type1");
  // Byte 25 is the check byte over bytes 0 to 24. One flipped bit there leaves every field intact,
  // so only the CRC check can refuse the frame.
  badCrc[25] ^= 0x01;
  Bytes longer = meshVector("frame_type1");
  // The first 26 bytes are still a correct frame with a matching CRC, so this case is refused for
  // its length alone.
  longer.push_back(0x00);
  Bytes phonePackage = meshVector("package1");  // a phone package is no device frame
  struct Case {
    const char* name;
    Bytes data;
    uint64_t type;  // 0: no frame
  } cases[] = {
      {"unprovisioned", meshVector("frame_type1"), kVanyxMeshBeaconFrameUnprovisioned},
      {"network bit set", meshVector("frame_c0"), kVanyxMeshBeaconFrameUnprovisioned},
      {"provisioned", meshVector("frame_type2"), kVanyxMeshBeaconFrameProvisioned},
      {"recovery advert", meshVector("frame_type3"), kVanyxMeshBeaconFrameRecoveryAdvert},
      {"recovery answer", meshVector("frame_type4"), kVanyxMeshBeaconFrameRecoveryAnswer},
      {"wrong crc", badCrc, 0},
      {"25 bytes", Bytes(meshVector("frame_type1").begin(), meshVector("frame_type1").end() - 1), 0},
      {"27 bytes", longer, 0},
      {"phone package", phonePackage, 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = Frame::frameWithBeaconData(c.data);
    // Checks both directions at once: a frame must come back exactly when the case names a type. A
    // mismatch ends the whole test, not just this case.
    ASSERT_EQ(frame != nullptr, c.type != 0);
    if (!frame) continue;
    EXPECT_EQ(frame->type, c.type);
    EXPECT_EQ(frame->mac, "a1b2c3d4e5f6");
    // The received bytes are kept unchanged, which matters because the encrypted part of an answer
    // is later cut out of them.
    EXPECT_EQ(frame->advertiseingData, c.data);
  }
}

TEST(BeaconMeshFrameTest, UnprovisionedFrameReadFromItsUuidTexts) {
  auto frame = Frame::frameWithAdverstingData(uuidsOf(meshList("frame_type1_uuids")));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, kVanyxMeshBeaconFrameUnprovisioned);
  EXPECT_EQ(frame->pid, "bmpid001");
  EXPECT_EQ(frame->device_rand, "0badcafe");
  EXPECT_EQ(frame->auth, "11223344");
  // 0x03 has bits 0 and 1 set, so both abilities checked below are true. The loop further down
  // sets them one at a time.
  EXPECT_EQ(frame->category_bit, Bytes{0x03});
  EXPECT_EQ(frame->rfu, Bytes{0x00});
  EXPECT_TRUE(frame->needPublishAddr());
  EXPECT_TRUE(frame->supportRecovery());
  EXPECT_FALSE(frame->version);

  // Category bits one by one; a product id that is not UTF-8 is none, the frame still read.
  struct Case {
    uint8_t category;
    bool publish, recovery;
  };
  // 0x01 sets only bit 0, the publish address; 0x02 sets only bit 1, recovery. A mix-up of the two
  // bits would fail both rows.
  for (const Case c : {Case{0x00, false, false}, Case{0x01, true, false}, Case{0x02, false, true}}) {
    Bytes data = meshVector("frame_type1");
    data[23] = c.category;
    // The byte 0xFF cannot occur in UTF-8 text, so this one byte inside the product id makes the
    // whole id unreadable.
    data[7] = 0xFF;
    // Must come after both edits. With the old check byte the frame would be refused, as in the
    // wrong-CRC case, and no field could be tested.
    data[25] = crc8(data.data(), 25);
    auto changed = Frame::frameWithBeaconData(data);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->needPublishAddr(), c.publish);
    EXPECT_EQ(changed->supportRecovery(), c.recovery);
    EXPECT_FALSE(changed->pid);
  }
}

TEST(BeaconMeshFrameTest, ProvisionedAnswerDecryptsUnderTheDeviceIVAndFillsItsFields) {
  auto frame = Frame::frameWithBeaconData(meshVector("frame_type2"));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->needPublishAddr());
  EXPECT_FALSE(frame->supportRecovery());
  // Bytes 7 to 24 are the 18 encrypted bytes; the check byte at 25 stays out of the range.
  const Bytes encrypted(frame->advertiseingData.begin() + 7, frame->advertiseingData.begin() + 25);
  // Until the body is decrypted, this field holds the first two bytes of ciphertext and must not
  // be read as a category.
  EXPECT_EQ(frame->mesh_categroy, Bytes(encrypted.begin(), encrypted.begin() + 2));  // as received

  auto task = scriptedTask();
  // The answer frame is decrypted with an IV from the task, whose random came from the earlier
  // unprovisioned frame. The frame that started the pairing must therefore be kept until the
  // answer arrives.
  const Bytes body = vanyxMeshBeaconDecryptData(encrypted, vanyxsdk_dataFromHexString(task->pairKey),
                                                *vanyxMeshBeaconDeviceIV(*task));
  ASSERT_EQ(body, meshVector("answer_plain"));
  // The 18 bytes are shared out as category 2, extension 2, version 2, unicast address 2, net auth
  // 3 and rfu 7, and they replace what the raw frame had put in these fields.
  frame->updateFrameWithUncrptyData(body);
  EXPECT_EQ(frame->mesh_categroy, (Bytes{0x01, 0x10}));
  EXPECT_EQ(frame->mesh_category_ext, (Bytes{0x00, 0x01}));
  EXPECT_EQ(innerHexStrToVersion(vanyxsdk_hexString(*frame->version)), "1.0");
  EXPECT_EQ(frame->unicast_addr, meshVector("in_unicast"));
  EXPECT_EQ(frame->net_auth, (Bytes{0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(frame->rfu, Bytes(7, 0));
  EXPECT_TRUE(vanyxMeshBeaconIsFK(frame->mesh_category_ext));

  // A short body leaves the fields it does not reach empty.
  frame->updateFrameWithUncrptyData(Bytes{0x01, 0x10, 0x00});
  // Two of the three bytes fill the category. The one left over is half an extension, so that
  // field becomes empty. The same frame held a full extension and rfu a moment ago, so an update
  // also clears old values.
  EXPECT_EQ(frame->mesh_categroy, (Bytes{0x01, 0x10}));
  EXPECT_FALSE(frame->mesh_category_ext);
  EXPECT_FALSE(frame->rfu);

  auto answer = Frame::frameWithBeaconData(meshVector("frame_type4"));
  // An empty body must leave the flag false and not be read past its end.
  answer->updateFrameWithUncrptyData({});
  EXPECT_FALSE(answer->recoverySuccess);
  answer->updateFrameWithUncrptyData({0x00, 0x05});
  EXPECT_TRUE(answer->recoverySuccess);
}

TEST(BeaconMeshFrameTest, CarriageFormatAndHeaderHelpers) {
  // Each 16-bit UUID gives its low byte first: 0x1234 becomes "3412" and 0xA160 becomes "60a1".
  // This is the order in which frame bytes travel inside service UUIDs.
  EXPECT_EQ(Frame::advStrWithServices({BleUuid::from16(0x1234), BleUuid::from16(0xA160)}), "341260a1");
  // An odd number of digits is filled up on the left, so "341" is read as "0341". Empty text and a
  // non-hex digit give no data at all.
  EXPECT_EQ(Frame::convertHexStrToData("341"), (Bytes{0x03, 0x41}));
  EXPECT_FALSE(Frame::convertHexStrToData(""));
  EXPECT_FALSE(Frame::convertHexStrToData("3g"));

  auto advert = [](size_t count) {
    Value uuids = Value::array();
    for (size_t i = 0; i < count; ++i) uuids.push_back("FD50");
    return Value{{std::string(kCBAdvDataServiceUUIDs), uuids}};
  };
  // A frame has 26 bytes and a UUID carries two, so 13 UUIDs are the least that can hold one. More
  // are accepted.
  EXPECT_FALSE(Frame::validateQuickBeaconformatData(advert(12)));
  EXPECT_TRUE(Frame::validateQuickBeaconformatData(advert(13)));
  EXPECT_TRUE(Frame::validateQuickBeaconformatData(advert(14)));
  EXPECT_FALSE(Frame::validateQuickBeaconformatData(Value::object()));
  // A plain string with the key's name is not a dictionary and must be refused without a lookup.
  EXPECT_FALSE(Frame::validateQuickBeaconformatData(Value("kCBAdvDataServiceUUIDs")));

  const VanyxMeshBeaconAdvBaseFrame header("c0a1");
  EXPECT_EQ(header.head(), 0xC0);
  EXPECT_TRUE(header.bSetNetwork());
  // The command is the four bits below the top bit. 0xC0 is 1100 0000, which gives 1000, or 8;
  // 0x70 is 0111 0000, which gives 1110, or 14. The top bit does not count towards it.
  EXPECT_EQ(header.command(), 8);
  EXPECT_EQ(VanyxMeshBeaconAdvBaseFrame("70").command(), 14);
  // Text that is not hex yields a zero head instead of an error, so a caller cannot tell it from a
  // real zero byte.
  EXPECT_EQ(VanyxMeshBeaconAdvBaseFrame("x").head(), 0);
}

TEST(BeaconMeshPackageTest, CfbUnderTheDeviceIVMatchesTheReference) {
  auto task = scriptedTask();
  const auto iv = vanyxMeshBeaconDeviceIV(*task);
  ASSERT_TRUE(iv);
  // The IV is the four bytes of the device random followed by twelve zero bytes, 16 in total.
  EXPECT_EQ(*iv, vanyxsdk_dataFromHexString("0badcafe000000000000000000000000"));
  const Bytes& key = meshVector("in_pair_key");
  EXPECT_EQ(encryptAESCFBWithData(meshVector("cfb_plain"), key, *iv), meshVector("cfb_cipher"));
  EXPECT_EQ(vanyxMeshBeaconDecryptData(meshVector("cfb_cipher"), key, *iv), meshVector("cfb_plain"));
  // Decryption reads 16 key bytes and 16 IV bytes; a key that never arrived decrypts to nothing.
  Bytes longIv = *iv;
  longIv.push_back(0x99);
  EXPECT_EQ(vanyxMeshBeaconDecryptData(meshVector("cfb_cipher"), key, longIv), meshVector("cfb_plain"));
  EXPECT_TRUE(vanyxMeshBeaconDecryptData(meshVector("cfb_cipher"), {}, *iv).empty());
  // Encryption is stricter than decryption: a key or an IV of the wrong length gives no result,
  // where decryption ignores a surplus IV byte.
  EXPECT_FALSE(encryptAESCFBWithData(meshVector("cfb_plain"), Bytes(15, 1), *iv));
  EXPECT_FALSE(encryptAESCFBWithData(meshVector("cfb_plain"), key, Bytes(12, 0)));
}

TEST(BeaconMeshPackageTest, PairingPackagesAreEncryptedAndFramed) {
  auto task = scriptedTask();
  const Bytes flag{0x00};
  // Both assemblers take the same inputs; the two results differ in length by one byte, 44 against
  // 43. That length is what later decides how the payload is framed.
  EXPECT_EQ(assembleUnCryptDataWithNetKey(networkKeys().netKey, networkKeys().appKey, flag, networkKeys().ivIndex,
                                          meshVector("in_unicast"), meshVector("in_publish")),
            meshVector("plain44"));
  EXPECT_EQ(assembleExtraUnCryptDataWithNetKey(networkKeys().netKey, networkKeys().appKey, flag, networkKeys().ivIndex,
                                               meshVector("in_unicast"), meshVector("in_publish")),
            meshVector("plain43"));

  // Fewer than four devices counted: two advertised sub-packages.
  ASSERT_FALSE(calculateRequestPackage(*task, networkKeys(), true));
  // calculateRequestPackage returns an error or nothing, so false above means success. The
  // encrypted payload is left in orginData, and each further successful call on the task replaces
  // it.
  EXPECT_EQ(task->orginData, meshVector("cipher44"));
  // The constructor chooses the packages by payload length. 44 bytes split into two halves of 22,
  // and with four header bytes each half fills a 26-byte frame.
  VanyxMeshBeaconMeshAdvertisingTask sub(*task->orginData, task);
  EXPECT_EQ(sub.pacakge1, meshVector("package1"));
  EXPECT_EQ(sub.package2, meshVector("package2"));
  EXPECT_FALSE(sub.extraPackage);
  // The header is the byte 0x48 and the last three bytes of the MAC a1b2c3d4e5f6, which is how a
  // device knows the package is meant for it.
  EXPECT_EQ(Bytes(sub.pacakge1->begin(), sub.pacakge1->begin() + 4), (Bytes{0x48, 0xD4, 0xE5, 0xF6}));

  // Four or more: one extra package through a relay.
  ASSERT_FALSE(calculateRequestPackage(*task, networkKeys(), false));
  EXPECT_EQ(task->orginData, meshVector("cipher43"));
  VanyxMeshBeaconMeshAdvertisingTask extra(*task->orginData, task);
  EXPECT_EQ(extra.extraPackage, meshVector("extra50"));
  // The extra package is longer than the 26 bytes of an advert frame, so it cannot be put on air
  // as one frame in the way the sub-packages are.
  EXPECT_EQ(extra.extraPackage->size(), kVanyxMeshBeaconExtraPackageLength);
  EXPECT_FALSE(extra.pacakge1);
  EXPECT_FALSE(extra.package2);

  // No publish address: 00 00 in its place.
  task->localId.reset();
  ASSERT_FALSE(calculateRequestPackage(*task, networkKeys(), true));
  EXPECT_EQ(task->orginData, meshVector("cipher44_nopub"));
}

TEST(BeaconMeshPackageTest, RecoveryPackageIsTheSameForAllThreePackages) {
  auto task = scriptedTask();
  task->canRecover = true;
  // The recover flag, this node id and the NID together select the recovery payload instead of a
  // pairing payload.
  task->recoverNodeId = meshVector("in_recover_node");
  task->nid = meshVector("in_nid");
  ASSERT_FALSE(calculateRequestPackage(*task, networkKeys(), true));
  EXPECT_EQ(task->orginData, meshVector("recovery_origin"));
  VanyxMeshBeaconMeshAdvertisingTask advertising(*task->orginData, task);
  // Recovery fills all three slots with identical bytes, so alternating between package 1 and
  // package 2 repeats one message and a listener needs to catch only one of them.
  EXPECT_EQ(advertising.pacakge1, meshVector("recovery_package"));
  EXPECT_EQ(advertising.package2, meshVector("recovery_package"));
  EXPECT_EQ(advertising.extraPackage, meshVector("recovery_package"));

  // Recovery needs its NID as well: without it the task is paired afresh.
  task->nid.reset();
  ASSERT_FALSE(calculateRequestPackage(*task, networkKeys(), true));
  // 44 bytes is the ordinary pairing payload of the sub-package form, so the task fell back
  // although canRecover is still set.
  EXPECT_EQ(task->orginData->size(), 44u);
}

TEST(BeaconMeshPackageTest, APackageTheDeviceCouldNotReadIsNotStored) {
  struct Case {
    const char* name;
    // Each function gets both the task and the keys and spoils exactly one input. The lambdas
    // capture nothing, which is what lets them convert to this plain function pointer.
    void (*spoil)(VanyxMeshTask&, VanyxMeshBeaconNetworkKeys&);
  } cases[] = {
      {"pair key of 15 bytes", [](VanyxMeshTask& t, VanyxMeshBeaconNetworkKeys&) { t.pairKey.resize(30); }},
      {"pair key not hex", [](VanyxMeshTask& t, VanyxMeshBeaconNetworkKeys&) { t.pairKey[0] = 'x'; }},
      {"no pair key", [](VanyxMeshTask& t, VanyxMeshBeaconNetworkKeys&) { t.pairKey.clear(); }},
      {"no unicast address", [](VanyxMeshTask& t, VanyxMeshBeaconNetworkKeys&) { t.unicastAddr.reset(); }},
      {"no application key", [](VanyxMeshTask&, VanyxMeshBeaconNetworkKeys& k) { k.appKey.clear(); }},
      {"short IV index", [](VanyxMeshTask&, VanyxMeshBeaconNetworkKeys& k) { k.ivIndex.pop_back(); }},
      {"no device random", [](VanyxMeshTask& t, VanyxMeshBeaconNetworkKeys&) { t.quickFrame->device_rand.reset(); }},
      {"no quick frame", [](VanyxMeshTask& t, VanyxMeshBeaconNetworkKeys&) { t.quickFrame.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both payload forms are tried, since each is assembled by its own function and must refuse
    // the same inputs.
    for (bool sub : {true, false}) {
      // A fresh task for each round; otherwise the damage of one case, or a payload from an
      // earlier call, would leak into the next.
      auto task = scriptedTask();
      auto keys = networkKeys();
      c.spoil(*task, keys);
      const auto error = calculateRequestPackage(*task, keys, sub);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain, "com.meshkit");
      EXPECT_EQ(error->code, -1);
      // Nothing is stored on failure, so a caller that looks only at orginData still has nothing
      // to advertise.
      EXPECT_FALSE(task->orginData);
    }
  }
}

TEST(BeaconMeshPackageTest, PayloadLengthsOtherThanTheThreeBuildNoPackage) {
  auto task = scriptedTask();
  struct Case {
    size_t length;
    bool advertised, extra;
  };
  // Length 19 fills all three slots, 43 only the extra one, and 44 or more only the two advertised
  // ones. The neighbours 18, 20 and 42 pin the limits.
  for (const Case c : {Case{0, false, false}, Case{18, false, false}, Case{20, false, false}, Case{42, false, false},
                       Case{19, true, true}, Case{43, false, true}, Case{44, true, false}, Case{45, true, false}}) {
    SCOPED_TRACE(c.length);
    Bytes payload(c.length);
    // Each byte holds its own index, so a byte found in a package tells which payload position it
    // came from.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    VanyxMeshBeaconMeshAdvertisingTask advertising(payload, task);
    EXPECT_EQ(advertising.pacakge1.has_value(), c.advertised);
    EXPECT_EQ(advertising.package2.has_value(), c.advertised);
    EXPECT_EQ(advertising.extraPackage.has_value(), c.extra);
    if (c.length == 45) {
      EXPECT_EQ(advertising.package2->back(), 43);  // cut to the first 44 bytes
    }
  }
  // A task without a MAC to address builds nothing.
  VanyxMeshBeaconMeshAdvertisingTask orphan(Bytes(44, 1), std::make_shared<VanyxMeshTask>());
  EXPECT_FALSE(orphan.hasPackage());
}

TEST(BeaconMeshPackageTest, UnbindAdvertAndItsKeyCheck) {
  const auto keys = networkKeys();
  EXPECT_EQ(vanyxMeshBeaconKeyCheck(keys.netKey, keys.appKey), meshVector("key_check"));
  EXPECT_NE(meshVector("key_check"), meshVector("key_check_upper"));  // over lower-case hex only
  // One bit is flipped at the end of the network key and, below, one at the start of the
  // application key. Each is paired with the other key unchanged, so each key is shown to affect
  // the check.
  Bytes otherNet = keys.netKey;
  otherNet[15] ^= 1;
  Bytes otherApp = keys.appKey;
  otherApp[0] ^= 1;
  EXPECT_NE(vanyxMeshBeaconKeyCheck(otherNet, keys.appKey), meshVector("key_check"));
  EXPECT_NE(vanyxMeshBeaconKeyCheck(keys.netKey, otherApp), meshVector("key_check"));

  auto task = scriptedTask();
  const auto advert = calculateUnbindMessage(*task, keys);
  ASSERT_TRUE(advert);
  EXPECT_EQ(texts(advert->serviceUuids), meshList("unbind_uuids"));
  // Put back in byte order, "a160" and "c3b2" are 60 a1 b2 c3: a header byte 0x60, then the start
  // of the MAC.
  EXPECT_EQ(texts(advert->serviceUuids)[0], "a160");
  EXPECT_EQ(texts(advert->serviceUuids)[1], "c3b2");
  EXPECT_EQ(vanyxFrameFromServiceUuids(advert->serviceUuids), meshVector("unbind_message"));

  // With no pair key there is nothing to encrypt with, so no advert is returned, not even an
  // unencrypted one.
  task->pairKey.clear();
  EXPECT_FALSE(calculateUnbindMessage(*task, keys));
  EXPECT_FALSE(assembledAdverstingDictForData(Bytes(25, 0)));
  EXPECT_FALSE(assembledAdverstingDictForData(std::nullopt));
}

TEST(BeaconMeshPackageTest, VersionTextAndCategoryBits) {
  // The hex is read as characters with a dot between them: 31 30 is "1" and "0", giving "1.0". A
  // single byte gets no dot, and bytes outside ASCII become "?", so 31 ff gives "1.?".
  const std::pair<const char*, const char*> versions[] = {
      {"3130", "1.0"}, {"3132", "1.2"}, {"", ""}, {"41", "A"}, {"80", "?"}, {"31ff", "1.?"}};
  for (auto [hex, text] : versions) EXPECT_EQ(innerHexStrToVersion(hex), text) << hex;

  struct Case {
    Bytes data;
    uint64_t pos;
    int bit;
  };
  // 0x05 is 0000 0101, so bits 0 and 2 are set and bit 1 is not. A position past the byte, or no
  // data, reads as 0. In the last case bit 1 is set only in the second byte, which shows that only
  // the first is read.
  for (const Case& c : {Case{{0x05}, 0, 1}, Case{{0x05}, 1, 0}, Case{{0x05}, 2, 1}, Case{{0x80}, 7, 1},
                        Case{{0xFF}, 8, 0}, Case{{}, 0, 0}, Case{{0x01, 0xFF}, 1, 0}}) {
    EXPECT_EQ(getAbliltyForCatagory(c.data, c.pos), c.bit) << c.pos;
  }
  // The order of the two bytes counts: 00 01 qualifies and 01 00 does not. A single byte or a
  // missing extension is false.
  EXPECT_TRUE(vanyxMeshBeaconIsFK(Bytes{0x00, 0x01}));
  EXPECT_FALSE(vanyxMeshBeaconIsFK(Bytes{0x01, 0x00}));
  EXPECT_FALSE(vanyxMeshBeaconIsFK(Bytes{0x01}));
  EXPECT_FALSE(vanyxMeshBeaconIsFK(std::nullopt));
}

TEST(BeaconMeshControlTest, EveryCommandMatchesTheReference) {
  const std::string mac = "a1b2c3d4e5f6";
  constexpr uint16_t kSerial = 0x1234;
  // The key is the default network key of quick provisioning: one setting for both uses.
  const Bytes key = VanyxSIGMeshSettings::sharedInstance().quickActiveNetKey();
  ASSERT_EQ(key, meshVector("in_control_key"));
  struct Case {
    const char* name;
    VanyxBeaconMeshControl control;
    // Only the flash rows vary this; the others pass 0.
    int64_t duration;
    uint8_t command;
  } cases[] = {
      {"off", VanyxBeaconMeshControl::off, 0, 0x01},          {"on", VanyxBeaconMeshControl::on, 0, 0x01},
      {"toggle", VanyxBeaconMeshControl::toggle, 0, 0x01},    {"flash40", VanyxBeaconMeshControl::flash, 40, 0x01},
      {"flash_neg", VanyxBeaconMeshControl::flash, -1, 0x01}, {"flash0", VanyxBeaconMeshControl::flash, 0, 0x01},
      {"flash300", VanyxBeaconMeshControl::flash, 300, 0x01}, {"reset", VanyxBeaconMeshControl::reset, 0, 0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = vanyxBeaconMeshControlPlaintext(c.control, mac, kSerial, c.duration);
    ASSERT_TRUE(plain);
    // The case name is also the end of the vector names, so a renamed case needs its three vectors
    // renamed as well.
    EXPECT_EQ(*plain, meshVector(std::string("ctl_plain_") + c.name));
    const auto message = vanyxBeaconMeshControlMessage(mac, kSerial, c.command, *plain, key);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, meshVector(std::string("ctl_msg_") + c.name));
    uint32_t sum = 0;
    for (size_t i = 0; i < 25; ++i) sum += (*message)[i];
    // Control messages close with the low byte of the sum of the first 25 bytes, not with the
    // CRC-8 of device frames. A sum of 0x0A3C, for example, leaves 0x3C.
    EXPECT_EQ((*message)[25], static_cast<uint8_t>(sum));
    EXPECT_EQ(texts(*vanyxFrameServiceUuids(*message)), meshList(std::string("ctl_uuids_") + c.name));
  }
  // Byte 1 is the flash duration. A negative value becomes 3, and below, 300 is capped at 255
  // instead of wrapping round to 44.
  EXPECT_EQ((*vanyxBeaconMeshControlPlaintext(VanyxBeaconMeshControl::flash, mac, 1, -1))[1], 0x03);
  EXPECT_EQ((*vanyxBeaconMeshControlPlaintext(VanyxBeaconMeshControl::flash, mac, 1, 300))[1], 0xFF);
  // Upper-case digits are the same MAC; any other form gives no advert.
  EXPECT_EQ(vanyxBeaconMeshControlPlaintext(VanyxBeaconMeshControl::on, "A1B2C3D4E5F6", kSerial, 0),
            meshVector("ctl_plain_on"));
  for (const char* bad : {"a1:b2:c3:d4:e5:f6", "a1b2c3d4e5", "a1b2c3d4e5f6a7", "a1b2c3d4e5gg", ""}) {
    EXPECT_FALSE(vanyxBeaconMeshControlPlaintext(VanyxBeaconMeshControl::on, bad, kSerial, 0)) << bad;
    EXPECT_FALSE(vanyxBeaconMeshControlMessage(bad, kSerial, 1, meshVector("ctl_plain_on"), key)) << bad;
  }
  // The key length is checked here too: 15 bytes give no message.
  EXPECT_FALSE(vanyxBeaconMeshControlMessage(mac, kSerial, 1, meshVector("ctl_plain_on"), Bytes(15, 0)));
}

TEST(BeaconMeshSubPackageTest, PackagesBecomeThirteenUuidTextsSecondByteFirst) {
  Bytes data(26, 0);
  data[0] = 0x70;
  data[1] = 0xFF;
  data[2] = 0xFE;
  data[3] = 0xFD;
  const auto uuidTexts = VanyxMeshSubPackageAdvertisingManager::assembledAdverstingDictForData(data);
  ASSERT_TRUE(uuidTexts);
  ASSERT_EQ(uuidTexts->size(), 13u);
  // Bytes 70 ff become "ff70" and fe fd become "fdfe": within each pair the second byte is written
  // first, so the bytes travel in their original order.
  EXPECT_EQ((*uuidTexts)[0], "ff70");
  EXPECT_EQ((*uuidTexts)[1], "fdfe");
  EXPECT_EQ(*VanyxMeshSubPackageAdvertisingManager::assembledAdverstingDictForData(meshVector("unbind_message")),
            meshList("unbind_uuids"));
  // Exactly 26 bytes are accepted. A longer package is refused, not cut.
  EXPECT_FALSE(VanyxMeshSubPackageAdvertisingManager::assembledAdverstingDictForData(Bytes(27, 0)));
  EXPECT_FALSE(VanyxMeshSubPackageAdvertisingManager::assembledAdverstingDictForData(std::nullopt));
}

}  // namespace
}  // namespace vanyx
