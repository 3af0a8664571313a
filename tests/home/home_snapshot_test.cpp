/*
 * Checks that the home cache can write its state to an encrypted file and restore it, and that it
 * refuses files it cannot use. The load tests fill the cache, write it with _updateLocalCache,
 * empty the memory and load again, then compare the records and the notice that the load posts.
 * Writes finish in the background, so a test waits on the write count before it touches the file,
 * and settles the queues before it reads the cache. Each test has a data directory of its own. The
 * cases about delay and age run on a manual clock.
 */
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/crypto/aes.h"
#include "foundation/sdk_file.h"
#include "foundation/sdk_paths.h"
#include "home/build/home_utils.h"
#include "home/cache/home_cache_model.h"
#include "home_test_support.h"
#include "sdk/smart_sdk.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

using hometest::device;
using hometest::group;
using hometest::ids;
using Ids = std::vector<std::string>;

class HomeSnapshotTest : public hometest::HomeCacheTestBase {
 protected:
  // The old directory is read in the initialiser list, before the body replaces it. The destructor
  // puts it back, so later tests in the process do not inherit this test's folder.
  HomeSnapshotTest() : oldDataDir_(VanyxSDKPaths::dataDirectory()) { VanyxSDKPaths::setDataDirectory(dir_.path()); }
  ~HomeSnapshotTest() override { VanyxSDKPaths::setDataDirectory(oldDataDir_); }

  std::filesystem::path snapshotFile() const {
    return VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(kHomeSnapshotPath);
  }

  // A home with two rooms, three devices (one with a room, one local) and a group.
  void fillCache() {
    cache.updateHomeInfo(VanyxSmartHomeModel::modelWithJSON({{"gid", 7}, {"name", "Home"}, {"role", 2}}));
    cache.updateRoomList({VanyxSmartRoomModel::modelWithJSON({{"id", 70}, {"name", "Hall"}}),
                          VanyxSmartRoomModel::modelWithJSON({{"id", 71}, {"name", "Bath"}})},
                         7);
    // The cloud form has four DPs; the device reported three in the meantime.
    auto lamp = device("lamp", {{"dps", {{"1", true}, {"2", 10}, {"3", "a"}, {"4", 0}}}});
    // The lamp now has values for all four keys of its cloud form, the plug below for only one.
    // The round trip relies on this: with 4 of 4 keys the saved values come back, with 1 of 4 the
    // load falls back on the cloud form.
    lamp->setDps({{"1", false}, {"2", 20}, {"3", "b"}, {"4", 1}});
    auto plug = device("plug", {{"dps", {{"1", true}, {"2", 1}, {"3", "c"}, {"4", 3}}}});
    plug->setDps({{"1", false}});
    cache.updateDeviceList({lamp, plug}, 7);
    // Local devices have a list of their own, so "local" must not turn up in homeDeviceIds(7).
    cache.updateLocalDeviceList({device("local", {{"meta", {{"isSupportDirectlyDevice", true}}}})}, 7);
    cache.updateGroupList({group("90", {{"name", "All lights"}})}, 7);
    cache.addRoomDeviceRelationWithDeviceId("lamp", 7, 71);
    // The cache edits run on queues. Settling here means the caller finds a full cache and can
    // write it at once.
    settle();
  }

  // The count is a running total and the test is "at least", so a test that writes twice waits for
  // 1 and then for 2. Gives false after ten seconds.
  bool waitForWrites(uint64_t count) {
    return testbed::waitUntil([&] { return cache.snapshotWriteCount() >= count; }, std::chrono::seconds(10));
  }

  // Loads the snapshot and answers whether the waiters got YES and which notice came.
  std::string load() {
    // The recorder has to be in place before the load starts, or an early notice would be lost.
    hometest::NoteRecorder notes({std::string(kVanyxNotificationDeviceExtPropDidUpdate),
                                  std::string(kVanyxNotificationDeviceExtPropDidUpdateWithNoCache)});
    // -1 stands for "no answer yet", which keeps a NO (0) apart from a waiter that has not been
    // called.
    std::atomic<int> answer{-1};
    cache.initLocalCacheData();
    // Registered after the load has started, since without a started load a waiter gets NO at
    // once.
    cache.waitLoadCacheComplete([&](bool loaded) { answer = loaded ? 1 : 0; });
    EXPECT_TRUE(testbed::waitUntil([&] { return answer != -1; }, std::chrono::seconds(10)));
    settle();
    // YES means only that the load has ended. It comes for an unusable file too, and the notice
    // tells the two apart.
    EXPECT_EQ(answer.load(), 1);
    auto seen = notes.take();
    // Exactly one notice may come. With none or two the text becomes, say, "notices: 2", which
    // matches no expected value and shows the count in the failure.
    return seen.size() == 1 ? seen[0] : "notices: " + std::to_string(seen.size());
  }

