// The offline DP cache: stores per user, replays in batches against the test cloud on the manual clock,
// pending batches across a restart, and files that cannot be read.
#include <fstream>

#include "ble_report_fixture.h"
#include "foundation/sdk_file.h"
#include "mqtt/channel/mqtt_channel.h"

namespace vanyx::blemanagertest {
namespace {

// Drives the cache's replay step by step. Entries are stored while nothing replays, connect()
// plays the channel's callback, and the replay then posts one batch per call to the test cloud. A
// test waits for an answer to be handled before it moves the clock by a second, because the next
// call is due only after that gap. The end of a replay also needs the clock moved once more after
// the last answer. Outcomes queued beforehand decide how the cloud answers, in call order.
class BleDpCacheTest : public BleReportTest {
 protected:
  std::shared_ptr<VanyxBLEDPDataCache> cache() { return VanyxBLEDPDataCache::sharedInstance(); }
  // What the channel tells its delegates once it connects.
  void connect() { cache()->mqttChannelConnectState(VanyxSmartMQTTChannel::sharedInstance(), 2, std::nullopt); }
  // Waits until the cache handled `count` answers of the type since listening started.
  bool handled(int type, int count) {
    // The count runs on across connections and starts again only with a new start of listening, so
    // a test that connects more than once must add the count it began with.
    return testbed::waitUntil([&] { return cache()->answeredCalls(type) >= count; }, std::chrono::seconds(20));
  }
  // Entry i carries DP "2" = i and time 1700000000 + i, so storing the same i twice gives two
  // equal entries. For example, store("late1", 1, 100) adds one entry with value 100 and time
  // 1700000100.
  void store(const std::string& devId, int count, int from = 0) {
    for (int i = from; i < from + count; ++i) {
      cache()->restoreDataWithDevId(devId, Value{{"2", i}}, std::to_string(1700000000 + i));
    }
  }
};

// The 250 entries leave as 100, 100 and 50. Entries are removed as each answer is handled, not
// when the replay ends, which is why 150 remain after the first.
TEST_F(BleDpCacheTest, ABacklogGoesUpInHundredsASecondApartAndTheEmptyListLeavesAtTheNextReplay) {
  store("back1", 250);
  EXPECT_EQ(stored(0)["back1"].size(), 250u);
  connect();
  ASSERT_TRUE(cloudSaw(kBatch, 1));
  ASSERT_TRUE(handled(0, 1));
  EXPECT_EQ(stored(0)["back1"].size(), 150u);
  moveClock(0.9);
  EXPECT_EQ(reports.calls(kBatch).size(), 1u) << "a second between calls";
  moveClock(0.1);
  ASSERT_TRUE(cloudSaw(kBatch, 2));
  ASSERT_TRUE(handled(0, 2));
  moveClock(1.0);
  ASSERT_TRUE(cloudSaw(kBatch, 3));
  ASSERT_TRUE(handled(0, 3));
  // After the last answer the replay still counts as running until another second has passed.
  moveClock(1.0);
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  const auto calls = reports.calls(kBatch);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].postData["batchDps"].size(), 100u);
  EXPECT_EQ(calls[1].postData["batchDps"].size(), 100u);
  EXPECT_EQ(calls[2].postData["batchDps"].size(), 50u);
  EXPECT_EQ(calls[0].version, "1.0");
  EXPECT_EQ(calls[0].postData["batchDps"][0], (Value{{"dpsTime", "1700000000"}, {"dps", {{"2", 0}}}}))
      << "sent as stored, without the document's numbers";
  EXPECT_EQ(calls[2].postData["batchDps"][49]["dps"], (Value{{"2", 249}}));
  // An emptied device may still be in the document with an empty list, so the default covers both
  // forms. The connection below is what removes the key itself.
  EXPECT_TRUE(stored(0).value("back1", Value::array()).empty());
  connect();
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0) && !stored(0).contains("back1"); }));
}

TEST_F(BleDpCacheTest, RefusalsDropTheirEntriesOtherFailuresKeepThemAndTheNextDeviceStillReplays) {
  struct Case {
    Outcome outcome;
    bool dropped;
  };
  const Case cases[] = {{Outcome::illegal, true},
                        {Outcome::permissionDenied, true},
                        {Outcome::notExists, true},
                        {Outcome::otherCode, false}};
  for (const auto& c : cases) {
    reports.clearCalls();
    store("refused", 2);
    // A device that succeeds in each round shows that the outcome for "refused" does not hold up
    // or undo the other device's replay.
    store("next", 1);
    // Devices replay in the document's order: "next" before "refused".
    reports.queue(kBatch, {Outcome::success, c.outcome});
    const size_t before = stored(0)["refused"].size();
    // The answers count from the start of listening, across the cases' connections.
    const int base = cache()->answeredCalls(0);
    connect();
    // Each round adds two answers, so the base rises by two from case to case. Waiting for a fixed
    // count would pass at once from the second case on.
    ASSERT_TRUE(handled(0, base + 1));
    moveClock(1.0);
    ASSERT_TRUE(handled(0, base + 2));
    moveClock(1.0);
    ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
    EXPECT_EQ(reports.calls(kBatch).size(), 2u);
    EXPECT_EQ(stored(0)["refused"].size(), c.dropped ? 0u : before) << static_cast<int>(c.outcome);
    EXPECT_EQ(stored(0)["next"].size(), 0u);
    if (!c.dropped) {
      // The kept entries go with a later connection.
      connect();
      // The two queued outcomes are used up by now, so this third call gets the cloud's ordinary
      // success and its entries go.
      ASSERT_TRUE(handled(0, base + 3));
      moveClock(1.0);
      ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
      EXPECT_TRUE(stored(0)["refused"].empty());
    }
  }
}

