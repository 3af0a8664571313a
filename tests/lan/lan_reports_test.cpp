/*
 * Feeds reports and gateway messages to the LAN service and checks what reaches the device cache,
 * the notification log and the service hooks. Usually a simulated device on loopback is cached,
 * discovered and connected, then sends frames over its session; the two tests of malformed input
 * call the service directly instead. Handling is asynchronous on the socket path, so results are
 * polled for. To show that something was dropped, a test sends an acceptable message after it on
 * the same session and waits for that one, then looks for traces of the first.
 */
#include <gtest/gtest.h>

#include "device_model/cache/group_model.h"
#include "device_model/records/communication.h"
#include "foundation/hex.h"
#include "lan/socket_read_model.h"
#include "lan_service_fixture.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;

class LanReportsTest : public LanServiceTest {
 protected:
  // A connected device whose opening query has been answered (one DP update seen).
  std::unique_ptr<testbed::SimulatedLanDevice> connected(const std::string& devId, const std::string& version,
                                                         const std::string& host, double pv = 2.2,
                                                         bool gateway = false) {
    // The record is cached with the simulated device's own local key before the first broadcast,
    // so the service knows the device when it is discovered. The checks are non-fatal: after a
    // failed connection the device is still returned, and the caller's own waits fail next.
    auto d = device(devId, version, host, gateway);
    cache(*d, pv);
    EXPECT_TRUE(discover(*d));
    // The opening answer becomes entry 0 of dpUpdates(devId), so a test waits for 2 updates to see
    // the first report it sends itself.
    EXPECT_TRUE(waitForDpUpdates(devId, 1));
    return d;
  }
  static std::string cachedLocalKey(const std::string& devId) {
    // Looks the record up anew on each call, so polling it sees a key changed in the meantime. An
    // unknown device gives an empty string rather than a null dereference.
    auto model = core().getDeviceInfoWithDevId(devId);
    return model ? model->localKey() : std::string();
  }
};

// Reports that repeat a sequence number are refused, whatever the frame family; the refusal raises the
// failed-report event with 1501 and option code 203, and nothing reaches the cache.
TEST_F(LanReportsTest, ReplayedReportIsRefused) {
  std::vector<std::pair<std::string, VanyxError>> failures;
  // Guards the list between the hook, which appends to it, and the checks inside the loop.
  std::mutex m;
  VanyxSocketService::hooks().reportFailEvent = [&](const std::string& devId, const Value&, const VanyxError& e) {
    std::lock_guard l(m);
    failures.emplace_back(devId, e);
  };
  signIn();
  int host = 2;
  for (const char* version : {"3.3", "3.4", "3.5"}) {
    SCOPED_TRACE(version);
    const std::string devId = std::string("dev-replay-") + version;
    auto d = connected(devId, version, "127.0.0." + std::to_string(host++));
    d->sendReport(Value{{"1", false}});
    ASSERT_TRUE(waitForDpUpdates(devId, 2));
    d->replayLastReport();
    d->sendReport(Value{{"2", 30}});  // a fresh one after it marks that the replay was handled
    ASSERT_TRUE(waitForDpUpdates(devId, 3));
    // Expected order: opening answer, {"1": false}, {"2": 30}. Had the replay been accepted, entry
    // 2 would be {"1": false} again, so the check on it fails even if the fresh report has not yet
    // arrived.
    auto updates = dpUpdates(devId);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[2]["dps"], (Value{{"2", 30}}));
    std::lock_guard l(m);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back().first, devId);
    EXPECT_EQ(failures.back().second.code, 1501);
    EXPECT_EQ(failures.back().second.userInfo["VanyxErrorDpEventOptCodeKey"], 203);
  }
  // One refusal per version; the opening answers and the fresh reports added none.
  EXPECT_EQ(failures.size(), 3u);
}

// Devices of cloud protocol below 2.2 are filtered by the command filter: a repeated non-zero "s" is dropped.
TEST_F(LanReportsTest, OldProtocolDeviceDropsRepeatedSequence) {
  signIn();
  // The cloud protocol version 2.1 in the cached record selects the filter here, not the frame
  // version 3.3.
  auto d = connected("dev-old", "3.3", "127.0.0.2", 2.1);
  d->sendReportWith(Value{{"dps", {{"1", false}}}, {"s", 5}});
  ASSERT_TRUE(waitForDpUpdates("dev-old", 2));
  d->replayLastReport();
  d->sendReport(Value{{"2", 1}});
  ASSERT_TRUE(waitForDpUpdates("dev-old", 3));
  // Entry 0 is the opening answer and entry 1 the report with "s" 5. A repeat that got through
  // would have taken entry 2.
  EXPECT_EQ(dpUpdates("dev-old")[2]["dps"], (Value{{"2", 1}}));
}

