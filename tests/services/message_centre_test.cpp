// The message centre against the test cloud's message store: what every operation sends, lists by type and
// source, marking read, deleting, and the decryption keys (never logged).
#include <functional>
#include <mutex>

#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "services/messages/smart_message.h"
#include "services/services_test_support.h"
#include "testbed/cloud/world_messages.h"

namespace vanyx::servicestest {
namespace {

// Seeds a simulated message store with four records and drives the client's message calls through
// it, so that a test can check the request that leaves, the records that come back and the state
// left in the store. Answers arrive asynchronously: a Received holds the value and a Probe tells
// when the call has finished, so a value is read after the wait or drain that brings it. Some
// tests replace one answer through cloud().on to reach replies the seeded data would not give.
// GoogleTest builds a new fixture for each test, so read marks and deletions made by one test do
// not reach the next.
class MessageCentreTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The extra fields are merged last, so an extra with the same key as a base field would
    // replace it. The content is derived from the id: "m1" gets "text m1".
    auto add = [&](const char* id, int type, const char* source, int64_t time, Value extra = Value::object()) {
      Value m{{"id", id}, {"msgType", type}, {"msgSrcId", source}, {"time", time}, {"msgContent", std::string("text ") + id}};
      m.update(extra);
      world.addMessage(m);
    };
    // The times are out of step with the ids on purpose of the order checks: newest first gives m3
    // (300), m4 (250), m2 (200), m1 (100), which neither insertion order nor id order would
    // produce.
    add("m1", 1, "dev1", 100, Value{{"attachPics", "https://cdn.example/m/a.mp4;https://cdn.example/m/a.jpg"}});
    add("m2", 1, "dev1", 200, Value{{"extendParams", {{"rotate", "270"}, {"inspectionReportId", 123}}}});
    add("m3", 1, "dev2", 300);
    // The one record of type 2. It shares dev1 with m1 and m2, so a filter that looked at the
    // source but ignored the type would let it through.
    add("m4", 2, "dev1", 250, Value{{"isNeedPullEncKey", true}});
  }
  // The ids of a list, in order.
  static std::vector<std::string> ids(const std::optional<VanyxSmartMessageList>& list) {
    // A missing list and an empty list both come out as an empty vector. A test that must tell
    // them apart has to look at the optional itself.
    std::vector<std::string> out;
    if (list) {
      for (const auto& m : *list) out.push_back(m->msgId());
    }
    return out;
  }
  // Turns an asynchronous list call into a plain return value. The caller's lambda receives the
  // success handler and the probe, which takes the failure, and passes both on to the operation
  // under test.
  std::optional<VanyxSmartMessageList> fetch(const std::function<void(VanyxSmartMessage::MessageListSuccess, Probe)>& call) {
    Received<std::optional<VanyxSmartMessageList>> list;
    Probe probe;
    call(list.into(probe), probe);
    // These are EXPECT checks because a fatal ASSERT cannot be used in a function that returns a
    // value. After a timeout or an error the function therefore goes on to its return.
    EXPECT_TRUE(probe.wait());
    EXPECT_FALSE(probe.error());
    // The has() test comes first so that the value is not read when no success arrived; the caller
    // then gets nullopt, which ids() shows as an empty vector.
    return list.has() ? *list : std::nullopt;
  }

  // Members are built in order of declaration and after the base class, so cloud() can be used
  // here, and world exists before messages and outlives it.
  testbed::WorldMessages world{cloud()};
  VanyxSmartMessage messages;
};

// Device, home and time are fixed, so requests differ in the business number alone. The JSON text
// expected in the "decryption keys" row repeats these values and must change together with them.
VanyxSmartMessageEncryptRequestModel encryptRequest(const std::string& businessNo) {
  return {businessNo, "dev1", 42, 1700000000};
}

