// Beacon metadata of device records, the lookups among the devices of the current home, and the beacon
// fields of advertisement models.
#include <gtest/gtest.h>

#include "beacon/beacon_vectors.h"
#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/core/device_meta_object.h"
#include "beacon/core/device_list_index.h"
#include "beacon/core/device_model_beacon_query.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using beacontest::beaconVector;

// beaconData is stored as JSON text inside the JSON record, hence the dump(). A nested dictionary
// is not accepted in its place, as a row of the meta object test shows.
Value metaWithBeaconData(const Value& beaconData) { return {{"beaconCategory", "light"}, {"beaconData", beaconData.dump()}}; }

TEST(BeaconMetadataTest, FlagBits) {
  struct Case {
    Value flag;
    bool shared, lowPower, ota, twoWay;
  };
  // The text is read as hexadecimal: 0x10 means shared, 0x20 low power, 0x40 OTA, and 0x80
  // switches two-way off. So "f0" sets the first three and is one-way. Leading space and trailing
  // letters are tolerated: " 40zz" reads 0x40. Text without digits reads 0 and is two-way, whereas
  // empty text, a number or no flag gives no value and so is not two-way.
  const Case cases[] = {
      {"10", true, false, false, true},
      {"80", false, false, false, false},
      {"f0", true, true, true, false},
      {"0x20", false, true, false, true},
      {" 40zz", false, false, true, true},
      {"zz", false, false, false, true},  // no leading digit reads 0
      {"", false, false, false, false},
      {16, false, false, false, false},  // not text: no flag value
      {nullptr, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag.dump());
    Value json = {{"pv", "01"}};
    // A null row leaves the key out altogether, which is how a record without a flag is tested.
    if (!c.flag.is_null()) json["flag"] = c.flag;
    auto data = VanyxBeaconDataObject::modelWithJSON(json);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->isSharedDevice(), c.shared);
    EXPECT_EQ(data->isLowPower(), c.lowPower);
    EXPECT_EQ(data->isOTASupported(), c.ota);
    EXPECT_EQ(data->isTwoWayCommunication(), c.twoWay);
  }
  // Valid JSON that is not a dictionary gives no object, unlike a dictionary with unusable fields,
  // which still gives one.
  EXPECT_EQ(VanyxBeaconDataObject::modelWithJSON(Value::array()), nullptr);
}

TEST(BeaconMetadataTest, MetaObjectQuestions) {
  struct Case {
    const char* what;
    Value meta;
    bool hasData, twoWay, ver2;
  };
  // Two-way needs both a pv given as the text "00" or "01" and a flag value without 0x80. The
  // number 1 does not pass for "01". beaconVer is more lenient: 2 counts as text or as a number.
  const Case cases[] = {
      {"two-way version 1", metaWithBeaconData({{"pv", "01"}, {"flag", "10"}}), true, true, false},
      {"pv 00", metaWithBeaconData({{"pv", "00"}, {"flag", "00"}}), true, true, false},
      {"pv 02", metaWithBeaconData({{"pv", "02"}, {"flag", "00"}}), true, false, false},
      {"pv as a number", metaWithBeaconData({{"pv", 1}, {"flag", "00"}}), true, false, false},
      {"one-way", metaWithBeaconData({{"pv", "01"}, {"flag", "80"}}), true, false, false},
      {"no flag", metaWithBeaconData({{"pv", "01"}}), true, false, false},
      {"quick beacon as text", metaWithBeaconData({{"beaconVer", "2"}}), true, false, true},
      {"quick beacon as a number", metaWithBeaconData({{"beaconVer", 2}}), true, false, true},
      {"beaconData as a dictionary", {{"beaconData", {{"beaconVer", "2"}}}}, false, false, false},
      {"beaconData not JSON", {{"beaconData", "{oops"}}, false, false, false},
      {"beaconData a JSON array", {{"beaconData", "[1,2]"}}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VanyxSmartDeviceModel device;
    device.setMeta(c.meta);
    auto meta = getMetaObject(device);
    // The meta object exists even where its beaconData cannot be parsed. Callers get a null
    // beaconData() and two false answers, not a null meta object.
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->beaconData() != nullptr, c.hasData);
    EXPECT_EQ(meta->isTwoWayBeacon(), c.twoWay);
    EXPECT_EQ(meta->isBeaconVer2(), c.ver2);
  }
  VanyxSmartDeviceModel noMeta;
  // A null result is kept for a device whose meta was not set at all.
  EXPECT_EQ(getMetaObject(noMeta), nullptr);
  VanyxSmartDeviceModel withMeta;
  withMeta.setMeta(metaWithBeaconData({{"meshId", "m1"}, {"other", 1}}));
  EXPECT_EQ(getMetaObject(withMeta)->beaconCategory(), "light");
  EXPECT_EQ(getMetaObject(withMeta)->beaconData()->meshId(), "m1");
}

