// The analytics of devices the system holds connected, as the app's analytics receives them: the 20 s
// time-out on the manual clock, errors closing a pending event, the start kept in the settings store, and the
// connected road, where a device declaring the CTKD capability is asked over its Security session on an echo
// peripheral and named by its answer.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/scanner/system_device_log_service.h"
#include "ble/session/base_new_config.h"
#include "ble/session/ble_link_fixture.h"
#include "device_model/device_notifications.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/user_default.h"
#include "testbed/support/main_queue.h"

namespace vanyx::blelinktest {
namespace {

// The system-held connection events posted for the app's analytics (attributes only), gathered on the main
// thread.
class SystemConnectEvents {
 public:
  SystemConnectEvents() {
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartAPMEventNotification), [state = state_](const Notification& n) {
          if (n.userInfo.value("event", Value()) != kVanyxSystemDeviceConnectEventId) return;
          std::lock_guard lock(state->mutex);
          state->events.push_back(n.userInfo["attributes"]);
        });
  }
  // The events posted so far (after the main queue ran what was queued), emptied.
  std::vector<Value> taken() {
    testbed::drainMainQueue();
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->events, {});
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Value> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ObserverToken token_;
};

class BleSystemDeviceLogTest : public BleLinkTest {
 protected:
  static std::string nowText() { return fmt::format("{:.0f}", Clock::wallSecondsSince1970() * 1000); }

  // A connected Security session whose device declares the capability word `capabilityHex`.
  EchoLink systemLink(const std::string& devId, const std::string& capabilityHex) {
    auto link = open(5, kBlePropertyWriteWithoutResponse, [&](VanyxBLEDeviceFields& f) {
      f.bondState = true;
      f.devId = devId;
      f.pid = "pid-" + devId;
      f.bleProtocolV = 3;
      f.bleCapability = capabilityHex;
    });
    if (auto codec = std::dynamic_pointer_cast<VanyxBLESecretNewCryptology>(link.config->cryptologyManager())) {
      codec->setSessionKey(std::string(32, '5'));
    }
    return link;
  }
  // What the session posts once its link is bound.
  void sessionReports(const std::string& devId, const std::string& state) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEDeviceConnecting,
                                                        Value{{"devId", devId}, {"state", state}});
    testbed::drainMainQueue();
  }

  SystemConnectEvents events;
  std::shared_ptr<VanyxSystemDeviceLogService> service = VanyxSystemDeviceLogService::create();
};

TEST_F(BleSystemDeviceLogTest, APendingEventFailsWith702AfterTwentySecondsAndKeepsItsStartMeanwhile) {
  const std::string id = "7D444840-9DC0-11D1-B245-5FFDCE74FAD2";
  service->startConnectEvent(id, 1500.4);
  service->startConnectEvent(id, 9000);  // already pending: the first start stays
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault(id), (Value{{"startTime", "1500"}}));
  EXPECT_EQ(service->pendingIdentifiers(), std::vector<std::string>{id});

  advance(19.9);
  EXPECT_TRUE(events.taken().empty());
  advance(0.1);
  const auto posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (Value{{"startTime", "1500"},
                              {"endTime", nowText()},
                              {"resultErrorCode", 702},
                              {"result", "failure"},
                              {"type", "hid_connect"}}));
  EXPECT_TRUE(service->pendingIdentifiers().empty());
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault(id).is_null());
  advance(30);
  EXPECT_TRUE(events.taken().empty());
}

TEST_F(BleSystemDeviceLogTest, AnErrorIsPostedAtOnceAndClosesAPendingEvent) {
  service->startConnectEvent("ID-PENDING", 1000);
  advance(5);
  service->connectErrorEvent("ID-PENDING", 2000, BLEError::errorWithErrorCode(kVanyxSystemDeviceResetCode, "device reset"));
  service->connectErrorEvent("ID-NEVER-STARTED", 3000, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(101));
  const auto posted = events.taken();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], (Value{{"startTime", "2000"},
                              {"endTime", nowText()},
                              {"resultErrorCode", 703},
                              {"result", "failure"},
                              {"type", "hid_connect"}}));
  EXPECT_EQ(posted[1]["startTime"], "3000");
  EXPECT_EQ(posted[1]["resultErrorCode"], 101);
  EXPECT_TRUE(service->pendingIdentifiers().empty());
  advance(30);  // the closed event's time-out is gone with it
  EXPECT_TRUE(events.taken().empty());
}