// Calls report() directly, without sign-in or a session, and compares the cache as soon as the
// call returns.
TEST_F(LanReportsTest, MalformedReportsAreDroppedAndOddValuesRead) {
  auto gw = cache("gw-bad");
  auto sub = cacheSub("sub-bad", "gw-bad", "5");
  struct Case {
    const char* what;
    Value report;
    const char* updated;  // the device whose DPs change, or none
  };
  // The order matters, because sequence state carries over: "12abc" is read as 12, which is why
  // the following report with "s" 12 counts as a repeat. The number 5 as "cid" matches the node id
  // stored as the text "5". Without "mbid", a report of "ctype" 2 is treated as one for the
  // gateway itself.
  const Case cases[] = {
      {"not a dictionary", Value("text"), nullptr},
      {"no DPs", Value{{"devId", "gw-bad"}}, nullptr},
      {"DPs not a dictionary", Value{{"dps", "1"}}, nullptr},
      {"DPs a list", Value{{"dps", Value::array({1, 2})}}, nullptr},
      {"time as text", Value{{"dps", {{"1", 1}}}, {"t", "soon"}}, "gw-bad"},
      {"numeric node id", Value{{"cid", 5}, {"dps", {{"2", 2}}}}, "sub-bad"},
      {"sequence as text", Value{{"dps", {{"3", 3}}}, {"s", "12abc"}, {"o", Value::array()}}, "gw-bad"},
      {"same sequence again", Value{{"dps", {{"4", 4}}}, {"s", 12}}, nullptr},
      {"group without mbid", Value{{"ctype", 2}, {"dps", {{"5", 5}}}}, "gw-bad"},
  };
  for (const auto& c : cases) {
    // Copies taken before the call show which device changed. Accepted cases each write a DP id of
    // their own, since rewriting an equal value would look like a dropped report.
    const Value gwBefore = gw->dps(), subBefore = sub->dps();
    service->report("gw-bad", c.report);
    const bool gwChanged = gw->dps() != gwBefore, subChanged = sub->dps() != subBefore;
    // The null test has to come first: a std::string must not be built from a null pointer.
    EXPECT_EQ(gwChanged, c.updated && std::string(c.updated) == "gw-bad") << c.what;
    EXPECT_EQ(subChanged, c.updated && std::string(c.updated) == "sub-bad") << c.what;
  }
  // DP 2 is absent because it went to the sub-device, and DP 4 because its sequence was a repeat.
  EXPECT_EQ(gw->dps(), (Value{{"1", 1}, {"3", 3}, {"5", 5}}));
}

TEST_F(LanReportsTest, ReportTimesComeFromTheReportOrTheServerClock) {
  signIn();
  auto d = connected("dev-time", "3.3", "127.0.0.2");
  d->sendReportWith(Value{{"dps", {{"1", false}, {"2", 3}}}, {"t", 1767225723}});
  ASSERT_TRUE(waitForDpUpdates("dev-time", 2));
  // The report's "t" is in seconds and is stored in milliseconds as a number, 1767225723 becoming
  // 1767225723000.0, once for each DP in the report.
  EXPECT_EQ(dpUpdates("dev-time")[1]["dpsTime"], (Value{{"1", 1767225723000.0}, {"2", 1767225723000.0}}));

  // The opening query's answer carries no time: the server's seconds followed by "000", as text.
  auto first = dpUpdates("dev-time")[0];
  EXPECT_EQ(first["dpsTime"]["1"], "1767225600000");
}