// Builds a record for the lookup tests. A null meta is left unset instead of being stored as null,
// and the type is a beacon unless a test says otherwise.
std::shared_ptr<VanyxSmartDeviceModel> device(const std::string& id, const std::string& mac, const std::string& uuid,
                                              Value meta = nullptr, uint64_t type = kVanyxDeviceTypeBeacon) {
  auto d = std::make_shared<VanyxSmartDeviceModel>();
  d->setDevId(id);
  d->setMac(mac);
  d->setUuid(uuid);
  d->setDeviceType(type);
  if (!meta.is_null()) d->setMeta(meta);
  return d;
}

class BeaconQueryTest : public ::testing::Test {
 protected:
  // The provider is global to the process. Taking it away after each test keeps one test's list
  // from answering the lookups of the next.
  void TearDown() override { vanyxbSetDeviceListProvider({}); }
  // The lambda keeps its own copy of the list, so the set of devices is fixed once given. Tests
  // that change the list while it is in use set a provider over a shared pointer instead.
  void use(VanyxBDeviceList list) {
    vanyxbSetDeviceListProvider([list] { return list; });
  }
};

TEST_F(BeaconQueryTest, LookupsByMacUuidNodeIdAndType) {
  // The first two devices share a uuid, and also a MAC once colons and case are ignored, so they
  // show which duplicate wins. The third has version 1 and another device type, so it must stay
  // out of the node-id and beacon results.
  use({
      device("d1", "aa:bb:cc:dd:ee:ff", "u1", metaWithBeaconData({{"beaconVer", "2"}, {"beaconNodeId", "0102"}})),
      device("d2", "AABBCCDDEEFF", "u1", metaWithBeaconData({{"beaconVer", 2}, {"beaconNodeId", 258}})),
      device("d3", "", "u3", metaWithBeaconData({{"beaconVer", "1"}, {"beaconNodeId", "0103"}}), 1),
  });
  struct Case {
    const char* what;
    std::shared_ptr<VanyxSmartDeviceModel> found;
    const char* devId;  // null: none
  };
  // The lookups run while this table is being built, against the list set above. The MAC stored in
  // a record may have colons, but the one asked for may not; case does not matter in either. A
  // node id given as the number 258 is matched by its decimal text "258" and not as hexadecimal
  // 0102, so d1 and d2 do not collide.
  const Case cases[] = {
      {"MAC without colons: the later duplicate", queryDeviceFromCacheWithMac("AABBCCDDEEFF"), "d2"},
      {"MAC in lower case", queryDeviceFromCacheWithMac("aabbccddeeff"), "d2"},
      {"MAC with colons finds none", queryDeviceFromCacheWithMac("AA:BB:CC:DD:EE:FF"), nullptr},
      {"empty MAC finds none", queryDeviceFromCacheWithMac(""), nullptr},
      {"uuid: the earlier duplicate", queryDeviceFromCacheWithUUID("u1"), "d1"},
      {"unknown uuid", queryDeviceFromCacheWithUUID("u9"), nullptr},
      {"node id as text", queryQucikBeaconDeviceFromNodeId(std::string("0102")), "d1"},
      {"node id the JSON gave as a number", queryQucikBeaconDeviceFromNodeId(std::string("258")), "d2"},
      {"node id of a version 1 device", queryQucikBeaconDeviceFromNodeId(std::string("0103")), nullptr},
      {"no node id", queryQucikBeaconDeviceFromNodeId(std::nullopt), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.devId) {
      ASSERT_TRUE(c.found);
      EXPECT_EQ(c.found->devId(), c.devId);
    } else {
      EXPECT_EQ(c.found, nullptr);
    }
  }
  auto beacons = queryAllBeaconDeviceFromCache();
  ASSERT_TRUE(beacons);
  // d1 and d2; d3 is left out because its device type is 1.
  EXPECT_EQ(beacons->size(), 2u);
  // A filter that matches nothing gives an empty list, while a missing filter gives no list.
  // Callers have to handle the two separately.
  auto none = queryWithPredicate([](const VanyxSmartDeviceModel&) { return false; });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(queryWithPredicate({}), std::nullopt);
}