// Several rows pin down how an empty argument is sent. Reading with ids goes to the batch
// operation and without ids to the one for a whole type. An empty source in the detail list leaves
// msgSrcId out, while the older delete with no sources still sends msgSrcIds as an empty text.
// Lists of ids travel as one comma-joined text, such as "m1,m2".
TEST_F(MessageCentreTest, EveryOperationSendsItsApiVersionAndPostData) {
  // A row pairs the expected request with a lambda that makes the call. The probe is passed twice,
  // as success and as failure handler, since the outcome of the call is not what the row
  // describes.
  const std::vector<RequestRow<VanyxSmartMessage>> rows = {
      {{"list 2.0", "vanyx.m.msg.list", "2.0", nullptr}, [](VanyxSmartMessage& m, Probe p) { m.getMessageList(p, p); }},
      {{"list 3.0", "vanyx.m.msg.list", "3.0", {{"limit", 20}, {"offset", 40}}},
       [](VanyxSmartMessage& m, Probe p) { m.getMessageList(20, 40, p, p); }},
      {{"list 4.0 (older entry)", "vanyx.m.msg.list", "4.0", {{"msgType", 1}, {"limit", 20}, {"offset", 0}}},
       [](VanyxSmartMessage& m, Probe p) { m.getMessageListWithType(1, 20, 0, p, p); }},
      {{"list 5.0", "vanyx.m.msg.list", "5.0", {{"msgType", 1}, {"msgSrcId", "dev1"}, {"limit", 20}, {"offset", 0}}},
       [](VanyxSmartMessage& m, Probe p) { m.getMessageDetailListWithType(1, "dev1", 20, 0, p, p); }},
      {{"remove 1.0", "vanyx.m.msg.remove", "1.0", {{"ids", "m1,m2"}}},
       [](VanyxSmartMessage& m, Probe p) { m.deleteMessage({"m1", "m2"}, p, p); }},
      {{"remove 2.0 (older entry)", "vanyx.m.msg.remove", "2.0", {{"msgType", 1}, {"ids", "m1"}, {"msgSrcIds", ""}}},
       [](VanyxSmartMessage& m, Probe p) { m.deleteMessageWithType(1, {"m1"}, {}, p, p); }},
      {{"max time", "vanyx.m.msg.maxtime", "1.0", nullptr}, [](VanyxSmartMessage& m, Probe p) { m.getMessageMaxTime(p, p); }},
      {{"latest", "vanyx.m.msg.new", "1.0", nullptr}, [](VanyxSmartMessage& m, Probe p) { m.getLatestMessageWithSuccess(p, p); }},
      {{"list by type", "vanyx.m.msg.list", "4.0", {{"msgType", 2}, {"limit", 10}, {"offset", 5}}},
       [](VanyxSmartMessage& m, Probe p) { m.fetchMessageListWithListRequestModel({2, 10, 5}, p, p); }},
      {{"detail list", "vanyx.m.msg.list", "5.1",
        {{"msgType", 1}, {"limit", 10}, {"offset", 0}, {"msgSrcId", "dev1"}, {"keepOrig", true}}},
       [](VanyxSmartMessage& m, Probe p) { m.fetchMessageDetailListWithListRequestModel({1, 10, 0, "dev1"}, p, p); }},
      {{"detail list of every source", "vanyx.m.msg.list", "5.1", {{"msgType", 1}, {"limit", 10}, {"offset", 0}, {"keepOrig", true}}},
       [](VanyxSmartMessage& m, Probe p) { m.fetchMessageDetailListWithListRequestModel({1, 10, 0, ""}, p, p); }},
      {{"encrypted detail list", "vanyx.m.msg.list", "5.2",
        {{"msgType", 2}, {"limit", 10}, {"offset", 0}, {"msgSrcId", "dev1"}, {"keepOrig", true}}},
       [](VanyxSmartMessage& m, Probe p) { m.fetchEncryptMessageDetailListWithListRequestModel({2, 10, 0, "dev1"}, p, p); }},
      {{"read batch", "vanyx.m.msg.read.batch", "1.0", {{"msgType", 1}, {"ids", "1,2"}}},
       [](VanyxSmartMessage& m, Probe p) { m.readMessageWithReadRequestModel({1, {"1", "2"}}, p, p); }},
      {{"read all", "vanyx.m.msg.read.all", "1.0", {{"msgType", 1}}},
       [](VanyxSmartMessage& m, Probe p) { m.readMessageWithReadRequestModel({1, {}}, p, p); }},
      {{"delete", "vanyx.m.msg.remove", "2.0", {{"msgType", 1}, {"ids", "m1,m2"}, {"msgSrcIds", "dev2"}}},
       [](VanyxSmartMessage& m, Probe p) { m.deleteMessageWithDeleteRequestModel({1, {"m1", "m2"}, {"dev2"}}, p, p); }},
      {{"decryption keys", "vanyx.m.ipc.biz.key.get", "1.0",
        {{"input", R"([{"businessNo":"b1","deviceId":"dev1","homeId":42,"time":1700000000}])"}}},
       [](VanyxSmartMessage& m, Probe p) { m.fetchMessageDecryptKeyWithEncryptRequestModel({encryptRequest("b1")}, p, p); }},
  };
  expectRequests(messages, rows);
}

