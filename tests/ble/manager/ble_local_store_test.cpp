// The sealed local store and the manager utilities: items per user and region, changed bytes, restarts,
// unsafe names and the document path; BLE online state, dropping removed devices, the home list and the
// product queries.
#include "ble_manager_fixture.h"

#include <filesystem>

#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/ble_local_encryption.h"
#include "ble/manager/ble_manager_utils.h"
#include "device_model/cache/ble_online_status.h"
#include "foundation/atomic_file.h"
#include "foundation/sdk_file.h"
#include "foundation/user_default.h"

namespace vanyx::blemanagertest {
namespace {

using BleLocalStoreTest = BleManagerTest;
using Store = VanyxBLELocalEncryption;

// Items are keyed by name, user id and region, so what a read finds depends on who is signed in.
// The test writes one item of each kind as uid 12 in EU, then changes one part of that identity at
// a time.
TEST_F(BleLocalStoreTest, ItemsRoundTripPerUserAndRegionAndSurviveARestart) {
  Store::saveLocalEncryptionUserDefalutDouble(1.5, "kVanyxCloudTimeStamp");
  Store::saveLocalEncryptionUserDefalutData(Value{{"a", 1}}, "Cache_Json_Header_uuid1");
  Store::saveLocalEncryptionData(Bytes{1, 2, 3}, "rawItem");
  Store::saveLocalEncryptionDocumentData(Value{{"records", {1, 2}}}, "ble/bigData");
  EXPECT_DOUBLE_EQ(Store::getLocalEncryptionUserDefalutDouble("kVanyxCloudTimeStamp"), 1.5);
  // A missing number reads as 0, so a stored 0 could not be told from an absent one. The numbers
  // saved in this suite are nonzero for that reason.
  EXPECT_DOUBLE_EQ(Store::getLocalEncryptionUserDefalutDouble("absent"), 0);
  EXPECT_EQ(Store::getLocalEncryptionUserDefalutData("Cache_Json_Header_uuid1"), (Value{{"a", 1}}));
  EXPECT_EQ(Store::localEncryptionUserDefalutToData("rawItem"), (Bytes{1, 2, 3}));
  EXPECT_EQ(Store::getLocalEncryptionDocumentData("ble/bigData"), (Value{{"records", {1, 2}}}));
  // The document of uid 12 in region EU, sealed (no JSON text in the clear).
  const std::filesystem::path path = VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath("ble/bigData_12_EU");
  // Reads the file past the store to see the bytes on disk. The dictionary's key "records" would
  // show up in them if the JSON were written in the clear.
  auto file = vanyxsdk_readFile(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(file->begin(), file->end()).find("records"), std::string::npos);
  // The key is the name, the uid and the region joined by underscores. The same string is the
  // document's path below the document directory.
  EXPECT_EQ(Store::userDefaultKey("ble/bigData"), "ble/bigData_12_EU");

  // A new process of the same installation reads them back once signed in again.
  fixture.simulateRestart();
  // The sign-in has to come before the reads, because uid and region are part of every item's key.
  fixture.startSdk();
  ASSERT_TRUE(signIn(kEmail, kPassword));
  EXPECT_DOUBLE_EQ(Store::getLocalEncryptionUserDefalutDouble("kVanyxCloudTimeStamp"), 1.5);
  EXPECT_EQ(Store::getLocalEncryptionDocumentData("ble/bigData"), (Value{{"records", {1, 2}}}));

  // Another user sees none of them.
  testbed::WorldUsers::User other;
  other.email = "other@example.org";
  other.password = "pw2";
  other.uid = "13";
  // Same region as the first user, so only the uid (13 instead of 12) separates the two.
  other.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
  users.addUser(other);
  // The same uid in another region neither.
  testbed::WorldUsers::User elsewhere;
  elsewhere.email = "elsewhere@example.org";
  elsewhere.password = "pw3";
  // Same uid as the first user, so only the region (AY instead of EU) separates the two.
  elsewhere.uid = kUid;
  elsewhere.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "AY");
  users.addUser(elsewhere);
  for (const char* email : {"other@example.org", "elsewhere@example.org"}) {
    SCOPED_TRACE(email);
    ASSERT_TRUE(signIn(email, std::string(email) == "other@example.org" ? "pw2" : "pw3"));
    // 1.5 was stored under this name, so 0 means that the item was not found for this user.
    EXPECT_DOUBLE_EQ(Store::getLocalEncryptionUserDefalutDouble("kVanyxCloudTimeStamp"), 0);
    EXPECT_FALSE(Store::getLocalEncryptionDocumentData("ble/bigData"));
    EXPECT_FALSE(Store::localEncryptionUserDefalutToData("rawItem"));
  }
  // The loop ended signed in as the AY user, so the suffix has changed with the sign-in.
  // Reordering the loop's addresses would change this expected key.
  EXPECT_EQ(Store::userDefaultKey("ble/bigData"), "ble/bigData_12_AY");
}

TEST_F(BleLocalStoreTest, AChangedByteOrAMovedItemReadsAsAbsent) {
  Store::saveLocalEncryptionDocumentData(Value{{"k", "v"}}, "ble/detail");
  // The second document holds a different value and lends its intact file for the swap below.
  Store::saveLocalEncryptionDocumentData(Value{{"k", "w"}}, "ble/detail2");
  const auto& files = VanyxSDKFile::sharedInstance();
  const std::filesystem::path detail = files.vanyxsdk_getAtDocumentPath("ble/detail_12_EU");
  const std::filesystem::path detail2 = files.vanyxsdk_getAtDocumentPath("ble/detail2_12_EU");
  auto bytes = *vanyxsdk_readFile(detail);
  // XOR with 1 changes the byte whatever it was, so the file is certain to differ by one bit.
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(detail, bytes));
  EXPECT_FALSE(Store::getLocalEncryptionDocumentData("ble/detail"));
  // Another item's file under this name does not open either.
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(detail, *vanyxsdk_readFile(detail2)));
  // The copied bytes are unchanged and open as "ble/detail2", so the refusal shows that sealed
  // content is bound to its item's name as well.
  EXPECT_FALSE(Store::getLocalEncryptionDocumentData("ble/detail"));

  Store::saveLocalEncryptionUserDefalutDouble(2.25, "stamp");
  // Numbers are kept as a string in the user defaults under the suffixed key. The type check comes
  // first because get would throw on any other type.
  Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault("stamp_12_EU");
  ASSERT_TRUE(stored.is_string());
  std::string text = stored.get<std::string>();
  // An 'A' becomes 'B' and anything else becomes 'A', so the text always changes while its length
  // stays the same.
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(text, "stamp_12_EU");
  // A broken item gives the same 0 as an absent one, not 2.25 and not an error.
  EXPECT_DOUBLE_EQ(Store::getLocalEncryptionUserDefalutDouble("stamp"), 0);

  Store::deleteLocalEncryptionDocumentData("ble/detail2");
  // Deleting removes the file itself, not just the ability to read it.
  EXPECT_FALSE(std::filesystem::exists(detail2));
  Store::saveLocalEncryptionData(Bytes{9}, "gone");
  Store::deleteLocalDataWithKey("gone");
  EXPECT_FALSE(Store::localEncryptionUserDefalutToData("gone"));
}