TEST_F(BeaconQueryTest, AnEmptyListHidesEveryDevice) {
  // The provider does answer here, but with no devices. The list queries then return nullopt even
  // for a filter that accepts everything, in contrast to the empty list that a filter without
  // matches gets from a filled one.
  use({});
  EXPECT_EQ(queryDeviceFromCacheWithMac("aabbccddeeff"), nullptr);
  EXPECT_EQ(queryDeviceFromCacheWithUUID("u1"), nullptr);
  EXPECT_EQ(queryAllBeaconDeviceFromCache(), std::nullopt);
  EXPECT_EQ(queryWithPredicate([](const VanyxSmartDeviceModel&) { return true; }), std::nullopt);
}

// Without the app's list the MAC lookup answers from the device cache's MAC index: the later of two devices
// with one MAC, a MAC change followed, a removed device gone.
TEST_F(BeaconQueryTest, WithoutTheAppsListTheMacLookupFollowsTheDeviceCache) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  const std::vector<std::string> ids = {"cache-b1", "cache-b2", "cache-b3"};
  cache.addDeviceModel(device(ids[0], "A1:B2:C3:D4:E5:F6", "cu1"));
  cache.addDeviceModel(device(ids[1], "a1b2c3d4e5f6", "cu2"));
  cache.addDeviceModel(device(ids[2], "01:02:03:04:05:06", "cu3"));
  // Adding to the cache finishes in the background, so the test waits before it looks anything up.
  // The same wait follows the removals below.
  testbed::waitForCoreCacheWrites();
  auto foundId = [](std::string_view mac) {
    auto model = queryDeviceFromCacheWithMac(mac);
    return model ? model->devId() : std::string("(none)");
  };
  EXPECT_EQ(foundId("A1B2C3D4E5F6"), "cache-b2");
  EXPECT_EQ(foundId("A1:B2:C3:D4:E5:F6"), "(none)");
  // Changes the record in place, with no add or remove on the cache. The old address has to stop
  // matching and the new one has to match on the very next lookup.
  cache.getDeviceInfoWithDevId("cache-b3")->setMac("0F:0E:0D:0C:0B:0A");
  EXPECT_EQ(foundId("010203040506"), "(none)");
  EXPECT_EQ(foundId("0f0e0d0c0b0a"), "cache-b3");
  cache.removeDeviceWithDevId("cache-b2");
  testbed::waitForCoreCacheWrites();
  // cache-b2 had hidden cache-b1 under the same MAC. With the later one removed, the earlier has
  // to come back, so an index that stored just the winner would fail here.
  EXPECT_EQ(foundId("a1b2c3d4e5f6"), "cache-b1");
  // The app's list, when it gives one, is what the lookup searches.
  use({device("listed", "0f:0e:0d:0c:0b:0a", "lu1")});
  EXPECT_EQ(foundId("0f0e0d0c0b0a"), "listed");
  // The cache is shared by the whole process, so the test removes the records it added.
  for (const auto& id : ids) cache.removeDeviceWithDevId(id);
  testbed::waitForCoreCacheWrites();
}