// A session speaks for its own device and the devices behind it only.
TEST_F(LanReportsTest, ReportsForForeignDevicesAreDroppedAndSubDevicesAccepted) {
  signIn();
  auto gw = connected("gw-1", "3.4", "127.0.0.2", 2.2, true);
  auto other = cache("dev-elsewhere");
  auto sub = cacheSub("sub-1", "gw-1", "n1");
  sub->setIsOnline(false);
  // Has no parent id; the communication node set below is its only link to the gateway.
  auto viaNode = cache("sub-2");
  auto communication = std::make_shared<VanyxSmartCommunication>();
  communication->setCommunicationNode("gw-1");
  viaNode->setCommunication(communication);

  // Sent before the two acceptable reports on the same session, so once both of those have arrived
  // this one has been handled and the emptiness checks are not premature.
  gw->sendReportWith(Value{{"devId", "dev-elsewhere"}, {"dps", {{"1", false}}}});
  gw->sendReportWith(Value{{"cid", "n1"}, {"dps", {{"4", 40}}}});
  gw->sendReportWith(Value{{"devId", "sub-2"}, {"dps", {{"5", 50}}}});
  ASSERT_TRUE(waitForDpUpdates("sub-1", 1));
  ASSERT_TRUE(waitForDpUpdates("sub-2", 1));
  EXPECT_TRUE(dpUpdates("dev-elsewhere").empty());
  EXPECT_TRUE(other->dps().empty());
  EXPECT_EQ(sub->dps(), (Value{{"4", 40}}));
  EXPECT_TRUE(sub->storedIsLocalOnline());  // an offline sub-device that reports is online locally
  EXPECT_EQ(viaNode->dps(), (Value{{"5", 50}}));

  // A "cid" of no sub-device of this gateway falls back to the report's device id, here none: the gateway.
  auto stranger = cacheSub("sub-of-other", "gw-other", "n9");
  gw->sendReportWith(Value{{"cid", "n9"}, {"dps", {{"6", 60}}}});
  // The earlier reports went to sub-1, sub-2 or nowhere, so the gateway's second update after its
  // opening answer can only be this one.
  ASSERT_TRUE(waitForDpUpdates("gw-1", 2));
  EXPECT_TRUE(stranger->dps().empty());
}

TEST_F(LanReportsTest, GroupReportReachesOnlyAGroupOfTheSessionsMesh) {
  signIn();
  auto gw = connected("gw-grp", "3.3", "127.0.0.2", 2.2, true);
  auto group = std::make_shared<VanyxSmartGroupModel>();
  group->setGroupId("77");
  // A group report is matched by "mbid" against this local id, together with the mesh id naming
  // the session's gateway. The group id 77 serves only for the lookup below.
  group->setLocalId("5");
  group->setMeshId("gw-grp");
  group->setDps(Value::object());
  core().addGroupModel(group);
  // Waits until the group can be looked up, as a report arriving earlier would find no group to
  // update.
  ASSERT_TRUE(eventually([&] { return core().getGroupInfoWithGroupId(77) != nullptr; }));

  gw->sendReportWith(Value{{"ctype", 2}, {"mbid", "9"}, {"dps", {{"1", false}}}});  // no such group
  // The number 5 matches the local id "5". Its DP value differs from that of the report before, so
  // the group's contents tell which of the two was applied.
  gw->sendReportWith(Value{{"ctype", 2}, {"mbid", 5}, {"dps", {{"1", true}}}});
  ASSERT_TRUE(eventually([&] { return group->dps() == Value{{"1", true}}; }));
  EXPECT_EQ(dpUpdates("gw-grp").size(), 1u);  // only the opening query's answer went to the device
}

