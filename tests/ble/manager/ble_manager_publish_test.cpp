// The BLE manager's data publishing: the online rule (124) of each transparent-data kind, the reply of
// transparent data on the main queue, the phone's system time sent only to a device the cloud does not
// reach, and the advertisement-to-session match.
#include "ble_manager_fixture.h"

#include "device_model/cache/ble_online_status.h"
#include "testbed/ble/scan_adverts.h"

namespace vanyx::blemanagertest {
namespace {

constexpr uint64_t kPublishBle = 1024;       // bit 10
constexpr uint64_t kPublishDualMode = 1025;  // bits 10 and 0

// A session that records its commands and answers each with 00 (or the given reply).
class PublishSession : public CountingSession {
 public:
  using CountingSession::publishCommandWithDeviceInfo;
  // The reply runs inside this call, on the thread that published, so a reply seen on the main
  // queue was brought there by the manager. The failure handler is unnamed because this session
  // never fails a command.
  void publishCommandWithDeviceInfo(const VanyxBLEDevicePtr&, uint64_t type, const Bytes& data, double, bool,
                                    VanyxBLEDataSuccess success, VanyxFailureError) override {
    {
      // The inner block releases the lock before the reply runs. A reply handler that reads
      // commands() would otherwise lock the same non-recursive mutex twice.
      std::lock_guard lock(mutex_);
      commands_.emplace_back(type, data);
    }
    if (success) success(Bytes{0x00, 0x42});
  }
  std::vector<std::pair<uint64_t, Bytes>> commands() {
    // Returns a copy taken under the lock, so a test can compare it while another thread still
    // publishes.
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, Bytes>> commands_;
};

class BleManagerPublishTest : public BleManagerTest {
 protected:
  std::shared_ptr<PublishSession> publishSession(const std::string& uuid, uint64_t state) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    auto config = std::make_shared<PublishSession>();
    // Session and state are set before the device enters the registry, so a lookup by uuid cannot
    // find it without them. Device and test share the returned session, which lets the test read
    // what arrived.
    device->setConfigManager(config);
    device->updateFields([&](VanyxBLEDeviceFields& f) { f.state = state; });
    registry().addDeviceInfo(device);
    return config;
  }
  std::shared_ptr<VanyxSmartDeviceModel> record(const std::string& devId, const std::string& uuid, uint64_t capability,
                                                uint64_t deviceType) {
    auto model = cacheDevice(devId, uuid, "", capability);
    // The device type is set on a copy, which is then handed to the cache under the same devId.
    // The caller gets this copy, not the model that cacheDevice made.
    auto typed = std::make_shared<VanyxSmartDeviceModel>(*model);
    typed->setDeviceType(deviceType);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(typed);
    // The manager looks the device up by devId, so the write has to be finished before a test
    // publishes.
    testbed::waitForCoreCacheWrites();
    return typed;
  }
  // The outcome code of a publish: 0 success, else the failure's code.
  std::optional<int64_t> outcomeOf(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& start) {
    // -1 stands for "not answered yet". The handlers share ownership of both values, so one that
    // fires after the wait has given up still writes to live memory.
    auto code = std::make_shared<std::atomic<int64_t>>(-1);
    // Starts true and is only ever and-ed, so a single answer off the main queue leaves it false.
    // Both handlers write it before the code, so it is settled once the code has left -1.
    auto onMain = std::make_shared<std::atomic<bool>>(true);
    start(
        [code, onMain] {
          *onMain = *onMain && mainQueue()->isCurrent();
          *code = 0;
        },
        [code, onMain](const VanyxError& e) {
          *onMain = *onMain && mainQueue()->isCurrent();
          *code = e.code;
        });
    // A publish that is never answered gives an empty optional, which equals no expected code, so
    // the caller's comparison fails instead of hanging.
    if (!pacedUntil([&] { return code->load() != -1; })) return std::nullopt;
    EXPECT_TRUE(onMain->load());
    return code->load();
  }
};

TEST_F(BleManagerPublishTest, EachTransparentKindRefusesADeviceItCannotReach) {
  record("pubble00000000001", "pubbleuuid0000001", kPublishBle, 1);          // plain BLE, offline
  record("pubdual0000000001", "pubdualuuid000001", kPublishDualMode, 14);    // dual mode, offline
  record("pubwifi0000000001", "pubwifiuuid000001", 1, 0);                    // another type, offline
  auto& m = manager();
  struct Case {
    const char* what;
    std::function<void(VanyxSuccessHandler, VanyxFailureError)> start;
    int64_t code;
  };
  // The entry points differ in argument order and in the shape of their success handler. Each
  // lambda adapts one of them to the plain success and failure pair that outcomeOf passes in;
  // where a reply comes back, its bytes are dropped.
  const Case cases[] = {
      {"transparent, plain BLE offline",
       [&](auto ok, auto fail) { m.publishBleTransparentData("pubble00000000001", {0x01}, [ok](const Bytes&) { ok(); }, fail); },
       124},
      {"transparent, other type without session",
       [&](auto ok, auto fail) { m.publishBleTransparentData("pubwifi0000000001", {0x01}, [ok](const Bytes&) { ok(); }, fail); },
       124},
      {"IoT, plain BLE offline", [&](auto ok, auto fail) { m.publishIoTTransparentData({0x01}, "pubble00000000001", ok, fail); }, 124},
      {"app transparent, dual mode offline",
       [&](auto ok, auto fail) { m.publishTransparentData({0x01}, "pubdual0000000001", ok, fail); }, 124},
      {"app transparent, unknown device", [&](auto ok, auto fail) { m.publishTransparentData({0x01}, "nobody", ok, fail); }, 124},
  };
  // EXPECT rather than ASSERT, so one wrong kind does not hide the others. outcomeOf also checks
  // that each refusal arrives on the main queue.
  for (const auto& c : cases) EXPECT_EQ(outcomeOf(c.start), c.code) << c.what;
}

TEST_F(BleManagerPublishTest, TransparentDataReachesTheSessionAndItsReplyTheApp) {
  record("pubonline00000001", "pubonlineuuid0001", kPublishBle, 1);
  auto session = publishSession("pubonlineuuid0001", VanyxBLEDeviceStateConnected);
  // Online status is kept by devId while the session is registered by uuid; the cached record
  // holds both and ties them together.
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("pubonline00000001", true);
  auto reply = std::make_shared<Bytes>();
  EXPECT_EQ(outcomeOf([&](auto ok, auto fail) {
              manager().publishBleTransparentData("pubonline00000001", {0x0A, 0x0B}, [ok, reply](const Bytes& r) {
                *reply = r;
                // The reply is stored before ok() sets the code that outcomeOf waits for, so it is
                // complete when the test reads it below.
                ok();
              }, fail);
            }),
            0);
  EXPECT_EQ(*reply, (Bytes{0x00, 0x42}));
  // Exactly one command of type 35, with the app's two bytes unchanged: nothing is added around
  // the payload before it reaches the session.
  EXPECT_EQ(session->commands(), (std::vector<std::pair<uint64_t, Bytes>>{{35, {0x0A, 0x0B}}}));
  // By uuid through the registry; an unknown uuid has no session.
  EXPECT_EQ(outcomeOf([&](auto ok, auto fail) {
              manager().publishBleTransparentDataWithUUID("pubonlineuuid0001", {0x0C}, [ok](const Bytes&) { ok(); }, fail);
            }),
            0);
  EXPECT_EQ(outcomeOf([&](auto ok, auto fail) {
              manager().publishBleTransparentDataWithUUID("nouuid", {0x0C}, [ok](const Bytes&) { ok(); }, fail);
            }),
            124);
}

TEST_F(BleManagerPublishTest, SystemTimeOnlyToADeviceTheCloudDoesNotReach) {
  auto model = record("pubtime0000000001", "pubtimeuuid000001", kPublishBle, 1);
  auto session = publishSession("pubtimeuuid000001", VanyxBLEDeviceStateConnected);
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("pubtime0000000001", true);
  manager().publishSystemTimeWithDeviceId("pubtime0000000001");
  // Read straight after the call with no wait, so the command must reach the session before
  // publishSystemTimeWithDeviceId returns.
  auto sent = session->commands();
  // ASSERT, because the next lines index the first command.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 8013u);
  EXPECT_EQ(sent[0].second.size(), 9u);
  // Cloud-online as well: the cloud keeps its time.
  VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("pubtime0000000001")->setIsOnline(true);
  manager().publishSystemTimeWithDeviceId("pubtime0000000001");
  // Offline: nothing either.
  VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("pubtime0000000001")->setIsOnline(false);
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("pubtime0000000001", false);
  manager().publishSystemTimeWithDeviceId("pubtime0000000001");
  manager().publishSystemTimeWithDeviceId("nobody");
  // Still the one command from the first call after three more. The session stays registered as
  // connected throughout, so for the known device it is the online flags that hold the time back,
  // not a missing session.
  EXPECT_EQ(session->commands().size(), 1u);
}

TEST_F(BleManagerPublishTest, AnAdvertisementMatchesOnlyARegisteredSession) {
  EXPECT_FALSE(manager().pairBLEAdvertisingData({}));
  EXPECT_FALSE(manager().pairBLEAdvertisingData({0x02, 0x01, 0x06, 0x03, 0x03, 0x50, 0xFD}));
  testbed::AdvertIdentity id;
  id.uuid = "vxpair0000000001";
  id.bound = true;
  const Bytes raw = testbed::rawAdvertisingBytes(testbed::securityV4Advert(id));
  EXPECT_FALSE(manager().pairBLEAdvertisingData(raw)) << "no session yet";
  // The same raw bytes that failed above now match, as the session carries the uuid put into the
  // advertisement. Its state is only Known, so a match does not need a connection.
  session("vxpair0000000001", VanyxBLEDeviceStateKnown);
  EXPECT_TRUE(manager().pairBLEAdvertisingData(raw));
}

}  // namespace
}  // namespace vanyx::blemanagertest