TEST_F(MessageCentreTest, ListsByTypeAndSourceWithPaging) {
  using Success = VanyxSmartMessage::MessageListSuccess;
  // The request fields are type, limit and offset. Type 1 newest first is m3, m2, m1, so limit 2
  // at offset 0 gives m3 and m2, and offset 2 leaves m1 for a short last page.
  EXPECT_EQ(ids(fetch([&](Success s, Probe p) { messages.fetchMessageListWithListRequestModel({1, 2, 0}, s, p); })),
            (std::vector<std::string>{"m3", "m2"}));
  EXPECT_EQ(ids(fetch([&](Success s, Probe p) { messages.fetchMessageListWithListRequestModel({1, 2, 2}, s, p); })),
            (std::vector<std::string>{"m1"}));
  // The fourth field narrows the list to one source: m3 drops out because it belongs to dev2, and
  // m4 because it is of type 2.
  EXPECT_EQ(ids(fetch([&](Success s, Probe p) { messages.fetchMessageDetailListWithListRequestModel({1, 10, 0, "dev1"}, s, p); })),
            (std::vector<std::string>{"m2", "m1"}));
  // An empty source means no filter by source, so m3 of dev2 is back in the list.
  EXPECT_EQ(ids(fetch([&](Success s, Probe p) { messages.fetchMessageDetailListWithListRequestModel({1, 10, 0, ""}, s, p); })),
            (std::vector<std::string>{"m3", "m2", "m1"}));
  auto encrypted = fetch([&](Success s, Probe p) { messages.fetchEncryptMessageDetailListWithListRequestModel({2, 10, 0, "dev1"}, s, p); });
  // A fatal check, because the next line indexes the first element and would run past the end of
  // an empty list.
  ASSERT_EQ(ids(encrypted), (std::vector<std::string>{"m4"}));
  EXPECT_TRUE((*encrypted)[0]->isNeedPullEncKey());

  // The records carry their attachments and extra parameters.
  auto all = fetch([&](Success s, Probe p) { messages.getMessageList(s, p); });
  // This call has no type filter, so m4 appears between m3 and m2 by its time. The fixed indexes 3
  // and 2 below rely on this order.
  ASSERT_EQ(ids(all), (std::vector<std::string>{"m3", "m4", "m2", "m1"}));
  const auto& m1 = (*all)[3];
  // The two addresses of m1 share the base name "a" and become one attachment: the mp4 makes it a
  // video and the jpg serves as its thumbnail.
  ASSERT_EQ(m1->attachPicList().size(), 1u);
  EXPECT_TRUE(m1->attachPicList()[0]->isVideo());
  EXPECT_EQ(m1->attachPicList()[0]->thumbUrl(), "https://cdn.example/m/a.jpg");
  const auto& m2 = (*all)[2];
  ASSERT_TRUE(m2->extendParams());
  // The types change on the way: rotate was stored as the text "270" and is read as a number,
  // while the report id was stored as the number 123 and is read as text.
  EXPECT_EQ(m2->extendParams()->rotate(), 270);
  EXPECT_EQ(m2->extendParams()->inspectionReportId(), "123");
  EXPECT_TRUE(m2->extendParams()->isInspectionReportMessage());
  EXPECT_EQ(ids(fetch([&](Success s, Probe p) { messages.getMessageDetailListWithType(1, "dev2", 10, 0, s, p); })),
            (std::vector<std::string>{"m3"}));

  Received<int32_t> maxTime;
  Probe probe;
  messages.getMessageMaxTime(maxTime.into(probe), probe);
  ASSERT_TRUE(probe.wait());
  // The newest time in the store is that of m3. It is read after the wait, since the value does
  // not exist until the answer has arrived.
  EXPECT_EQ(*maxTime, 300);
}