// The node-id lookup answers from an index, on both roads: a node id given in place follows the record, a
// removed or re-listed device is gone, and a device the app adds to its list is found at its first advert.
TEST_F(BeaconQueryTest, TheNodeIdLookupFollowsTheCacheAndTheAppsList) {
  auto& cache = VanyxCoreCacheService::sharedInstance();
  // The MAC is left empty, so that these devices can be found by node id alone and a match by
  // address cannot hide a failure.
  auto quick = [](const std::string& id, const std::string& node) {
    return device(id, "", id + "-u", metaWithBeaconData({{"beaconVer", "2"}, {"beaconNodeId", node}}));
  };
  auto foundId = [](const std::string& node) {
    auto model = queryQucikBeaconDeviceFromNodeId(node);
    return model ? model->devId() : std::string("(none)");
  };
  cache.addDeviceModel(quick("cache-q1", "0201"));
  cache.addDeviceModel(quick("cache-q2", "0202"));
  cache.addDeviceModel(device("cache-v1", "", "v1-u", metaWithBeaconData({{"beaconVer", "1"}, {"beaconNodeId", "0203"}})));
  testbed::waitForCoreCacheWrites();
  EXPECT_EQ(foundId("0201"), "cache-q1");
  EXPECT_EQ(foundId("0203"), "(none)") << "a version 1 device has no node";
  // Replaces the meta in place and gives the node id as a number. The old key 0202 has to go, and
  // the new one is the decimal text "517".
  cache.getDeviceInfoWithDevId("cache-q2")->setMeta(metaWithBeaconData({{"beaconVer", "2"}, {"beaconNodeId", 517}}));
  EXPECT_EQ(foundId("0202"), "(none)");
  EXPECT_EQ(foundId("517"), "cache-q2");
  cache.removeDeviceWithDevId("cache-q1");
  testbed::waitForCoreCacheWrites();
  EXPECT_EQ(foundId("0201"), "(none)");

  auto listed = std::make_shared<VanyxBDeviceList>(VanyxBDeviceList{quick("listed-q1", "0301")});
  // Copies the shared list at each call, so the later changes to it are visible the next time the
  // index asks.
  vanyxbSetDeviceListProvider([listed] { return *listed; });
  EXPECT_EQ(foundId("0301"), "listed-q1");
  EXPECT_EQ(foundId("517"), "(none)") << "the app's list is what the lookup searches";
  // No change notice is sent. 0302 has not been looked up before, so there is no remembered miss
  // for it and the index asks the app again.
  listed->push_back(quick("listed-q2", "0302"));
  EXPECT_EQ(foundId("0302"), "listed-q2") << "added to the app's list";
  // The list itself is unchanged here, just the meta of a record in it. The index has to notice
  // this without a notice from the app.
  listed->front()->setMeta(metaWithBeaconData({{"beaconVer", "2"}, {"beaconNodeId", "0309"}}));
  EXPECT_EQ(foundId("0309"), "listed-q1");
  EXPECT_EQ(foundId("0301"), "(none)");
  listed->erase(listed->begin());
  // The app reports the removal, and the lookup that follows no longer finds the device. The one
  // that stayed in the list must still be found afterwards.
  vanyxbDeviceListChanged();
  EXPECT_EQ(foundId("0309"), "(none)") << "dropped from the app's list";
  EXPECT_EQ(foundId("0302"), "listed-q2");
  vanyxbSetDeviceListProvider({});
  for (const char* id : {"cache-q2", "cache-v1"}) cache.removeDeviceWithDevId(id);
  testbed::waitForCoreCacheWrites();
}

// Once the app gives no list (its provider taken away, or answering none), the index holds nothing of the
// last one: a home left behind would otherwise keep every record of it for the rest of the process.
TEST_F(BeaconQueryTest, TheAppsListTakenAwayLeavesNoRecordOfItHeld) {
  for (const bool providerTakenAway : {true, false}) {
    SCOPED_TRACE(providerTakenAway ? "provider taken away" : "provider answering none");
    // The optional inside the shared pointer lets the test turn the provider's answer from a list
    // into none without replacing the provider.
    auto listed = std::make_shared<std::optional<VanyxBDeviceList>>(
        VanyxBDeviceList{device("gone-1", "0a:0b:0c:0d:0e:0f", "gu1")});
    // A weak pointer watches the record without keeping it alive, so expired() shows whether
    // something else still holds it.
    std::weak_ptr<VanyxSmartDeviceModel> record = (**listed).front();
    vanyxbSetDeviceListProvider([listed] { return *listed; });
    // This lookup makes the index take in the list. Without it there might be nothing held, and
    // the final check would prove little.
    ASSERT_NE(queryDeviceFromCacheWithMac("0a0b0c0d0e0f"), nullptr);
    // Gives up the test's own hold on the record. From here a strong reference could remain only
    // outside the test.
    listed->reset();
    if (providerTakenAway) {
      vanyxbSetDeviceListProvider({});
    } else {
      // With the provider still in place, the index learns of the change by this notice, and the
      // lookup after it asks again and receives none. When the provider is taken away, the record
      // has to be released without a further lookup.
      vanyxbDeviceListChanged();
      EXPECT_EQ(queryDeviceFromCacheWithMac("0a0b0c0d0e0f"), nullptr) << "the lookups search the device cache";
    }
    EXPECT_TRUE(record.expired());
  }
}