// The timeout ends the replay but not the cache's interest in the answer. A late success must
// remove exactly the entries its call carried, so clearing the device's whole list would lose the
// report stored in between.
TEST_F(BleDpCacheTest, ALateAnswerRemovesOnlyWhatItWasForAndStoresDuringTheCallStay) {
  store("late1", 2);
  reports.queue(kBatch, {Outcome::silence});
  connect();
  // The call must be open before the next store, or the third entry could travel in the same batch
  // and the test would show nothing.
  ASSERT_TRUE(testbed::waitUntil([&] { return reports.silentCount() == 1; }));
  store("late1", 1, 100);  // a store while the call is open
  moveClock(VanyxBLEDPDataCache::kAnswerSeconds);
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  EXPECT_EQ(stored(0)["late1"].size(), 3u) << "no answer in 10 s: the entries stay";
  // The success comes after all: the two entries it carried go, the one stored meanwhile stays.
  reports.releaseSilent(Outcome::success);
  ASSERT_TRUE(testbed::waitUntil([&] { return stored(0)["late1"].size() == 1; }));
  EXPECT_EQ(stored(0)["late1"][0]["dps"], (Value{{"2", 100}}));
}

// The batch takes entries 0 to 99, and the copy of entry 0 stays behind as number 101. Removal by
// comparing content would take both, so entries have to be told apart by something other than time
// and DPs.
TEST_F(BleDpCacheTest, OfTwoEqualEntriesOnlyTheSentOneGoes) {
  store("twins", 100);
  store("twins", 1, 0);  // equal to the first entry, 101st in the list
  connect();
  // The clock is not moved after this answer, so the second call is not due and the remaining twin
  // can be inspected.
  ASSERT_TRUE(handled(0, 1));
  const Value left = stored(0)["twins"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], (Value{{"dpsTime", "1700000000"}, {"dps", {{"2", 0}}}}));
}

TEST_F(BleDpCacheTest, StoresKeepTheirTypeTimeAndOwner) {
  cache()->restoreDataWithDevId("typed", Value{{"1", true}}, std::nullopt, 2);
  cache()->restoreDataWithDevId("typed", Value::object(), std::nullopt, 0);
  // Without a given time the cache fills one in; the ten digits checked below tell seconds from
  // the thirteen digits of milliseconds.
  cache()->restoreDataWithDevId("single", Value{{"1", true}}, std::nullopt);
  cache()->restoreDataWithDevId("other-user", Value{{"1", true}}, std::string("1700000000"), 0,
                                VanyxBLELocalOwner{"99", "EU"});
  const Value kept = stored(0);
  EXPECT_FALSE(kept.contains("typed")) << "type 2 and empty DPs store nothing";
  EXPECT_FALSE(kept.contains("other-user")) << "filed under its own user";
  ASSERT_EQ(kept["single"].size(), 1u);
  EXPECT_EQ(kept["single"][0]["dpsTime"].get<std::string>().size(), 10u) << "seconds";
  connect();
  ASSERT_TRUE(handled(0, 1)) << reports.calls(kBatch).size() << " " << cache()->isReplaying(0);
  moveClock(1.0);
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  // The entry of user 99 must stay out of the signed-in user's replay as well as out of that
  // user's document.
  for (const auto& call : reports.calls(kBatch)) EXPECT_NE(call.postData.value("devId", ""), "other-user");
}