TEST_F(MessageCentreTest, AListAnswerWithoutDatasGivesNoList) {
  // The override is for version 4.0, the one this list operation sends; registered for another
  // version it would not meet the call below.
  cloud().on("vanyx.m.msg.list", "4.0", [](const testbed::CloudCall&) { return testbed::CloudReply::ok(Value{{"total", 0}}); });
  Received<std::optional<VanyxSmartMessageList>> list;
  Probe probe;
  messages.fetchMessageListWithListRequestModel({1, 10, 0}, list.into(probe), probe);
  ASSERT_TRUE(probe.wait());
  // Two levels are checked: has() shows that the success handler ran, and the optional it
  // delivered is then expected to be empty. A reply without "datas" is thus a success with no
  // list, neither an error nor an empty list.
  ASSERT_TRUE(list.has());
  EXPECT_FALSE(*list);
}

TEST_F(MessageCentreTest, ReadBatchReadAllAndDelete) {
  Received<bool> read;
  Probe batch;
  // m2 is of the same type but is not named, so it must stay unread; this shows that the ids limit
  // the effect.
  messages.readMessageWithReadRequestModel({1, {"m1", "m3"}}, read.into(batch), batch);
  ASSERT_TRUE(batch.wait());
  EXPECT_TRUE(*read);
  EXPECT_EQ(world.unread("m1"), false);
  EXPECT_EQ(world.unread("m2"), true);
  EXPECT_EQ(world.unread("m3"), false);

  Probe all;
  // With no ids the whole type is marked. Of type 1 only m2 was still unread after the batch, so
  // it is the record that shows the effect.
  messages.readMessageWithReadRequestModel({1, {}}, read.into(all), all);
  ASSERT_TRUE(all.wait());
  EXPECT_EQ(world.unread("m2"), false);
  EXPECT_EQ(world.unread("m4"), true);  // another type

  // A cloud that answers without a result reports false.
  cloud().on("vanyx.m.msg.read.all", "1.0", [](const testbed::CloudCall&) { return testbed::CloudReply::ok(); });
  Probe empty;
  // The empty id list again selects the read.all operation, whose answer has just been replaced.
  // The same Received serves all three calls, so *read stands for the latest answer once the wait
  // is over.
  messages.readMessageWithReadRequestModel({2, {}}, read.into(empty), empty);
  ASSERT_TRUE(empty.wait());
  EXPECT_FALSE(*read);

  // A delete reports true whatever the cloud's result.
  cloud().on("vanyx.m.msg.remove", "2.0", [](const testbed::CloudCall&) { return testbed::CloudReply::ok(false); });
  Received<bool> deleted;
  Probe remove;
  messages.deleteMessageWithDeleteRequestModel({1, {"m1"}, {"dev2"}}, deleted.into(remove), remove);
  ASSERT_TRUE(remove.wait());
  EXPECT_TRUE(*deleted);
}

