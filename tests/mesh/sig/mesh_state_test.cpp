// The mesh state: the persisted sequence and TID counters, the quick-provisioning getters, address kinds,
// node and network identity, advertisement classification, the models of an element and the device keys.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "device_model/cache/core_cache_service.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "mesh/mesh_world.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sequence_number.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

// The same 16 bytes appear here and in kKeyHex. Change both together: the tests plant entries
// under the text form and expect a counter built from the byte form to find them.
const Bytes kKey = H("7dd7364cd842ad18c17c2b820c84c3d6");
const std::string kKeyHex = "7dd7364cd842ad18c17c2b820c84c3d6";  // what older versions named the entry
std::string counterKey() { return SequenceNumber::settingsKeyForNetKey(kKey); }

// Reads the settings store directly and not through a counter, so an assertion sees what the next
// process would load. An absent entry comes back as a null value.
Value stored(std::string_view key) { return VanyxSDKUserDefault::vanyxsdk_getUserDefault(key); }

class MeshStateTest : public MeshLayersTest {};

// Each SequenceNumber built here stands for a fresh start over the same store. A stored 0 is
// treated like no entry, so the count is 1 in both cases.
TEST_F(MeshStateTest, CounterStartsAtOneAndTakesOverTheLegacyCounterOnce) {
  EXPECT_EQ(SequenceNumber(kKey).count(), 1u);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(0), counterKey());
  EXPECT_EQ(SequenceNumber(kKey).count(), 1u);
  // Zeroed again because the counters built above may have stored a value of their own, and the
  // start must now come from the entries planted next.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(0), counterKey());

  // Two old entries compete, 40 under the key's own name and 7000 under the shared legacy name.
  // The counter has to start at 7000, since starting at 40 would hand out numbers again.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(40), kKeyHex);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(7000), SequenceNumber::kLegacySequenceKey);
  EXPECT_EQ(SequenceNumber(kKey).count(), 7000u);
  EXPECT_TRUE(stored(SequenceNumber::kLegacySequenceKey).is_null());
  // A lower bound, not equality: the stored value runs ahead of the numbers handed out, so a
  // rebuilt counter may start above 7000.
  EXPECT_GE(SequenceNumber(kKey).count(), 7000u);  // the legacy value is not taken twice

  SequenceNumber beacon(kKey);
  EXPECT_EQ(beacon.proxyCount(), 1u);
  // Raises the beacon counter from 1 to 2, read back as four big-endian bytes. The store holds
  // exactly that 2, with no reserve ahead of it, so the next object resumes at 2.
  beacon.incrementBeaconSequneceNumber();
  EXPECT_EQ(beacon.beaconProxyequenceData(), H("00000002"));
  EXPECT_EQ(stored(SequenceNumber::beaconKeyForNetKey(kKey)), Value(2));
  EXPECT_EQ(SequenceNumber(kKey).proxyCount(), 2u);
}