TEST_F(BleLocalStoreTest, UnsafeNamesStoreNothing) {
  // Covers parent steps, an empty segment, an empty name, an absolute path, a trailing slash and a
  // '#'. A single inner slash is allowed, as "ble/bigData" shows.
  for (const char* name : {"../escape", "ble/../x", "a//b", "", "/abs", "ble/", "x#y"}) {
    SCOPED_TRACE(name);
    Store::saveLocalEncryptionDocumentData(Value{{"k", 1}}, name);
    Store::saveLocalEncryptionUserDefalutDouble(3, name);
    EXPECT_FALSE(Store::getLocalEncryptionDocumentData(name));
    EXPECT_DOUBLE_EQ(Store::getLocalEncryptionUserDefalutDouble(name), 0);
    // No key is formed for such a name, which covers documents and user defaults alike.
    EXPECT_FALSE(Store::userDefaultKey(name));
  }
  // Looks on disk as well, since a failed read alone would not rule out a file written outside the
  // document directory.
  EXPECT_FALSE(std::filesystem::exists(fixture.dataDir() / "escape_12_EU"));
  // A value that is not a dictionary is no document.
  Store::saveLocalEncryptionDocumentData(Value{1, 2}, "ble/list");
  // Value{1, 2} is a JSON array, so the save leaves nothing to read back.
  EXPECT_FALSE(Store::getLocalEncryptionDocumentData("ble/list"));
}