// A neighbour's beacon is heard over and over: its look-ups ask the app for the whole list once, not once per
// advert. A change of the list that adds it (the app saying so, or the device cache changing) is followed at
// its next advert; a list changed without a word, once its miss is old.
TEST_F(BeaconQueryTest, AStrangerAsksForTheListOnceAndIsTakenAtOnceWhenAListChangeAddsIt) {
  // Puts time under the test's control, so a remembered miss ages only when the clock is advanced
  // near the end.
  ManualClock clock;
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto listed = std::make_shared<VanyxBDeviceList>(VanyxBDeviceList{device("home", "11:22:33:44:55:66", "hu")});
  auto asks = std::make_shared<int>(0);
  // Counts how often the whole list is requested, which is the cost this test keeps down.
  vanyxbSetDeviceListProvider([listed, asks] {
    ++*asks;
    return *listed;
  });
  auto foundId = [](std::string_view mac) {
    auto model = queryDeviceFromCacheWithMac(mac);
    return model ? model->devId() : std::string("(none)");
  };
  auto nodeFoundId = [](const std::string& node) {
    auto model = queryQucikBeaconDeviceFromNodeId(node);
    return model ? model->devId() : std::string("(none)");
  };
  // Loads the list into the index before the counting starts, so that the first load is not
  // counted against the stranger.
  EXPECT_EQ(foundId("112233445566"), "home");
  struct Case {
    const char* change;
    const char* mac;
    const char* node;
    std::function<void()> tell;
  };
  // Two ways a change becomes known. In the second, the device added to the cache has nothing to
  // do with the stranger: a change of the cache is enough to drop the remembered misses, and the
  // app's list is then asked again.
  const Case cases[] = {
      {"the app says so", "a0a0a0a0a0a0", "0a01", [] { vanyxbDeviceListChanged(); }},
      {"the device cache changed", "b0b0b0b0b0b0", "0b01",
       [&cache] {
         cache.addDeviceModel(device("cache-other", "01:01:01:01:01:01", "cou"));
         testbed::waitForCoreCacheWrites();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const int before = *asks;
    // Twenty adverts with two lookups each make 40 lookups but just 2 requests for the list. MAC
    // and node-id misses are remembered separately, hence two and not one.
    for (int advert = 0; advert < 20; ++advert) {
      EXPECT_EQ(foundId(c.mac), "(none)");
      EXPECT_EQ(nodeFoundId(c.node), "(none)");
    }
    EXPECT_EQ(*asks, before + 2) << "one ask for the stranger's MAC, one for its node id";
    listed->push_back(device(std::string("mac-") + c.mac, c.mac, "su"));
    listed->push_back(device(std::string("node-") + c.node, "", "nu",
                             metaWithBeaconData({{"beaconVer", "2"}, {"beaconNodeId", c.node}})));
    // The devices are already in the list at this point, so telling comes after the change. In the
    // other order, a lookup in between could remember a miss made from the old list.
    c.tell();
    EXPECT_EQ(foundId(c.mac), std::string("mac-") + c.mac);
    EXPECT_EQ(nodeFoundId(c.node), std::string("node-") + c.node);
  }
  // Records a miss for this address before the list gains it. The next lookup is answered from
  // that miss, and the device is found once the clock has moved by kMissLifetime.
  EXPECT_EQ(foundId("c0c0c0c0c0c0"), "(none)");
  listed->push_back(device("quiet", "C0:C0:C0:C0:C0:C0", "qu"));
  EXPECT_EQ(foundId("c0c0c0c0c0c0"), "(none)") << "the app changed its list without a word";
  clock.advance(VanyxBDeviceListIndex::kMissLifetime);
  EXPECT_EQ(foundId("c0c0c0c0c0c0"), "quiet");
  cache.removeDeviceWithDevId("cache-other");
  testbed::waitForCoreCacheWrites();
}

// Colons are dropped and letters made lower case. The second check would fail if the first result
// were kept after setMac(), and an empty address gives nullopt, not empty text.
TEST_F(BeaconQueryTest, FormattedMacFollowsTheRecord) {
  auto d = device("d1", "AA:BB:CC:DD:EE:FF", "u1");
  EXPECT_EQ(formattedMac(*d), "aabbccddeeff");
  d->setMac("11:22:33:44:55:66");
  EXPECT_EQ(formattedMac(*d), "112233445566");
  d->setMac("");
  EXPECT_EQ(formattedMac(*d), std::nullopt);
}

TEST(BeaconAdvModelTest, BeaconFieldsAndTheirJson) {
  // The address serves as both MAC and uuid. A model made this way has no quick frame and no
  // advertising object, so the JSON is nullopt instead of an empty array.
  auto model = modelWithMacId("a1b2c3d4e5f6");
  EXPECT_EQ(model->mac, "a1b2c3d4e5f6");
  EXPECT_EQ(model->uuid, "a1b2c3d4e5f6");
  EXPECT_EQ(model->bleType, kVanyxBLETypeBeacon);
  EXPECT_FALSE(model->isActive);
  EXPECT_FALSE(isBeacon2(*model));
  EXPECT_FALSE(isSharedDevice(*model));
  EXPECT_EQ(quickFrame(*model), nullptr);
  EXPECT_EQ(JSONFromAdvertisingObject(*model), std::nullopt);

  struct Case {
    const char* what;
    Value object;
    std::optional<std::string> json;
  };
  // The JSON is an array of the values under keys "0", "1" and "2", in that order. Missing packets
  // are skipped without a gap, so packet 1 alone gives one element. Other keys are ignored, and if
  // nothing remains there is no JSON. Plain text becomes an array of one.
  const Case cases[] = {
      {"three packets in order", {{"2", "cc"}, {"0", "aa"}, {"1", "bb"}}, R"(["aa","bb","cc"])"},
      {"only packet 1", {{"1", "bb"}}, R"(["bb"])"},
      {"other keys only", {{"3", "dd"}, {"x", "ee"}}, std::nullopt},
      {"a shared device's frame", "07d0ff", R"(["07d0ff"])"},
      {"a number", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    VanyxBLEAdvModel adv;
    setAdvertisingObject(adv, c.object);
    EXPECT_EQ(JSONFromAdvertisingObject(adv), c.json) << c.what;
  }
  // Setting nothing keeps what was set.
  setAdvertisingObject(*model, Value{{"0", "aa"}});
  setAdvertisingObject(*model, Value());
  EXPECT_EQ(advertisingObject(*model), (Value{{"0", "aa"}}));
  setIsSharedDevice(*model, true);
  EXPECT_TRUE(isSharedDevice(*model));

  auto frame = VanyxBAdverstingQuickFrame::frameWithData(beaconVector("pair_ok"));
  ASSERT_TRUE(frame);
  // The model takes its address from the frame and keeps the same frame object, not a copy, as the
  // pointer comparison shows. Having a frame goes together with isBeacon2() being true, while the
  // model above without one answers false.
  auto quick = modelQuickWithFrame(frame);
  EXPECT_EQ(quick->mac, "a1b2c3d4e5f6");
  EXPECT_EQ(quick->uuid, "a1b2c3d4e5f6");
  EXPECT_EQ(quickFrame(*quick), frame);
  EXPECT_TRUE(isBeacon2(*quick));
  EXPECT_EQ(quick->bleType, kVanyxBLETypeBeacon);
  // Setting a null frame is ignored, so a model that has a frame cannot lose it through this
  // setter.
  setQuickFrame(*quick, nullptr);
  EXPECT_EQ(quickFrame(*quick), frame);
}

}  // namespace
}  // namespace vanyx