TEST_F(MessageCentreTest, DeleteRemovesMessagesByIdAndSource) {
  Received<bool> deleted;
  Probe remove;
  // Ids and sources add up rather than narrow each other: m1 goes by its id although it belongs to
  // dev1, and m3 goes because its source is dev2.
  messages.deleteMessageWithDeleteRequestModel({1, {"m1"}, {"dev2"}}, deleted.into(remove), remove);
  ASSERT_TRUE(remove.wait());
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(world.unread("m1"));
  EXPECT_FALSE(world.unread("m3"));
  // m2 and m4 are left. The count shows that the records have left the store, which a check of the
  // unread state alone would not make plain.
  EXPECT_EQ(world.messageCount(), 2u);
}

TEST_F(MessageCentreTest, DecryptionKeysAreHandedOverButNeverLogged) {
  const std::string secret = "bk-7f3a9c1e5d2b4680";
  world.setBusinessKey("b1", secret);
  // Forwarding has to be on before the request is made, otherwise no log notification reaches the
  // observer and the check for a non-empty log fails.
  VanyxLogSettings::setForwardingEnabled(true);
  std::mutex mutex;
  std::vector<std::string> logged;
  auto token = NotificationCenter::defaultCenter().addObserver(std::string(kVanyxSmartLogNotification), [&](const Notification& n) {
    // The lock lets the observer run on another thread than the test. Object and user info are
    // both recorded, so that a key in either part would be found.
    std::lock_guard lock(mutex);
    logged.push_back(n.object.dump() + n.userInfo.dump());
  });

  Received<std::vector<VanyxSmartMessageDecryptModelPtr>> keys;
  Probe probe;
  // Two businesses are asked for but a key was stored for b1 alone, so the answer has one entry;
  // b2 is simply absent and does not make the call fail.
  messages.fetchMessageDecryptKeyWithEncryptRequestModel({encryptRequest("b1"), encryptRequest("b2")}, keys.into(probe), probe);
  ASSERT_TRUE(probe.wait());
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0]->businessNo(), "b1");
  EXPECT_EQ((*keys)[0]->businessKey(), secret);
  // Notifications still waiting on the main queue are delivered before forwarding is turned off,
  // so late log lines are searched as well.
  testbed::drainMainQueue();
  VanyxLogSettings::setForwardingEnabled(false);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(logged.empty());  // the receipt was logged, by business number
  for (const auto& line : logged) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(MessageCentreTest, DecryptionKeysOfNoBusinessAnswerAtOnceWithoutACall) {
  // Clears the record of earlier calls, so that the empty check at the end speaks about this
  // test's call alone.
  cloud().clearCalls();
  Received<std::vector<VanyxSmartMessageDecryptModelPtr>> keys;
  Probe probe;
  messages.fetchMessageDecryptKeyWithEncryptRequestModel({}, keys.into(probe), probe);
  // Draining takes the place of a wait: with no request to answer, the callback needs nothing more
  // than a turn of the main queue.
  testbed::drainMainQueue();
  ASSERT_EQ(probe.calls(), 1);  // once, on the main queue
  EXPECT_TRUE(probe.allOnMain());
  EXPECT_TRUE(keys->empty());
  EXPECT_TRUE(cloud().callsTo("vanyx.m.ipc.biz.key.get").empty());
}

TEST_F(MessageCentreTest, CancelRequestOnlyReleasesTheService) {
  // Holding the operation keeps its answer back, so that the cancel falls between the arrival of
  // the request and its reply.
  cloud().hold("vanyx.m.msg.new");
  auto first = messages.messageService();
  Probe probe;
  messages.getLatestMessageWithSuccess(probe, probe);
  // Without this wait the cancel could run before the request had reached the cloud, and the test
  // would no longer cover a call in flight.
  ASSERT_TRUE(testbed::waitUntil([&] { return cloud().arrivedCount("vanyx.m.msg.new") == 1; }));
  messages.cancelRequest();
  // Cancelling makes the object use another service from then on, but the call already under way
  // is not aborted: once released, it completes without an error. The settings object behaves
  // differently, as its own cancel test shows.
  EXPECT_NE(messages.messageService(), first);
  cloud().releaseHeld();
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error());
}

}  // namespace
}  // namespace vanyx::servicestest
