/*
 * Checks the acknowledgement events a recorder makes from the times it was given. The tests file
 * times and a protocol under a message id, report an acknowledgement or a timeout, and read the
 * resulting notifications back from a log that listens on the default notification center. The
 * recorder has no channel behind it, so the connection events have no transport to describe.
 */
#include "mqtt/channel/mqtt_event_util.h"

#include <gtest/gtest.h>

#include <mutex>

#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Collects the acknowledgement events posted while alive (other tests' channels may still post theirs).
class EventLog {
 public:
  struct Event {
    std::string type;
    Value attributes;
    VanyxSDKEventHandler handler;
  };
  EventLog() {
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartAPMEventNotification), [this](const Notification& n) {
          if (n.userInfo.value("event", "") != kVanyxMQTTEventAck) return;
          std::lock_guard lock(mutex_);
          Event e{n.userInfo.value("event", ""), n.userInfo.value("attributes", Value()), nullptr};
          // The handler travels as a std::any beside the JSON values; any_cast throws if it holds
          // another type.
          if (auto it = n.userInfoObjects.find("handler"); it != n.userInfoObjects.end())
            e.handler = std::any_cast<VanyxSDKEventHandler>(it->second);
          events_.push_back(std::move(e));
        });
  }
  std::vector<Event> events() {
    // Drains before taking the lock: an observer that runs during the drain needs the same mutex.
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  // Declared last, so it is destroyed before the mutex and the vector that the observer uses.
  ObserverToken token_;
};

class MqttEventUtilTest : public ::testing::Test {
 protected:
  ManualClock clock;
  // Read after the manual clock above is constructed, since members are initialized in declaration
  // order.
  const double now = Clock::wallSecondsSince1970();
  VanyxMQTTEventUtil recorder{std::weak_ptr<VanyxSmartMQTTChannel>()};
  EventLog log;
};

TEST_F(MqttEventUtilTest, PublishAcknowledgementTimesAreTakenFromTheMessagesRecord) {
  recorder.recordSendMsgDate(7, VanyxMQTTEventTimeKeyPubStart, now);
  recorder.recordSendMsgDate(7, VanyxMQTTEventTimeKeyPubEnd, now + 0.010);
  recorder.recordSendMsgDate(7, VanyxMQTTEventTimeKeyPubAcked, now + 0.050);
  recorder.recordSendMsgDate(7, 5, true);
  recorder.recordSendMsgDate(8, 0, false);  // protocol 0 is not filed
  recorder.pubAckTimeout(false, 7);
  recorder.pubAckTimeout(true, 8);
  EXPECT_TRUE(recorder.safeGetSendMsgDate(7).is_null());  // the record went with its event

  auto events = log.events();
  ASSERT_EQ(events.size(), 2u);
  const Value& acked = events[0].attributes;
  EXPECT_EQ(events[0].type, kVanyxMQTTEventAck);
  EXPECT_EQ(acked["type"], "pub_ack");
  EXPECT_EQ(acked["timeout"], "0");
  // 10 is start to end, 40 is end to acknowledgement and 50 is start to acknowledgement, all in
  // milliseconds.
  EXPECT_EQ(acked["qt"], 10);
  EXPECT_EQ(acked["st"], 40);
  EXPECT_EQ(acked["time"], 50);
  EXPECT_EQ(acked["p"], 5);
  EXPECT_EQ(acked["pce"], 1);
  EXPECT_FALSE(acked.contains("mid"));

  const Value& late = events[1].attributes;
  EXPECT_EQ(late["timeout"], "1");
  EXPECT_EQ(late["mid"], 8);
  // Message 8 has no filed protocol or times, so the protocol falls back to -1 and qt is left out.
  EXPECT_EQ(late["p"], -1);
  EXPECT_EQ(late["pce"], 0);
  EXPECT_FALSE(late.contains("qt"));
  EXPECT_TRUE(late.contains("app_life"));
  ASSERT_TRUE(events[1].handler);
  Value reported = events[1].handler(Value{{"n", 1}});
  EXPECT_EQ(reported["data"], Value({{"n", 1}}));
  EXPECT_EQ(reported["clinetId"], "");
  EXPECT_EQ(reported["host"], "");
}

TEST_F(MqttEventUtilTest, PingAcknowledgementInWholeMillisecondsAndConnectionEventsNeedATransport) {
  recorder.setLastSendPingTime(now - 0.230);
  recorder.pingAckTimeout(false);
  // The send time is used up by the report and goes back to 0.
  EXPECT_EQ(recorder.times().lastSendPingTime, 0);
  // Without a session over the channel's transport the connection events write nothing and keep the times.
  recorder.setStartTime(now);
  recorder.setMqttEvent(0);
  recorder.connectFinishedEvent();
  recorder.disconnectEvent();
  EXPECT_EQ(recorder.times().startTime, now);

  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].attributes["type"], "ping_ack");
  EXPECT_EQ(events[0].attributes["timeout"], "0");
  EXPECT_EQ(events[0].attributes["time"], 230);
}

}  // namespace
}  // namespace vanyx