TEST_F(LanReportsTest, SubDeviceOnlineListsChangeOnlyTheGatewaysSubDevices) {
  signIn();
  auto gw = connected("gw-on", "3.4", "127.0.0.2", 2.2, true);
  auto ble = cacheSub("sub-ble", "gw-on", "b1");
  ble->setCapability(1024);
  ble->setIsOnline(true);
  ble->setIsCloudOnline(true);
  auto zigbee = cacheSub("sub-zb", "gw-on", "z1");
  // Gives 1025: the 1024 bit is set, but the value is not exactly 1024.
  zigbee->setCapability(1024 | 1);
  zigbee->setIsOnline(true);
  auto near = cacheSub("sub-near", "gw-on", "n1");
  auto communication = std::make_shared<VanyxSmartCommunication>();
  communication->setCommunicationNode("gw-on");
  near->setCommunication(communication);
  auto elsewhere = cacheSub("sub-elsewhere", "gw-other", "b1");  // same node id below another gateway
  elsewhere->setIsLocalOnline(true);

  Value lists{{"online", Value::array()}, {"offline", Value::array({"b1", "z1"})}, {"nearby", Value::array({"n1"})}};
  gw->sendGatewayMessage(Value{{"reqType", "subdev_online_stat_report"}, {"data", lists}});
  // One notification for each listed node, b1, z1 and n1; the b1 below the other gateway adds
  // none.
  ASSERT_TRUE(eventually([&] { return notes.count(kNotificationBLEDeviceConnecting) == 3; }));
  EXPECT_FALSE(ble->storedIsLocalOnline());
  EXPECT_FALSE(ble->storedIsOnline());
  EXPECT_FALSE(ble->storedIsCloudOnline());
  EXPECT_FALSE(zigbee->storedIsLocalOnline());
  EXPECT_TRUE(zigbee->storedIsOnline());  // only a device of capability exactly 1024 goes offline everywhere
  EXPECT_EQ(near->communication()->connectStatus(), 2);
  EXPECT_TRUE(elsewhere->storedIsLocalOnline());

  // Restarts the count, so that the next notification is entry 0.
  notes.clear();
  // The "offline" and "nearby" lists are left out here, and the message still takes effect.
  gw->sendGatewayMessage(
      Value{{"reqType", "subdev_online_stat_report"}, {"data", {{"online", Value::array({"b1"})}}}});
  ASSERT_TRUE(eventually([&] { return notes.count(kNotificationBLEDeviceConnecting) == 1; }));
  EXPECT_EQ(notes.objects(kNotificationBLEDeviceConnecting)[0], (Value{{"devId", "sub-ble"}, {"state", "CONNECTED"}}));
  EXPECT_TRUE(ble->storedIsLocalOnline());
}

// A gateway of kind 4 or 7 takes its sub-devices along: updates when its session opens, and their local
// online flag drops when it closes.
TEST_F(LanReportsTest, GatewaySessionEndTakesItsSubDevicesOffline) {
  signIn();
  auto gw = device("gw-kind4", "3.3", "127.0.0.2", true);
  // The kind must be in the record before discovery opens the session, which is why connected(),
  // caching and discovering in one go, is not used.
  cache(*gw)->setDeviceType(4);
  auto sub = cacheSub("sub-k4", "gw-kind4", "s1");
  sub->setIsLocalOnline(true);
  auto other = cacheSub("sub-other", "gw-x", "s1");
  other->setIsLocalOnline(true);
  ASSERT_TRUE(discover(*gw));
  // Drains the main queue first so that posted notifications are counted, then adds one for each
  // object that equals {"gwId": devId} exactly.
  auto updatesOf = [&](const std::string& devId) {
    testbed::drainMainQueue();
    size_t n = 0;
    for (auto& o : notes.objects(kNotificationDeviceOnlineUpdate)) n += o == Value{{"gwId", devId}};
    return n;
  };
  ASSERT_TRUE(eventually([&] { return updatesOf("sub-k4") >= 1; }));
  // Opening the session has already produced updates, so the closing is proved by a count above
  // this one, not by a count above zero.
  const size_t opened = updatesOf("sub-k4");
  gw->dropConnection();
  ASSERT_TRUE(eventually([&] { return !sub->storedIsLocalOnline(); }))
      << "session still listed: " << service->gatewayList().contains("gw-kind4") << ", updates " << opened;
  EXPECT_TRUE(other->storedIsLocalOnline());
  EXPECT_TRUE(eventually([&] { return updatesOf("sub-k4") > opened; }));
  EXPECT_EQ(updatesOf("sub-other"), 0u);
}

TEST_F(LanReportsTest, MalformedGatewayMessagesChangeNothing) {
  auto sub = cacheSub("sub-m", "gw-m", "m1");
  sub->setIsLocalOnline(true);
  // The last two bodies name m1 in a text and as a dictionary key instead of in a list. A lenient
  // reading would take the sub-device offline, and it starts online so that this would show.
  const Value bodies[] = {
      Value(),
      Value("subdev_online_stat_report"),
      Value{{"reqType", 7}},
      Value{{"reqType", "subdev_online_stat_report"}},
      Value{{"reqType", "subdev_online_stat_report"}, {"data", "m1"}},
      Value{{"reqType", "subdev_online_stat_report"}, {"data", {{"offline", "m1"}}}},
      Value{{"reqType", "subdev_online_stat_report"}, {"data", {{"offline", {{"m1", true}}}}}},
  };
  for (const auto& body : bodies) {
    VanyxSmartSocketReadModel model;
    model.type = 64;
    model.body = body;
    service->socketDidReceiveTcpData(*channel, model, 0, "gw-m");
  }
  // Without this, a notification still queued would be missed and the zero counts would prove
  // nothing.
  testbed::drainMainQueue();
  EXPECT_TRUE(sub->storedIsLocalOnline());
  EXPECT_EQ(notes.count(kNotificationBLEDeviceConnecting), 0u);
  EXPECT_EQ(notes.count(kNotificationLanMessage), 0u);
}

