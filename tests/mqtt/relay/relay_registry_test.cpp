/*
 * Checks the messages the helper builds, the device routes of the node manager, and its two timed
 * duties: finding silent nodes and sending the master heartbeat. Time moves only when a test
 * advances the ManualClock, so limits such as 70 s or 30 s are met exactly. Heartbeats caused by
 * the clock are counted after the main queue has been drained, while the first one is expected
 * within the start call itself.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/clock.h"
#include "mqtt/relay/assembly_message_helper.h"
#include "mqtt/relay/node_manager.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

TEST(AssemblyMessageHelperTest, BuildersTable) {
  VanyxAssemblyMessageHelper helper("iOS_me");
  VanyxQelNetMessageModel request;
  request.from = "iOS_peer";
  request.seq = 41;
  Value entries = Value::array({{{"devId", "d1"}, {"dps", Value::object()}, {"online", false}}});
  Value items = Value::array({{{"devId", "d1"}, {"dps", "{\"1\":true}"}}});
  struct Case {
    VanyxQelNetMessagePtr message;
    int64_t protocol;
    const char* type;
    const char* target;
    Value data;  // null: no data
    Value ext;   // null: no ext
  } cases[] = {
      {helper.buildMoblieOnlineStatusWithType("clear_and_add", entries, true, "iOS_peer"), 1000, "clear_and_add",
       "iOS_peer", entries, {{"need_rsp", true}}},
      {helper.buildMoblieOnlineStatusWithType("clear", Value::array(), false), 1000, "clear", "all",
       Value::array(), {{"need_rsp", false}}},
      {helper.buildReportWithDps(items), 1001, "report_dps", "all", items, nullptr},
      {helper.buildTimeoutMessageWithTarget("iOS_silent"), 1002, "node_timeout", "all", nullptr,
       {{"node_id", "iOS_silent"}}},
      {helper.buildMasterHeartBeart(), 1003, "heartbeat", "all", nullptr, nullptr},
      {helper.buildResponseWithMsg(request, "iOS_peer"), 1100, "response", "iOS_peer", nullptr,
       {{"from", "iOS_peer"}, {"seq", 41}, {"result", 0}}},
      {helper.buildResponseWithMsg(request, "iOS_peer", 1), 1100, "response", "iOS_peer", nullptr,
       {{"from", "iOS_peer"}, {"seq", 41}, {"result", 1}}},
      {helper.buildSyncOnlineWithDeviceInfo(entries, "iOS_peer"), 1101, "re_sync", "iOS_peer", entries, nullptr},
      {helper.buildPublishMsgWithDps(items, "iOS_peer"), 1102, "send_dps", "iOS_peer", items, nullptr},
  };
  // Braced initialisers run from left to right, so the nine messages already took 2 to 10 in table
  // order before this loop compares them.
  int64_t expectedSeq = 2;  // every message takes the next number, responses and heartbeats included
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.message->protocol, c.protocol);
    EXPECT_EQ(c.message->type, c.type);
    EXPECT_EQ(c.message->target, c.target);
    EXPECT_EQ(c.message->from, "iOS_me");
    EXPECT_EQ(c.message->v, 1);
    EXPECT_EQ(c.message->seq, expectedSeq++);
    // A missing field is compared as JSON null, which differs from an empty array: the "clear" row
    // must carry data that is present and empty.
    EXPECT_EQ(c.message->data.value_or(nullptr), c.data);
    EXPECT_EQ(c.message->ext.value_or(nullptr), c.ext);
  }
  const auto session = cases[0].message->session;
  ASSERT_TRUE(session);
  EXPECT_TRUE(VanyxQelNetSeqHelper::sessionOrder(*session));  // "<order>-<8 random bytes in hex>"
  helper.resetSeq();
  auto restarted = helper.buildMasterHeartBeart();
  EXPECT_EQ(restarted->seq, 2);
  EXPECT_NE(restarted->session, session);  // numbers that begin again come under a new, newer session
  // Being different is not enough. A receiver holding the old session's window takes a restart at
  // 2 only from a session of higher order.
  EXPECT_GT(*VanyxQelNetSeqHelper::sessionOrder(*restarted->session), *VanyxQelNetSeqHelper::sessionOrder(*session));
}

TEST(NodeManagerTest, RoutesOfDevicesAndNodes) {
  VanyxNodeManager manager(nullptr);
  manager.addDevice("d1", "iOS_a", true);
  manager.addDevice("d1", "iOS_b", true);
  // Adding the same pair twice must not show up in the node list or need a second removal.
  manager.addDevice("d1", "iOS_b", true);
  manager.addDevice("d2", "iOS_a", true);
  manager.addDevice("d3", "iOS_a", false);  // the local side is kept apart
  manager.addDevice("", "iOS_a", true);     // no device id: nothing
  EXPECT_EQ(manager.getNodeListWithDevId("d1", true), (VanyxNodeManager::DeviceSet{"iOS_a", "iOS_b"}));
  EXPECT_EQ(manager.getDevIdWithNodeId("iOS_a", true), (VanyxNodeManager::DeviceSet{"d1", "d2"}));
  EXPECT_EQ(manager.getAllDevicesWithisCloud(true), (VanyxNodeManager::DeviceSet{"d1", "d2"}));
  EXPECT_TRUE(manager.getNodeListWithDevId("unknown", true).empty());

  manager.removeNodeId("iOS_a", true);  // d2 had only iOS_a; d1 keeps iOS_b
  EXPECT_FALSE(manager.containWithDevId("d2", true));
  EXPECT_EQ(manager.getNodeListWithDevId("d1", true), (VanyxNodeManager::DeviceSet{"iOS_b"}));
  EXPECT_TRUE(manager.containWithDevId("d3", false));
  manager.removeNodeWithDevId("d1", true);
  EXPECT_FALSE(manager.containWithDevId("d1", true));
  // Removing a device that was never added has to pass quietly.
  manager.removeNodeWithDevId("never", true);

  // A cloud route that must survive the clearing of the local side below.
  manager.addDevice("d4", "iOS_c", true);
  manager.addLastUpdateDateWithNodeId("iOS_c");
  manager.removeAllDevicesWihtIsCloud(false);  // the local map, and every last-heard time
  EXPECT_TRUE(manager.containWithDevId("d4", true));
  EXPECT_FALSE(manager.containWithDevId("d3", false));
}

TEST(NodeManagerTest, SilenceCountsOnlyWhenOverSeventySeconds) {
  ManualClock clock;
  VanyxNodeManager manager(nullptr);
  manager.addLastUpdateDateWithNodeId("iOS_a");
  // An empty node id must leave no entry, or it would appear beside iOS_a in the list once 70 s
  // have passed.
  manager.addLastUpdateDateWithNodeId("");
  clock.advanceSeconds(10);
  manager.addLastUpdateDateWithNodeId("iOS_b");
  clock.advanceSeconds(60);
  // iOS_a was heard at 0 s and iOS_b at 10 s. Now, at 70 s, iOS_a is on the limit, which does not
  // yet count as silent.
  EXPECT_TRUE(manager.checkMasterPhoneTimeOut().empty());  // exactly 70 s
  clock.advanceSeconds(0.5);
  EXPECT_EQ(manager.checkMasterPhoneTimeOut(), std::vector<std::string>{"iOS_a"});
  EXPECT_EQ(manager.checkMasterPhoneTimeOut().size(), 1u);  // entries stay until removed
  manager.removeUpdateLastDateWithNodeId("iOS_a");
  clock.advanceSeconds(10);
  // The clock stands at 80.5 s, so iOS_b has been silent for 70.5 s. iOS_a has been silent longer
  // but was removed, so it is not reported again.
  EXPECT_EQ(manager.checkMasterPhoneTimeOut(), std::vector<std::string>{"iOS_b"});
  manager.removeAllUpdateLastDate();
  EXPECT_TRUE(manager.checkMasterPhoneTimeOut().empty());
}

TEST(NodeManagerTest, MasterHeartbeatStartsAtOnceThenEveryThirtySeconds) {
  ManualClock clock;
  // Declared before the manager, so the counter outlives the callback that refers to it.
  std::atomic<int> beats{0};
  VanyxNodeManager manager([&] { ++beats; });
  manager.startMasterBeatTimer();
  manager.startMasterBeatTimer();  // already running: one timer
  EXPECT_EQ(beats, 1);
  clock.advanceSeconds(29);
  // Without draining, a beat that came too early could still be waiting in the queue, and the
  // count of 1 would prove nothing.
  testbed::drainMainQueue();
  EXPECT_EQ(beats, 1);
  clock.advanceSeconds(1);
  testbed::drainMainQueue();
  EXPECT_EQ(beats, 2);
  manager.stopMasterBeatTimer();
  // A second stop must be harmless, as must a second start.
  manager.stopMasterBeatTimer();
  EXPECT_FALSE(manager.isTimerRunning());
  // Long enough for two more beats if the timer were still alive.
  clock.advanceSeconds(60);
  testbed::drainMainQueue();
  EXPECT_EQ(beats, 2);
  manager.startMasterBeatTimer();  // a new timer, a new immediate beat
  clock.advanceSeconds(30);
  testbed::drainMainQueue();
  // Two beats from before the stop, one at the new start and one after its 30 s make four.
  EXPECT_EQ(beats, 4);
  manager.stopMasterBeatTimer();
}

}  // namespace
}  // namespace vanyx