  testbed::TempDir dir_{"vanyx-home"};
  std::filesystem::path oldDataDir_;
};

TEST_F(HomeSnapshotTest, RoundTripRestoresHomesRoomsListsAndRecords) {
  fillCache();
  cache._updateLocalCache();
  ASSERT_TRUE(waitForWrites(1));
  // The file is encrypted: no record text is readable in it.
  auto bytes = vanyxsdk_readFile(snapshotFile());
  ASSERT_TRUE(bytes);
  // "Hall" is the name of room 70 in fillCache, so it would show up if the records were written as
  // plain text.
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("Hall"), std::string::npos);

  cache.reset();
  settle();
  // Proves the memory is empty, so the home found after the load must come from the file.
  EXPECT_EQ(cache.getHomeInfoWithHomeId(7), nullptr);
  EXPECT_EQ(load(), "kVanyxNotificationDeviceExtPropDidUpdate null");
  auto home = cache.getHomeInfoWithHomeId(7);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->name(), "Home");
  EXPECT_EQ(home->role(), 2);
  EXPECT_EQ(cache.getRoomListWithHomeId(7).size(), 2u);
  EXPECT_EQ(cache.homeDeviceIds(7), (Ids{"lamp", "plug"}));
  EXPECT_EQ(ids(cache.getLocalDeviceListWithHomeId(7)), Ids{"local"});
  EXPECT_EQ(ids(cache.getDeviceListWithRoomId(71)), Ids{"lamp"});
  EXPECT_EQ(hometest::groupIds(cache.getGroupListWithHomeId(7)), Ids{"90"});
  // The load has to leave the records in the core cache, not only the id lists in the home cache.
  auto groupModel = core.getGroupInfoWithGroupId(90);
  auto lamp = core.getDeviceInfoWithDevId("lamp");
  auto plug = core.getDeviceInfoWithDevId("plug");
  ASSERT_TRUE(groupModel && lamp && plug);
  EXPECT_EQ(groupModel->name(), "All lights");
  // Saved DPs come back when they have as many keys as the cloud form's; otherwise the cloud form stands.
  EXPECT_EQ(lamp->dps(), (Value{{"1", false}, {"2", 20}, {"3", "b"}, {"4", 1}}));
  EXPECT_EQ(plug->dps(), (Value{{"1", true}, {"2", 1}, {"3", "c"}, {"4", 3}}));
  EXPECT_EQ(lamp->localKey(), "klamp");
  // The restored lists are live: an edit after the load works on them.
  cache.addRoomDeviceRelationWithDeviceId("plug", 7, 71);
  EXPECT_EQ(cache.roomDeviceIds(71), (Ids{"lamp", "plug"}));
}

TEST_F(HomeSnapshotTest, SavedDeviceEntryLeavesOutLocalStateKeys) {
  auto lamp = device("lamp", {{"nodeId", "1a"}});
  // These setters give the record state that its cloud dictionary lacks, which is what the entry
  // must leave out.
  lamp->setHomeId(7);
  lamp->setDps({{"1", true}});
  lamp->setDpsTime({{"1", 1}});
  auto entry = VanyxHomeCacheModel::deviceEntry(*lamp);
  ASSERT_TRUE(entry);
  // The last three keys are never set here. They check that the entry does not add them with
  // default values.
  for (const char* key : {"dps", "dpsTime", "homeId", "moduleMap", "isVirtualDevice", "otaUpgradeModes"}) {
    EXPECT_FALSE(entry->contains(key)) << key;
  }
  // ...unless the cloud dictionary the record was built from has them.
  EXPECT_EQ((*entry)["nodeId"], "1a");
  EXPECT_EQ(entry->value("localKey", ""), "klamp");
  // A record made only through setters has no cloud dictionary to save, so it yields no entry at
  // all.
  auto noOrigin = std::make_shared<VanyxSmartDeviceModel>();
  noOrigin->setDevId("x");
  EXPECT_FALSE(VanyxHomeCacheModel::deviceEntry(*noOrigin));
}