// Whoever reads the settings file learns no network key from it: the entries are named by a tag, an entry
// named by the key itself (older versions) is moved once, and removal (mesh removed, sign-out) leaves only a
// floor that names no key and still keeps the key's numbers from coming back.
TEST_F(MeshStateTest, TheSettingsFileNeverNamesTheNetworkKey) {
  // Rereads the whole file on each call, so a key left in any name or value is noticed. A file
  // that cannot be opened gives empty text and therefore false.
  auto fileHoldsKey = [] {
    std::ifstream in(VanyxSDKUserDefault::filePath());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(kKeyHex) != std::string::npos;
  };
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(5000), kKeyHex);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(9), "beaconMeshSequenceNumber_" + kKeyHex);
  // Shows that the search can find the key at all. Without it, the later checks for its absence
  // would also pass on a missing file.
  ASSERT_TRUE(fileHoldsKey());
  {
    SequenceNumber moved(kKey);
    EXPECT_EQ(moved.count(), 5000u);
    EXPECT_EQ(moved.proxyCount(), 9u);
    EXPECT_FALSE(fileHoldsKey());
    EXPECT_EQ(counterKey().find(kKeyHex), std::string::npos);
    // The move writes the new entry above 5000, the next number to use, so a restart straight
    // after it cannot begin at a number already taken.
    EXPECT_GT(vanyxsdk_toInt(stored(counterKey())), 5000);
  }
  // The tag depends on the key, so counters of different networks do not share an entry.
  EXPECT_NE(SequenceNumber::settingsKeyForNetKey(H("00112233445566778899aabbccddeeff")), counterKey());

  // The mesh's user signs out: keys and entries go, and a later counter of the key starts above them.
  auto manager = VanyxSmartSIGMeshManager::create("mesh-1");
  // The manager must be registered before the sign-out, because logoutAllManagers is called
  // without naming it.
  VanyxSmartBleMeshSIGMesh::addSIGMeshManager(manager, "mesh-1");
  auto state = manager->meshState();
  state->setNetKey(kKey);
  uint32_t last = 0;
  // After the loop last holds the highest of the three numbers taken, the mark that a later
  // counter has to pass.
  for (int i = 0; i < 3; ++i) last = *state->seq()->takeSequenceNumber();
  // Both entries are expected to be null after the sign-out; this makes sure the counter's entry
  // existed first, so its null there means removal.
  ASSERT_FALSE(stored(counterKey()).is_null());
  VanyxSmartBleMeshSIGMesh::logoutAllManagers();
  EXPECT_TRUE(stored(counterKey()).is_null());
  EXPECT_TRUE(stored(SequenceNumber::beaconKeyForNetKey(kKey)).is_null());
  EXPECT_FALSE(fileHoldsKey());
  // The entry is gone, so a plain fresh start would give 1. A count above last shows that the
  // floor left by the removal is used.
  EXPECT_GT(SequenceNumber(kKey).count(), last);
}

// One set collects the numbers of all runs, so a repeat is caught even when the two uses lie
// several restarts apart.
TEST_F(MeshStateTest, ARestartAtAnyPointNeverRepeatsASequenceNumber) {
  std::set<uint32_t> used;
  for (int run = 0; run < 4; ++run) {
    // Each run is a process killed after a different number of PDUs, with whatever the store held then.
    SequenceNumber counter(kKey);
    // The runs take 100, 250, 400 and 550 numbers, so they stop at different distances from the
    // last write to the store.
    for (int i = 0; i < 100 + run * 150; ++i) {
      const auto seq = counter.takeSequenceNumber();
      ASSERT_TRUE(seq);
      EXPECT_TRUE(used.insert(*seq).second) << "SEQ " << *seq << " used twice";
      // Checked after each number and not just at the end of a run: whichever number was the last
      // before a kill, the next start lies above it.
      EXPECT_GT(vanyxsdk_toInt(stored(counterKey())), static_cast<int64_t>(*seq));  // the store is ahead
    }
  }
  // Two counters of one key in one process (the key set again) hand out disjoint values.
  SequenceNumber a(kKey);
  // Built while the first counter is still in use. If both handed out numbers from the same stored
  // start, the first insert from the second counter would already fail.
  SequenceNumber b(kKey);
  for (int i = 0; i < 600; ++i) {
    EXPECT_TRUE(used.insert(*a.takeSequenceNumber()).second);
    EXPECT_TRUE(used.insert(*b.takeSequenceNumber()).second);
  }
}