TEST_F(BleSystemDeviceLogTest, ADeviceWithoutTheCTKDCapabilityIsPostedAsConnectedAtOnce) {
  struct Case {
    const char* devId;
    const char* capability;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"dev-hid", "000008", "HID"},      // the HID bit only
      {"dev-plain", "000000", std::nullopt},  // neither bit: connected, of no named kind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devId);
    auto link = systemLink(c.devId, c.capability);
    const std::string id = link.peripheral->UUIDString();
    service->startConnectEvent(id, 1000);
    advance(3);
    sessionReports(c.devId, "CONNECTING");  // not yet connected
    sessionReports("dev-unknown", "CONNECTED");  // no session of that device
    EXPECT_TRUE(events.taken().empty());
    EXPECT_EQ(service->pendingIdentifiers(), std::vector<std::string>{id});

    sessionReports(c.devId, "CONNECTED");
    const auto posted = events.taken();
    ASSERT_EQ(posted.size(), 1u);
    Value expected{{"startTime", "1000"}, {"endTime", nowText()}, {"pid", std::string("pid-") + c.devId},
                   {"uuid", link.device->uuid()}, {"result", "success"},     {"type", "hid_connect"}};
    if (c.kind) expected["errorCode"] = *c.kind;
    EXPECT_EQ(posted[0], expected);
    EXPECT_TRUE(link.peer->frameWrites().empty());  // nothing was asked of the device
    sessionReports(c.devId, "CONNECTED");           // no longer pending: nothing more
    advance(25);                                    // and no "never connected" after all
    EXPECT_TRUE(events.taken().empty());
  }
}

TEST_F(BleSystemDeviceLogTest, ACTKDCapableDeviceIsAskedOverItsSessionAndNamedByTheAnswer) {
  struct Case {
    const char* devId;
    const char* capability;
    std::optional<Bytes> answer;  // none: the device stays silent
    const char* kind;
  };
  const Case cases[] = {
      {"dev-ctkd", "000048", Bytes{0, 0, 0, 0, 0, 0, 0, 1}, "CTKD"},
      {"dev-both", "000048", Bytes{0, 0, 0, 0, 0, 0, 0, 0}, "BT+HID"},
      {"dev-short", "000048", Bytes{1}, "BT+HID"},  // an answer too short to say CTKD
      {"dev-silent", "000040", std::nullopt, "HID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devId);
    auto link = systemLink(c.devId, c.capability);
    auto config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(link.config);
    ASSERT_TRUE(config);
    service->startConnectEvent(link.peripheral->UUIDString(), 1000);
    sessionReports(c.devId, "CONNECTED");
    // The question goes out and waits for its answer.
    ASSERT_TRUE(pacedUntil([&] { return !link.peer->frameWrites().empty(); }));
    EXPECT_EQ(config->queuedTokenCount(kVanyxBLECommandCTKDQuery), 1u);
    EXPECT_TRUE(events.taken().empty());  // posted once the device answered or the question timed out

    if (c.answer) {
      VanyxBLEBaseNewConfig::successHandler(config->getCMDTokenWithType(kVanyxBLECommandCTKDQuery), *c.answer);
    } else {
      advance(kVanyxBLECTKDQueryTimeout);
    }
    const auto posted = events.taken();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["result"], "success");
    EXPECT_EQ(posted[0]["errorCode"], c.kind);
    EXPECT_EQ(posted[0]["uuid"], link.device->uuid());
    advance(25);
    EXPECT_TRUE(events.taken().empty());
  }
}

TEST_F(BleSystemDeviceLogTest, EventsAnEarlierRunLeftPendingAreUploadedOnceAsFailed) {
  // What an app that ended within the 20 s leaves in the settings store, next to an event pending now.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value{{"startTime", "1200"}}, "ID-LEFT");
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value::array({"ID-LEFT", "ID-NOW"}),
                                               kVanyxSystemDevicePendingListKey);
  service->startConnectEvent("ID-NOW", 5000);
  service->uploadEventsLeftPending();
  auto posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (Value{{"startTime", "1200"},
                              {"endTime", nowText()},
                              {"resultErrorCode", 702},
                              {"result", "failure"},
                              {"type", "hid_connect"}}));
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault("ID-LEFT").is_null());
  EXPECT_EQ(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxSystemDevicePendingListKey),
            Value::array({"ID-NOW"}));
  service->uploadEventsLeftPending();  // once only; the event pending now keeps its own time-out
  EXPECT_TRUE(events.taken().empty());
  EXPECT_EQ(service->pendingIdentifiers(), std::vector<std::string>{"ID-NOW"});
  advance(20);
  posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["startTime"], "5000");
  EXPECT_TRUE(VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxSystemDevicePendingListKey).is_null());
}

}  // namespace
}  // namespace vanyx::blelinktest
