// The multi-pairing tracker: the attributes of its four events for milestones before and after the run's
// start, never stamped, and extend parameters that replace the tracker's own keys; the start event with
// the product looked up in the test cloud and with the lookup failing.
#include <gtest/gtest.h>

#include "../manager/ble_manager_fixture.h"
#include "ble/wifi_pairing/ble_wifi_multier_tracker.h"
#include "testbed/support/main_queue.h"

namespace vanyx::blewifitest {
namespace {

using Tracker = VanyxSmartBLEWifiMultierTracker;

// Keeps the fraction of a second as far as the clock's tick allows, so a milestone can sit between
// two whole seconds and show how the tracker rounds.
WallTime at(double seconds) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

TEST(BleWifiMultierTrackerTest, EventAttributes) {
  const WallTime start = at(1700000000);
  Tracker tracker;
  tracker.setAdd_time(at(1700000000 - 5));
  // The expected texts are offsets from the start, rounded to the nearest second: 2.4 gives "2"
  // and 11.6 gives "12", where truncation would give "11". A milestone before the start keeps its
  // sign, as "-5".
  tracker.setPair_time(at(1700000000 + 2.4));
  tracker.setRcv_time(at(1700000000 + 11.6));
  tracker.setPoll_time(at(1700000000 + 40));
  // fail and cancel never stamped
  const Value caller{{"uuid", "u1"}, {"pid", "p1"}, {"type", "mine"}, {"add_time", "x"}};
  struct Case {
    const char* name;
    Value got;
    Value expected;
  };
  const std::string pairId = "pairID_1700000000";
  // The caller's "type" gives way to the tracker's in each event, but its "add_time" only where
  // the event writes that key: success and fail put "-5" over "x", while cancel leaves "x" alone.
  // An unstamped milestone reads "0", not a huge negative offset.
  const std::vector<Case> cases = {
      {"success", tracker.eventSuceessWithStartDate(start, caller),
       Value{{"uuid", "u1"}, {"pid", "p1"}, {"type", "wifi_config_ble_wifi_2"}, {"pair_id", pairId},
             {"add_time", "-5"}, {"pair_time", "2"}, {"rcv_time", "12"}, {"poll_time", "40"}}},
      {"fail, never failed", tracker.eventFailWithStartDate(start, caller),
       Value{{"uuid", "u1"}, {"pid", "p1"}, {"type", "wifi_config_ble_wifi_2"}, {"pair_id", pairId},
             {"add_time", "-5"}, {"pair_time", "2"}, {"fail_time", "0"}}},
      {"cancel", tracker.eventCancelWithStartDate(start, caller),
       Value{{"uuid", "u1"}, {"pid", "p1"}, {"type", "wifi_config_ble_wifi_2"}, {"pair_id", pairId},
             {"add_time", "x"}, {"cancel_time", "0"}}},
      {"not a dictionary", tracker.eventCancelWithStartDate(start, Value("junk")),
       Value{{"type", "wifi_config_ble_wifi_2"}, {"pair_id", pairId}, {"cancel_time", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole object, so a key too many fails as well as a wrong value.
    EXPECT_EQ(c.got, c.expected);
  }

  // Extend entries win over everything, in every builder.
  tracker.setExtendParams(Value{{"type", "host"}, {"poll_time", "p"}, {"extra", 1}});
  for (const Value& got : {tracker.eventSuceessWithStartDate(start, caller), tracker.eventFailWithStartDate(start, caller),
                           tracker.eventCancelWithStartDate(start, caller)}) {
    EXPECT_EQ(got.value("type", ""), "host");
    EXPECT_EQ(got.value("extra", 0), 1);
  }
  // Checked apart from the loop because only the success event writes a "poll_time" of its own,
  // "40" here, for the extend entry to replace.
  EXPECT_EQ(tracker.eventSuceessWithStartDate(start, caller).value("poll_time", ""), "p");
}

class BleWifiMultierTrackerCloudTest : public blemanagertest::BleManagerTest {};

TEST_F(BleWifiMultierTrackerCloudTest, StartEventLooksUpTheProduct) {
  struct Case {
    const char* name;
    bool lookupFails;
    Value answer;
    std::string productId;
  };
  // The extend parameters hold "hostpid" in each case. A lookup that succeeds replaces it even
  // when the answer has no product id, leaving an empty text; only a failed lookup lets "hostpid"
  // through.
  const std::vector<Case> cases = {
      {"found", false, Value{{"productId", "cloudpid"}, {"name", "Lamp"}}, "cloudpid"},
      {"found without a product id", false, Value{{"name", "Lamp"}}, ""},
      {"lookup fails: the extend entry survives", true, Value::object(), "hostpid"},
  };
  const WallTime start = at(1700000100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pairing.setProductInfo(c.answer);
    if (c.lookupFails) pairing.failApi("vanyx.m.product.info.get");
    Tracker tracker;
    tracker.setExtendParams(Value{{"productId", "hostpid"}, {"source", "app"}});
    // Shared with the callback by value, so both outlive this loop pass if the wait below gives up
    // before the answer comes. The empty optional means "not called yet".
    auto got = std::make_shared<std::optional<Value>>();
    auto mutex = std::make_shared<std::mutex>();
    tracker.eventStartWithStartDate(start, Value{{"uuid", "u9"}, {"pid", "pidtest1"}, {"token", "t"}},
                                    [got, mutex](Value v) {
                                      std::lock_guard lock(*mutex);
                                      *got = std::move(v);
                                    });
    ASSERT_TRUE(pacedUntil([&] {
      std::lock_guard lock(*mutex);
      return got->has_value();
    }));
    std::lock_guard lock(*mutex);
    const Value& v = **got;
    // The "?" default tells a missing key from the empty text the second case expects.
    EXPECT_EQ(v.value("productId", "?"), c.productId);
    // Absolute whole seconds, unlike the other events' times, which are offsets from the start.
    EXPECT_EQ(v.value("start_time", ""), "1700000100");
    EXPECT_EQ(v.value("pair_id", ""), "pairID_1700000100");
    EXPECT_EQ(v.value("type", ""), "wifi_config_ble_wifi_2");
    EXPECT_EQ(v.value("source", ""), "app");
    EXPECT_EQ(v.value("token", ""), "t");
    if (c.lookupFails) pairing.restoreApi("vanyx.m.product.info.get");
  }
}

}  // namespace
}  // namespace vanyx::blewifitest