TEST_F(MeshStateTest, TheCounterNeverWraps) {
  // Leaves two numbers, 0xFFFFFE and 0xFFFFFF, before the 24-bit sequence field of a mesh PDU is
  // full.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(0xFFFFFE), kKeyHex);
  auto state = MeshStateManager::create();
  state->setNetKey(kKey);
  state->setSourceAddress(H("0001"));
  state->setIvIndex(H("00000000"));
  auto seq = state->seq();
  // Reading the three-byte form takes nothing: the count is still 0xFFFFFE further down.
  EXPECT_EQ(seq->sequenceData(), H("fffffe"));

  // A two-segment message needs two values: it is refused whole, and consumes none.
  auto segmented = AccessMessagePDU::initWithPayloadAppKey(Bytes(20, 1), H("cdd007"), H("32a2f808ea956aec1d6567f00430de28"),
                                                           kKey, seq, H("00000000"), H("0001"), H("c001"), H("05"));
  EXPECT_FALSE(segmented.assembleNetworkPDU());
  EXPECT_EQ(seq->count(), 0xFFFFFEu);
  EXPECT_EQ(*seq->takeSequenceNumber(), 0xFFFFFEu);
  EXPECT_EQ(*seq->takeSequenceNumber(), 0xFFFFFFu);
  // Past 0xFFFFFF the result is an empty optional, not 0. Under one IV index a wrap to 0 would
  // repeat a sequence number, which the mesh nonce must not do.
  EXPECT_FALSE(seq->takeSequenceNumber());
  EXPECT_FALSE(seq->incrementSequneceNumber());
  EXPECT_TRUE(seq->isExhausted());
  auto single = AccessMessagePDU::initWithPayloadAppKey(H("01"), H("cdd007"), H("32a2f808ea956aec1d6567f00430de28"),
                                                        kKey, seq, H("00000000"), H("0001"), H("c001"), H("05"));
  EXPECT_FALSE(single.assembleNetworkPDU());
  // Still used up after a restart.
  EXPECT_TRUE(SequenceNumber(kKey).isExhausted());
}

TEST_F(MeshStateTest, TidRunsTo255ThenZeroPerMeshAndSurvivesARestart) {
  auto state = MeshStateManager::create();
  state->setMeshId("m1");
  // Takes all 256 values, 0 to 255, so the next call is the first that has to wrap. The assert
  // stops at the first mismatch, as later values would be off too.
  for (int64_t i = 0; i <= 255; ++i) ASSERT_EQ(state->messageTid(), i);
  EXPECT_EQ(state->messageTid(), 0);
  EXPECT_EQ(state->messageTid(), 1);
  auto restarted = MeshStateManager::create();
  restarted->setMeshId("m1");
  // The first object handed out 0 and 1 after the wrap. The new one continues with 2, so the
  // position is stored as the TIDs are taken and not when an object ends.
  EXPECT_EQ(restarted->messageTid(), 2);
  restarted->setMeshId("m2");
  // The same object switched to another mesh id starts at 0: the position belongs to the mesh, not
  // to the object.
  EXPECT_EQ(restarted->messageTid(), 0);
}