TEST_F(BleDpCacheTest, TheCallLimitHoldsFromOneStartOfListeningToTheNext) {
  // 102 devices of one entry: one listening answers 101 calls; reconnecting sends nothing more, a new start
  // of listening sends the last.
  for (int i = 0; i < 102; ++i) store("lim" + std::to_string(1000 + i), 1);
  connect();
  for (int i = 1; i <= 101; ++i) {
    ASSERT_TRUE(handled(0, i));
    moveClock(1.0);
  }
  // Gives a 102nd call time to be made and even to run out of time, so the count below is final.
  moveClock(VanyxBLEDPDataCache::kAnswerSeconds);
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  EXPECT_EQ(reports.calls(kBatch).size(), 101u);
  // Counts entries rather than devices, since devices whose entries were sent can remain with
  // empty lists.
  auto left = [&] {
    size_t count = 0;
    const Value all = stored(0);
    for (const auto& [devId, list] : all.items()) count += list.size();
    return count;
  };
  EXPECT_EQ(left(), 1u) << "the 102nd call was not made in this listening";
  for (int reconnect = 0; reconnect < 3; ++reconnect) {
    connect();
    moveClock(VanyxBLEDPDataCache::kAnswerSeconds + 1.0);
    ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  }
  EXPECT_EQ(reports.calls(kBatch).size(), 101u) << "a reconnecting link gets no new allowance";
  EXPECT_EQ(left(), 1u);
  // Starting to listen again resets the answer count along with the limit, which is why the wait
  // below asks for answer 1 and not 102.
  cache()->startListenMQTTState();
  connect();
  ASSERT_TRUE(handled(0, 1));
  moveClock(1.0);
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  EXPECT_EQ(reports.calls(kBatch).size(), 102u) << "a new start of listening, a new limit";
  EXPECT_EQ(left(), 0u);
}

// Covers both states a batch can be in when the app terminates: restart1's call is open without an
// answer, while restart2's batch still waits because the clock is not moved after its report. Both
// must be written as pending on the terminate notification and be sent by the next run.
TEST_F(BleDpCacheTest, BatchesPendingOrInFlightAtTheEndReachTheCloudAfterARestart) {
  reportDevice("restart1");
  reportDevice("restart2");
  reports.queue(kBatch, {Outcome::silence});
  manager().reportDps(Value{{"1", true}}, "restart1", "1700000300", 6, 0);
  moveClock(3.0);
  ASSERT_TRUE(testbed::waitUntil([&] { return reports.silentCount() == 1; }));  // in flight
  manager().reportDps(Value{{"2", 33}}, "restart2", "1700000301", 6, 0);     // pending
  testbed::drainMainQueue();
  NotificationCenter::defaultCenter().post(std::string(UIApplicationWillTerminateNotification), Value(), Value());
  testbed::drainMainQueue();
  EXPECT_EQ(cache()->pendingBatches().size(), 2u);
  fixture.simulateRestart();
  fixture.startSdk();
  // The cache's files belong to a user, so the same account has to sign in before the pending
  // batches can be found.
  ASSERT_TRUE(signIn(kEmail, kPassword));
  VanyxNetworkStatusListener::sharedInstance().setSource(path);
  reports.clearCalls();
  connect();
  ASSERT_TRUE(handled(0, 1));
  moveClock(1.0);
  ASSERT_TRUE(cloudSaw(kBatch, 2));
  ASSERT_TRUE(handled(0, 2));
  moveClock(1.0);
  std::set<std::string> devices;
  for (const auto& call : reports.calls(kBatch)) devices.insert(call.postData.value("devId", ""));
  // Compared as a set, so the order in which the two batches go up is left open.
  EXPECT_EQ(devices, (std::set<std::string>{"restart1", "restart2"}));
  ASSERT_TRUE(testbed::waitUntil([&] { return !cache()->isReplaying(0); }));
  EXPECT_TRUE(cache()->pendingBatches().empty());
}

TEST_F(BleDpCacheTest, UnreadableFilesAreMovedAsideAndNewOnesStart) {
  store("corrupt", 1);
  ASSERT_EQ(stored(0)["corrupt"].size(), 1u);
  // The document and the journal of its changes beside it, both overwritten.
  std::vector<std::filesystem::path> files;
  // Both files are damaged because either one could hold the stored entry; an intact journal could
  // bring "corrupt" back.
  for (const auto name : {std::string_view("ble/detail"), kVanyxBLEDPCacheJournal}) {
    auto key = VanyxBLELocalEncryption::userDefaultKey(name);
    ASSERT_TRUE(key);
    files.emplace_back(VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(*key));
    std::ofstream out(files.back(), std::ios::binary | std::ios::trunc);
    out << "not a sealed document";
  }
  // Without this the cache would go on with what it holds in memory and not meet the damaged
  // files.
  cache()->resetForTesting();  // a new process reads the files again
  store("fresh", 1);
  const Value kept = stored(0);
  EXPECT_FALSE(kept.contains("corrupt"));
  EXPECT_EQ(kept["fresh"].size(), 1u);
  for (const auto& file : files) {
    bool aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      // A match at position 0 means the name starts with the original file name plus the marker;
      // whatever follows the marker is not checked.
      if (entry.path().filename().string().find(file.filename().string() + ".unreadable-") == 0) aside = true;
    }
    EXPECT_TRUE(aside) << file.filename() << ": the old bytes kept beside";
  }
}

}  // namespace
}  // namespace vanyx::blemanagertest