TEST_F(LanReportsTest, LocalKeyUpdateRefreshesTheGatewaysKeyOrReportsItExpired) {
  bool succeed = true;
  VanyxSocketService::hooks().syncSubDeviceLocalKey = [&](const std::string& gwId, const Value& nodeIds,
                                                          VanyxSuccessList success, VanyxFailureError failure) {
    EXPECT_EQ(nodeIds, Value::array());
    if (succeed) {
      // The entry of another device is skipped and the first one with the gateway's id is used, so
      // neither "wrong-one" nor "later-one" is the key expected below.
      success(Value::array({Value{{"devId", "sub-x"}, {"localKey", "wrong-one"}},
                            Value{{"devId", gwId}, {"localKey", "fresh-key-123456"}},
                            Value{{"devId", gwId}, {"localKey", "later-one"}}}));
    } else {
      failure(VanyxError("com.vanyx.www", 1501, "offline"));
    }
  };
  signIn();
  auto gw = connected("gw-key", "3.3", "127.0.0.2", 2.2, true);
  gw->sendGatewayMessage(Value{{"reqType", "local_key_update"}});
  ASSERT_TRUE(eventually([&] { return cachedLocalKey("gw-key") == "fresh-key-123456"; }));

  // Changed only after the first refresh has reached the cache: the hook reads the flag when it
  // runs, so an earlier change could make the first request fail.
  succeed = false;
  gw->sendGatewayMessage(Value{{"reqType", "local_key_update"}});
  ASSERT_TRUE(eventually([&] { return notes.count(kNotificationLocalKeyExpired) == 1; }));
  EXPECT_EQ(notes.objects(kNotificationLocalKeyExpired)[0], "gw-key");
}

TEST_F(LanReportsTest, OtherFramesReachTheDeviceObjectsAsLanMessages) {
  signIn();
  auto gw = connected("gw-msg", "3.5", "127.0.0.2", 2.2, true);
  gw->sendGatewayMessage(Value{{"reqType", "unknown_thing"}});  // dropped
  gw->sendGatewayMessage(Value{{"reqType", "matter_command"}, {"data", {{"x", 1}}}});
  ASSERT_TRUE(eventually([&] { return notes.count(kNotificationLanMessage) >= 1; }));
  // The dropped message was sent first on the same session; draining lets any notification it
  // caused arrive before the count is checked.
  testbed::drainMainQueue();
  auto messages = notes.objects(kNotificationLanMessage);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["protocol"], 64);
  EXPECT_EQ(messages[0]["devId"], "gw-msg");
  EXPECT_EQ(messages[0]["body"]["reqType"], "matter_command");
}

// A 3.4 frame's payload is encrypted under the session key: listeners get the decoded body, and the raw
// data as it arrived (whole AES blocks that do not spell the JSON), not the decrypted text.
TEST_F(LanReportsTest, A34FrameReachesListenersWithItsPayloadAsReceived) {
  signIn();
  auto gw = connected("gw-raw", "3.4", "127.0.0.2", 2.2, true);
  gw->sendGatewayMessage(Value{{"reqType", "matter_command"}, {"data", {{"x", 1}}}});
  ASSERT_TRUE(eventually([&] { return notes.count(kNotificationLanMessage) >= 1; }));
  auto message = notes.objects(kNotificationLanMessage)[0];
  EXPECT_EQ(message["body"]["reqType"], "matter_command");
  const Bytes data = vanyxsdk_dataFromHexString(message["data"].get<std::string>());
  // An empty payload would pass both checks below, as 0 % 16 is 0 and nothing can be found in an
  // empty text.
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.size() % 16, 0u);
  const std::string text(data.begin(), data.end());
  EXPECT_EQ(text.find("matter_command"), std::string::npos);
}

}  // namespace
}  // namespace vanyx