TEST_F(MeshStateTest, QuickProvisioningGettersAndDefaults) {
  auto state = MeshStateManager::create();
  EXPECT_EQ(state->keyIndex(), H("0000"));
  EXPECT_EQ(state->flags(), H("00"));
  EXPECT_EQ(state->ttl(), H("08"));
  EXPECT_EQ(state->commonSubscriptionAddress(), H("d000"));
  EXPECT_EQ(state->prepareAppModels(),
            (std::vector<Bytes>{H("1000"), H("1300"), H("1303"), H("1306"), H("1307"), H("07d00004")}));
  // Joins the two big-endian bytes, for example 61 00 to 0x6100. Only the range is checked, not
  // one value; its upper end stays inside the unicast addresses, which end at 0x7FFF.
  const uint32_t quick = state->quickActiveAddress()[0] << 8 | state->quickActiveAddress()[1];
  EXPECT_GE(quick, 0x6100u);
  EXPECT_LE(quick, 0x7FFEu);
  EXPECT_FALSE(state->checkMeshIntegrity());

  state->setNetKey(kKey);
  state->setAppKeys({{"VanyxAppKey", H("6351a8f2f6682d87a87fec9357e0a69f")}});
  state->setIvIndex(H("12345678"));
  state->setSourceAddress(H("0001"));
  EXPECT_TRUE(state->checkMeshIntegrity());
  // Kept to show that leaving quick mode brings back this very counter and not a new one for the
  // same key.
  const auto ownSeq = state->seq();

  // The switch changes what the getters return and leaves the mesh's own values in place. That is
  // why turning it off restores them without another setter call.
  state->setQuickActiving(true);
  EXPECT_EQ(state->netKey(), H("C2 5E 91 0F 3B 77 E8 14 6A D3 08 B5 2C 9F 46 E1"));
  EXPECT_EQ(state->firstAppKey(), H("5B 19 E2 7C 0A 93 4F D6 21 88 C4 3E 6D 0B F1 A7"));
  EXPECT_EQ(state->ivIndex(), H("00000000"));
  EXPECT_EQ(state->sourceAddress(), state->quickActiveAddress());
  EXPECT_EQ(state->seq(), state->quickActiveSeq());
  state->setQuickActiving(false);
  EXPECT_EQ(state->netKey(), kKey);
  EXPECT_EQ(state->ivIndex(), H("12345678"));
  EXPECT_EQ(state->sourceAddress(), H("0001"));
  EXPECT_EQ(state->seq(), ownSeq);

  // The quick keys are settings.
  VanyxSIGMeshSettings::sharedInstance().setQuickActiveNetKey(H("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(MeshStateManager::create()->quickActiveNetKey(), H("000102030405060708090a0b0c0d0e0f"));
}

TEST_F(MeshStateTest, TheKnownSourcesFollowTheNodeListWhereverItChanges) {
  auto state = MeshStateManager::create();
  // Returns the answers in the order asked, so one comparison covers addresses inside a node's
  // block and those just outside it.
  auto known = [&](std::initializer_list<uint16_t> sources) {
    std::vector<bool> out;
    for (const uint16_t s : sources) out.push_back(state->isKnownSource(s));
    return out;
  };
  EXPECT_EQ(known({0x0010, 0x0017}), (std::vector<bool>{false, false}));
  // A node covers its address and the seven after it.
  state->setProvisionedNodes({MeshNodeEntry(Bytes{0x00, 0x10}, Bytes(16, 1)), MeshNodeEntry(Bytes{0x01, 0x00}, Bytes(16, 2))});
  // With a node at 0x0010 the block is 0x0010 to 0x0017, so 0x000F and 0x0018 are the nearest
  // misses. The node at 0x0100 ends at 0x0107 in the same way.
  EXPECT_EQ(known({0x000F, 0x0010, 0x0017, 0x0018, 0x0100, 0x0107, 0x0108}),
            (std::vector<bool>{false, true, true, false, true, true, false}));
  // A node taken off the list is no longer known; one added is.
  state->setProvisionedNodes({MeshNodeEntry(Bytes{0x01, 0x00}, Bytes(16, 2)), MeshNodeEntry(Bytes{0x02, 0x00}, Bytes(16, 3))});
  EXPECT_EQ(known({0x0010, 0x0100, 0x0203}), (std::vector<bool>{false, true, true}));
  // A malformed address is skipped, the rest still indexed.
  state->setProvisionedNodes({MeshNodeEntry(Bytes{0x03}, Bytes(16, 4)), MeshNodeEntry(Bytes{0x03, 0x00}, Bytes(16, 4))});
  // 0x0003 is what the one-byte address would become if it were read as a number. 0x0200 is
  // unknown again because setting the list replaces the old one.
  EXPECT_EQ(known({0x0003, 0x0300, 0x0200}), (std::vector<bool>{false, true, false}));
  // The node being provisioned is known once its device key is held.
  state->setUnicastAddr(Bytes{0x04, 0x00});
  // The address alone does not make the source known; the device key set next does.
  EXPECT_FALSE(state->isKnownSource(0x0400));
  state->setTempPairDeviceKey(Bytes(16, 5));
  EXPECT_TRUE(state->isKnownSource(0x0400));
  // Signing out forgets every node.
  state->forgetKeys();
  // Covers both ways of being known: 0x0300 came from the node list, 0x0400 from the temporary
  // device key.
  EXPECT_EQ(known({0x0300, 0x0400}), (std::vector<bool>{false, false}));
}

TEST_F(MeshStateTest, AddressKinds) {
  // The values sit at the edges of the ranges: unicast ends at 7fff, virtual runs from 8000 to
  // bfff, and group starts at c000. The all-nodes address ffff has its own kind. Empty input and
  // 0000 both give 0.
  const std::pair<const char*, uint32_t> cases[] = {{"", 0},       {"0000", 0},  {"ffff", 4}, {"fffd", 3}, {"c000", 3},
                                                    {"bfff", 2},   {"8000", 2},  {"7fff", 1}, {"0001", 1}};
  for (const auto& [address, kind] : cases) EXPECT_EQ(MeshAddressTypes::convertTypeFromData(H(address)), kind) << address;
}

TEST_F(MeshStateTest, AdvertisementClassification) {
  auto state = MeshStateManager::create();
  state->setNetKey(kKey);
  // Service data is filed under 1828, the mesh proxy service. The UUID list is left out only when
  // it is empty and service data is given.
  auto adv = [](std::vector<std::string> uuids, std::string serviceData = "") {
    Value v = Value::object();
    if (!uuids.empty() || serviceData.empty()) v[std::string(kCBAdvDataServiceUUIDs)] = uuids;
    if (!serviceData.empty()) v[std::string(kCBAdvDataServiceData)] = Value{{"1828", serviceData}};
    return v;
  };
  // The first byte is the type: 01 marks a node identity, an 8-byte hash followed by the 8-byte
  // random value it was made with, and 00 a network identity. The hash covers the node's address,
  // so the filter has to try the wanted addresses one by one.
  const std::string identity = "01 00861765aefcc57b 34ae608fbbc1f2c6";
  struct Case {
    const char* name;
    Value advertisement;
    int64_t rssi;
    std::vector<Bytes> nodeIds;
    uint32_t expected;
    std::string nodeId;
  };
  // The expected results are 0 for ignored, 1 for unprovisioned, 2 for a wanted node and 3 for a
  // node of this network. The other network's identity differs in its last byte alone, so a
  // partial comparison would fail here.
  const std::vector<Case> cases = {
      {"no service list", Value::object(), -50, {}, 0, ""},
      {"two services", adv({"1827", "1828"}), -50, {}, 0, ""},
      {"RSSI 0", adv({"1827"}), 0, {}, 0, ""},
      {"unprovisioned", adv({"1827"}), -50, {}, 1, ""},
      {"quick unprovisioned", adv({"7FDD"}), -50, {}, 1, ""},
      {"another service", adv({"180A"}), -50, {}, 0, ""},
      {"wanted node", adv({"1828"}, identity), -60, {H("0005"), H("1201")}, 2, "1201"},
      {"node identity of no wanted node", adv({"1828"}, identity), -60, {H("0005")}, 0, ""},
      {"network identity", adv({"1828"}, "00 3ecaff672f673370"), -60, {}, 3, ""},
      {"another network", adv({"1828"}, "00 3ecaff672f673371"), -60, {}, 0, ""},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so an address left by the wanted node cannot leak into the cases that
    // expect an empty one.
    std::string nodeId;
    EXPECT_EQ(state->SIGMeshFilter(c.advertisement, c.rssi, &nodeId, c.nodeIds), c.expected) << c.name;
    EXPECT_EQ(nodeId, c.nodeId) << c.name;
  }
}

// Clean-up removes just the device "sig-1". A test that adds a device under another id has to
// remove it itself, or it stays in the shared cache.
class MeshStateCacheTest : public MeshWorldTest {
 protected:
  VanyxDeviceModelPtr addDevice(const std::string& devId, const std::string& nodeId, const std::string& devKey,
                                const std::string& pcc = "", Value meta = Value::object()) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setMeshId("mesh-1");
    model->setNodeId(nodeId);
    model->setDevKey(devKey);
    model->setPcc(pcc);
    model->setMeta(std::move(meta));
    model->setDeviceType(12);
    std::promise<void> added;
    // Waits for the cache's callback so that lookups after this helper see the device. The
    // callback has to run inside the call or on another thread, as this one blocks; waiting also
    // keeps the captured promise alive.
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model, [&](const VanyxDeviceModelPtr&) { added.set_value(); });
    added.get_future().wait();
    return model;
  }
  ~MeshStateCacheTest() override {
    VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId("sig-1");
    // Lets the removal reach storage before the base class is torn down, so no late write runs
    // into the next test.
    testbed::waitForCoreCacheWrites();
  }
};