using BleManagerUtilsTest = BleManagerTest;

// Flags are set by device id but asked for by uuid, and the cached model links the two. A device
// with its own session needs both the flag and a fitting state; dev-node has no session and needs
// the flag alone.
TEST_F(BleManagerUtilsTest, OnlineOverBleByTheFlagAndTheSessionState) {
  VanyxBLEManagerUtils utils;
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  auto node = cacheDevice("dev-node", "uuid-node");
  node->setLocalCommunicationNode("gw-1");
  cacheDevice("dev-conn", "uuid-conn");
  cacheDevice("dev-ota", "uuid-ota");
  session("uuid-conn", VanyxBLEDeviceStateConnected);
  session("uuid-ota", VanyxBLEDeviceStateUpgrading);
  EXPECT_FALSE(utils.deviceStatueWithUUID("uuid-node"));
  online.updateBLEOnlineStatusWithDevId("dev-node", true);
  EXPECT_TRUE(utils.deviceStatueWithUUID("uuid-node"));  // reached through another device: the flag alone
  EXPECT_FALSE(utils.deviceStatueWithUUID("uuid-conn"));  // connected, flag not set
  online.updateBLEOnlineStatusWithDevId("dev-conn", true);
  online.updateBLEOnlineStatusWithDevId("dev-ota", true);
  EXPECT_TRUE(utils.deviceStatueWithUUID("uuid-conn"));
  EXPECT_FALSE(utils.otaUpgradeStatusWithUUID("uuid-conn"));
  // An upgrading session is told apart from a connected one here, although the flag is set for
  // both.
  EXPECT_TRUE(utils.otaUpgradeStatusWithUUID("uuid-ota"));
  EXPECT_FALSE(utils.deviceStatueWithUUID("uuid-unknown"));
  auto adv = utils.createAdvModelWithUUID("uuid-new");
  EXPECT_EQ(adv->uuid, "uuid-new");
  EXPECT_EQ(adv->bleType, 2u);
  EXPECT_FALSE(adv->isActive);
}

// A session is dropped only if it is connected, its device is not in the home list and its bleType
// is not 7. Each of the other three sessions misses exactly one of these conditions.
TEST_F(BleManagerUtilsTest, ConnectedSessionsOfRemovedDevicesAreDroppedOnTheNotification) {
  cacheDevice("dev-kept", "uuid-kept");
  auto kept = session("uuid-kept", VanyxBLEDeviceStateConnected);
  auto removed5 = session("uuid-gone-5", VanyxBLEDeviceStateConnected, [](auto& f) {
    f.advModel = std::make_shared<VanyxBLEAdvModel>();
    f.advModel->bleType = 5;
  });
  auto removed7 = session("uuid-gone-7", VanyxBLEDeviceStateConnected, [](auto& f) {
    f.advModel = std::make_shared<VanyxBLEAdvModel>();
    f.advModel->bleType = 7;
  });
  session("uuid-gone-listed", VanyxBLEDeviceStateKnown);
  // The checks follow without a wait, so they rely on the drop finishing before post returns.
  NotificationCenter::defaultCenter().post(kNotificationClearRmActiveList);
  EXPECT_EQ(kept->disconnects, 0);
  EXPECT_EQ(removed5->disconnects, 1);
  EXPECT_EQ(removed7->disconnects, 0);
  EXPECT_TRUE(registry().findDeviceInfoWithUUID("uuid-kept"));
  EXPECT_FALSE(registry().findDeviceInfoWithUUID("uuid-gone-5"));
  EXPECT_TRUE(registry().findDeviceInfoWithUUID("uuid-gone-7"));
  EXPECT_TRUE(registry().findDeviceInfoWithUUID("uuid-gone-listed"));
}