TEST_F(HomeSnapshotTest, UnusableFilesEndTheLoadWithoutASnapshot) {
  // Changes the file in place. The cases below flip one bit with ^= 1, which alters the byte
  // whatever it held, while a fixed value might happen to match it.
  auto rewrite = [&](const std::function<void(Bytes&)>& change) {
    auto bytes = *vanyxsdk_readFile(snapshotFile());
    change(bytes);
    vanyxsdk_writeFileAtomically(snapshotFile(), bytes);
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool fileStays = false;  // a file that opens stays until the next write replaces it
  } cases[] = {
      {"no file", [&] { std::filesystem::remove(snapshotFile()); }},
      {"not encrypted", [&] { vanyxsdk_writeFileAtomically(snapshotFile(), std::string_view("{\"homeData\":{}}")); }},
      {"truncated",
       [&] {
         auto bytes = *vanyxsdk_readFile(snapshotFile());
         bytes.resize(bytes.size() / 2 + 3);
         vanyxsdk_writeFileAtomically(snapshotFile(), bytes);
       }},
      {"another key",
       [&] { VanyxSmartSDK::sharedInstance().setValue("anotherHomeCacheKeyText000000000", VanyxHomeUtils::kHomeCacheKeySetting); }},
      {"a changed byte in the header", [&] { rewrite([](Bytes& b) { b[6] ^= 1; }); }},
      {"a changed byte in the middle", [&] { rewrite([](Bytes& b) { b[b.size() / 2] ^= 1; }); }},
      {"a changed byte in the tag", [&] { rewrite([](Bytes& b) { b.back() ^= 1; }); }},
      {"the data directory copied without its key directory",
       [&] { VanyxSDKPaths::setKeyDirectory(dir_.path() / "elsewhere"); }},
      {"the older form (AES-CBC without a MAC)",
       [&] {
         // If the load still took this form, the file would open and stay, and the check on
         // fileStays would fail.
         const std::string text = "{\"homeData\":{}}";
         vanyxsdk_writeFileAtomically(snapshotFile(), *vanyxsdk_aes256EncryptWithKeyData(
                                                          Bytes(text.begin(), text.end()),
                                                          VanyxHomeUtils::getDeviceCacheLocalKey()));
       }},
      {"encrypted non-JSON", [&] { cache.writeCacheData(Bytes{'x', 'y'}, std::string(kHomeSnapshotPath)); }, true},
      {"another user",
       [&] {
         // Everything but the uid is in order: the date is current, the home is real and the file
         // is written by the cache itself. Only the foreign user can be the reason for the
         // refusal.
         VanyxHomeCacheModel foreign;
         foreign.uid = "someone-else";
         foreign.cacheDate = Clock::wallSecondsSince1970();
         foreign.homeData["7"] = VanyxSmartHomeModel::modelWithJSON({{"gid", 7}});
         const std::string text = foreign.toJson().dump();
         cache.writeCacheData(Bytes(text.begin(), text.end()), std::string(kHomeSnapshotPath));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache.resetForTesting();
    fillCache();
    cache._updateLocalCache();
    // The case needs a good file to spoil, so prepare must not run before the write is done.
    ASSERT_TRUE(waitForWrites(1));
    c.prepare();
    cache.resetForTesting();  // empty caches, load not started; the file stays
    EXPECT_EQ(load(), "kVanyxNotificationDeviceExtPropDidUpdateWithNoCache null");
    EXPECT_EQ(cache.getHomeInfoWithHomeId(7), nullptr);
    EXPECT_TRUE(cache.homeDeviceIds(7).empty());
    // A file that does not open is dropped; the home is then built from the cloud and written anew.
    EXPECT_EQ(std::filesystem::exists(snapshotFile()), c.fileStays);
    // Undoes the cases that change the key setting or the key directory, so the next case writes
    // and reads with the usual key.
    VanyxSmartSDK::sharedInstance().setValue(nullptr, VanyxHomeUtils::kHomeCacheKeySetting);
    VanyxSDKPaths::setKeyDirectory({});
  }
}

TEST_F(HomeSnapshotTest, WaitersBeforeDuringAndAfterALoad) {
  std::vector<int> answers;
  std::mutex m;
  // Stores the tag for YES and its negative for NO, so waiter 2 adds 2 or -2. One list then shows
  // both the answers and their order. The lock is there because answers may come from another
  // thread.
  auto waiter = [&](int tag) {
    return [&, tag](bool loaded) {
      std::lock_guard l(m);
      answers.push_back(loaded ? tag : -tag);
    };
  };
  cache.waitLoadCacheComplete(waiter(1));  // no load started: NO at once
  settle();
  cache.initLocalCacheData();
  cache.waitLoadCacheComplete(waiter(2));
  ASSERT_TRUE(testbed::waitUntil([&] {
    std::lock_guard l(m);
    return answers.size() == 2;
  }));
  cache.waitLoadCacheComplete(waiter(3));  // after the load: YES
  settle();
  // Clearing takes the cache back to the state before any load, so the next waiter is refused like
  // the first.
  cache.clearLocalCache();
  cache.waitLoadCacheComplete(waiter(4));  // cleared: NO again
  settle();
  std::lock_guard l(m);
  EXPECT_EQ(answers, (std::vector<int>{-1, 2, 3, -4}));
}

TEST_F(HomeSnapshotTest, SignInLoadsTheSnapshotUnlessTheAppVersionChanged) {
  auto& sdk = VanyxSmartSDK::sharedInstance();
  sdk.setValue("1.0", "CFBundleShortVersionString");
  cache.loginAction();  // first sign-in of this version: nothing to load
  std::promise<bool> first;
  cache.waitLoadCacheComplete([&](bool done) { first.set_value(done); });
  // The waiter gets YES although there was no snapshot to load, because the load has ended.
  EXPECT_TRUE(first.get_future().get());
  settle();
  fillCache();
  cache._updateLocalCache();
  ASSERT_TRUE(waitForWrites(1));
  // The same version: the caches start empty and the snapshot comes back.
  hometest::NoteRecorder notes({std::string(kVanyxNotificationDeviceExtPropDidUpdate),
                                std::string(kVanyxNotificationDeviceExtPropDidUpdateWithNoCache)});
  // The recorder was made after the first sign-in, so it sees only this one and the one after the
  // version change.
  cache.loginAction();
  std::promise<bool> loaded;
  cache.waitLoadCacheComplete([&](bool done) { loaded.set_value(done); });
  EXPECT_TRUE(loaded.get_future().get());
  settle();
  EXPECT_EQ(cache.getHomeInfoWithHomeId(7)->name(), "Home");
  // After an update the old snapshot is deleted before it could be loaded.
  sdk.setValue("1.1", "CFBundleShortVersionString");
  cache.loginAction();
  std::promise<bool> reloaded;
  cache.waitLoadCacheComplete([&](bool done) { reloaded.set_value(done); });
  EXPECT_TRUE(reloaded.get_future().get());
  settle();
  EXPECT_EQ(cache.getHomeInfoWithHomeId(7), nullptr);
  // The version change removes the file, whereas a snapshot that is merely too old stays on disk.
  EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
  EXPECT_EQ(notes.take(), (std::vector<std::string>{"kVanyxNotificationDeviceExtPropDidUpdate null",
                                                    "kVanyxNotificationDeviceExtPropDidUpdateWithNoCache null"}));
  // Sign-out: empty caches, no folder.
  fillCache();
  cache._updateLocalCache();
  // Waits for 2 because the count goes on across sign-ins. Waiting for 1 would return at once on
  // the earlier write.
  ASSERT_TRUE(waitForWrites(2));
  cache.logoutAction();
  settle();
  EXPECT_EQ(cache.getHomeInfoWithHomeId(7), nullptr);
  EXPECT_FALSE(std::filesystem::exists(snapshotFile().parent_path()));
  sdk.setValue(nullptr, "CFBundleShortVersionString");
}

// Time-dependent cases run on the manual clock; only the file write itself is waited for.
class HomeSnapshotClockTest : public HomeSnapshotTest {
 protected:
  // As a member of the derived class it is made after the base has reset the singletons, and it is
  // gone before the base settles and resets them again.
  ManualClock clock_;
};

TEST_F(HomeSnapshotClockTest, FiveRequestsHalfASecondApartWriteOnceASecondAfterTheLast) {
  fillCache();
  for (int i = 0; i < 5; ++i) {
    cache.updateLocalCache();
    clock_.advanceSeconds(0.5);
  }
  clock_.advanceSeconds(0.49);
  settle();
  EXPECT_EQ(cache.snapshotWriteCount(), 0u);
  clock_.advanceSeconds(0.02);
  ASSERT_TRUE(waitForWrites(1));
  // Any timer left over from the earlier requests would fire in these five seconds and raise the
  // count to 2.
  clock_.advanceSeconds(5);
  // The file write runs in real time, which the manual clock does not move, so a stray write gets
  // a moment to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  settle();
  EXPECT_EQ(cache.snapshotWriteCount(), 1u);
}

TEST_F(HomeSnapshotClockTest, ASnapshotIsUsedUpToExactlySevenDays) {
  fillCache();
  cache._updateLocalCache();
  ASSERT_TRUE(waitForWrites(1));
  const WallTime written = Clock::wallNow();
  // 604800 is 7 * 24 * 3600 seconds. The limit itself still counts as fresh, and one second more
  // is too old.
  clock_.setWallTime(written + std::chrono::seconds(604800));
  cache.resetForTesting();
  EXPECT_EQ(load(), "kVanyxNotificationDeviceExtPropDidUpdate null");
  auto home = cache.getHomeInfoWithHomeId(7);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->name(), "Home");
  clock_.setWallTime(written + std::chrono::seconds(604801));
  cache.resetForTesting();
  EXPECT_EQ(load(), "kVanyxNotificationDeviceExtPropDidUpdateWithNoCache null");
  EXPECT_EQ(cache.getHomeInfoWithHomeId(7), nullptr);
  EXPECT_TRUE(std::filesystem::exists(snapshotFile()));  // a stale file is not deleted
}

}  // namespace
}  // namespace vanyx