TEST_F(MeshStateCacheTest, DeviceKeysAreFoundAndRebuiltFromTheMeshDeviceList) {
  EXPECT_EQ(state_->deviceKeyForUnicast(addr(kNode)), kWorldDevKey);
  // No node in the list has the address 00a1, so the lookup answers with the key of the pairing in
  // progress and leaves the list alone.
  state_->setTempPairDeviceKey(H("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(state_->deviceKeyForUnicast(H("00a1")), H("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(state_->provisionedNodes().size(), 1u);  // not rebuilt
  // Cleared so that the next lookup of 00a1 has to find its key through the device list and cannot
  // be answered by the pairing key.
  state_->setTempPairDeviceKey({});

  addDevice("sig-1", "00A1", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(state_->deviceKeyForUnicast(H("00a1")), H("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));
  EXPECT_EQ(state_->provisionedNodes().size(), 1u);  // the list now is the mesh's device list
  EXPECT_FALSE(state_->deviceKeyForUnicast(H("00a2")));

  // Node ids are compared in one form.
  EXPECT_EQ(manager_->getDeviceModelFromNodeId("00a1")->devId(), "sig-1");
  EXPECT_EQ(manager_->getDeviceModelFromNodeId("00A1")->devId(), "sig-1");
  // The short form a1 matches as well, so ids are padded as well as compared without regard to
  // case. Text that is not hex, such as zz, finds nothing.
  EXPECT_EQ(manager_->getDeviceModelFromNodeId("a1")->devId(), "sig-1");
  EXPECT_FALSE(manager_->getDeviceModelFromNodeId("00a2"));
  EXPECT_FALSE(manager_->getDeviceModelFromNodeId("zz"));
  int calls = 0;
  manager_->getDeviceModelFromNodeId("00A1", [&](const VanyxDeviceModelPtr& d) { calls += d->devId() == "sig-1"; });
  manager_->getDeviceModelFromNodeId("0bad", [&](const VanyxDeviceModelPtr&) { calls += 10; });
  // The found device adds 1 and a callback for the unknown id would add 10. A total of 1 therefore
  // shows that a miss calls nothing and that the hit was reported before this line.
  EXPECT_EQ(calls, 1);
}

TEST_F(MeshStateCacheTest, ModelsOfAnElement) {
  struct Case {
    std::string pcc;
    std::string ext;
    uint32_t element;
    std::vector<Bytes> models;
  };
  // Elements 8 and 16 begin a block of eight, and there the vendor model 07d00004 is listed; 9 and
  // 17 lie inside a block and lack it. The category "100" lacks it even on element 8, and the
  // extension "0002" leaves nothing else.
  const std::vector<Case> cases = {
      {"100", "", 8, {H("1000")}},
      {"0000", "", 8, {H("07d00004"), H("1000")}},
      {"0000", "", 9, {H("1000")}},
      {"1000", "", 16, {H("07d00004"), H("1000"), H("1300"), H("1303"), H("1306"), H("1307")}},
      {"1000", "", 17, {H("1000"), H("1300"), H("1303"), H("1306"), H("1307")}},
      {"1000", "0002", 8, {H("07d00004")}},
  };
  for (const auto& c : cases) {
    VanyxSmartDeviceModel device;
    device.setPcc(c.pcc);
    // Set only when the row has an extension, so the other rows test a device without the entry
    // and not one with an empty text.
    if (!c.ext.empty()) device.setMeta(Value{{"meshCategoryExt", c.ext}});
    EXPECT_EQ(state_->appModels(device, c.element), c.models) << c.pcc << " " << c.element;
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