TEST_F(BleManagerUtilsTest, TheHomeListComesFromTheDelegateOrTheCache) {
  cacheDevice("dev-cache", "uuid-cache");
  auto cached = VanyxBLEManagerUtils::getCurrentHomeDevices();
  EXPECT_TRUE(std::any_of(cached.begin(), cached.end(), [](const auto& m) { return m->devId() == "dev-cache"; }));
  auto delegate = std::make_shared<RecordingManagerDelegate>();
  auto own = std::make_shared<VanyxSmartDeviceModel>();
  own->setDevId("dev-app");
  own->setUuid("uuid-app");
  delegate->list = std::vector<std::shared_ptr<VanyxSmartDeviceModel>>{own};
  manager().setDelegate(delegate);
  auto fromApp = VanyxBLEManagerUtils::getCurrentHomeDevices();
  ASSERT_EQ(fromApp.size(), 1u);
  EXPECT_EQ(fromApp[0]->devId(), "dev-app");
  // uuid-cache is still in the cache, but the delegate's list replaces the cache instead of adding
  // to it.
  EXPECT_FALSE(VanyxBLEBizTools::deviceIsActive("uuid-cache"));
  delegate->list.reset();  // a delegate that does not answer: the cache again
  EXPECT_TRUE(VanyxBLEBizTools::deviceIsActive("uuid-cache"));
}

TEST_F(BleManagerUtilsTest, ProductQueriesAnswerOnTheMainQueue) {
  pairing.setProductInfo(Value{{"name", "Smart Lock"}, {"icon", "lock.png"}});
  VanyxBLEManagerUtils utils;
  std::atomic<int> done{0};
  std::atomic<bool> onMain{true};
  std::string name;
  Value info;
  // Both blocks raise the counter, so a failed query ends the wait too and then shows up in the
  // value checks instead of as a timeout.
  utils.queryNameWithUUID("uuid-q", "pidtest1", [&](const std::string& n) {
    name = n;
    onMain = onMain && isMainThread();
    ++done;
  }, [&](const VanyxError&) { ++done; });
  utils.queryDeviceInfoWithUUID("uuid-q", "pidtest1", [&](const Value& v) {
    info = v;
    onMain = onMain && isMainThread();
    ++done;
  }, [&](const VanyxError&) { ++done; });
  ASSERT_TRUE(pacedUntil([&] { return done == 2; }));
  EXPECT_EQ(name, "Smart Lock");
  EXPECT_EQ(info.value("icon", ""), "lock.png");
  EXPECT_TRUE(onMain);

  // The same product was answered a moment ago, so this failure also shows that the earlier answer
  // is not reused for the query.
  pairing.failApi("vanyx.m.product.info.get");
  std::optional<VanyxError> failed;
  utils.queryNameWithUUID("uuid-q", "pidtest1", [&](const std::string&) { ++done; },
                          [&](const VanyxError& e) {
                            failed = e;
                            onMain = onMain && isMainThread();
                            ++done;
                          });
  // The counter goes on from 2, and either block would make it 3. Only the stored error tells that
  // the failure block ran.
  ASSERT_TRUE(pacedUntil([&] { return done == 3; }));
  EXPECT_TRUE(failed);
  EXPECT_TRUE(onMain);

  // The capability word without a plug-in session that answers fails with 122.
  std::optional<VanyxError> capability;
  utils.getBLECapabilityWithUUID("uuid-q", [](const Value&) {}, [&](const VanyxError& e) { capability = e; });
  // This failure needs no cloud answer, so settling is enough and the clock does not move.
  settle();
  ASSERT_TRUE(capability);
  EXPECT_EQ(capability->code, 122);
}

}  // namespace
}  // namespace vanyx::blemanagertest
