// The functions other subsystems declare on the device and group objects (firmware, sharing, dp-code group
// relations) refuse an object a host kept across sign-out as the object's own methods do: 3006 once, on the
// main queue, and nothing sent, neither to the cloud nor to the device, even once the user signed in again
// and the same device and group are cached anew; the new session's objects reach the cloud as before.
#include <gtest/gtest.h>

#include <atomic>

#include "account/smart_user.h"
#include "device/group/smart_group.h"
#include "device/smart_device.h"
#include "device_model/cache/group_model.h"
#include "device_model/device_errors.h"
#include "home/groups/smart_group_dp_code.h"
#include "ota/kit_task_fixture.h"
#include "ota/ota_center.h"
#include "ota/smart_device_ota.h"
#include "services/sharing/share_info.h"
#include "testbed/cloud/world_users.h"

namespace vanyx::otatest {
namespace {

constexpr const char* kDevId = "ble-held";
constexpr const char* kGroupId = "7701";

// One call's blocks: how many ran, whether on main, and the error of a failure.
struct Answer {
  std::atomic<int> calls{0};
  std::atomic<bool> onMain{true};
  std::optional<VanyxError> error;  // written once, on main, before `calls` counts it
  std::function<void()> success() {
    return [this] { count(); };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) {
      error = e;
      count();
    };
  }
  void count() {
    onMain = onMain && isMainThread();
    ++calls;
  }
};

class EndedSessionFunctionsTest : public KitTaskTest {
 protected:
  void SetUp() override {
    KitTaskTest::SetUp();
    VanyxOTACenter::sharedInstance().resetForTesting();
    kit = registerFirmwareKit({1});
    testbed::WorldUsers::User user;
    user.email = "held@example.org";
    user.password = "pw";
    user.uid = "eu1600000000000helduid";
    user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
    users.addUser(user);
    world.setFirmwares(kDevId, Value::array({Value{{"type", 1}, {"upgradeStatus", 1}, {"currentVersion", "1.0.3"}}}));
  }
  void TearDown() override {
    VanyxOTACenter::sharedInstance().resetForTesting();
    testbed::drainMainQueue();
    KitTaskTest::TearDown();
  }
  void signIn() {
    auto outcome = std::make_shared<std::atomic<int>>(0);
    VanyxSmartUser::sharedInstance().loginByEmail("49", "held@example.org", "pw", [outcome] { *outcome = 1; },
                                                  [outcome](const VanyxError&) { *outcome = 2; });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return outcome->load() != 0;
    }));
    ASSERT_EQ(outcome->load(), 1);
    cacheDeviceAndGroup();
  }
  void signOut() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    VanyxSmartUser::sharedInstance().loginOut([done] { *done = true; }, [done](const VanyxError&) { *done = true; });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return done->load();
    }));
  }
  // The signed-in user's BLE device and a group of it, as each session's cache holds them.
  static void cacheDeviceAndGroup() {
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", kDevId}, {"productId", "pid1"}});
    model->setDeviceType(1);
    model->setCapability(1024);
    model->setIsOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    VanyxCoreCacheService::sharedInstance().addGroupModel(
        VanyxSmartGroupModel::modelWithJSON(Value{{"id", kGroupId}, {"name", "All"}, {"productId", "pid1"}}));
    testbed::waitForCoreCacheWrites();
  }
  // The cloud calls that name `id` in their post data.
  size_t callsNaming(const std::string& id) const {
    size_t count = 0;
    for (const auto& call : fixture.cloud().calls()) count += call.postData.dump().find(id) != std::string::npos;
    return count;
  }

  testbed::WorldUsers users{fixture.cloud()};
};

TEST_F(EndedSessionFunctionsTest, FunctionsOnAHeldObjectRefuseItWith3006AndSendNothing) {
  signIn();
  auto device = VanyxSmartDevice::deviceWithDeviceId(kDevId);
  auto group = VanyxSmartGroup::groupWithGroupId(kGroupId);
  ASSERT_TRUE(device);
  ASSERT_TRUE(group);
  signOut();
  signIn();  // the next session, with the same device and group cached again
  ASSERT_TRUE(device->sessionEnded());
  ASSERT_TRUE(group->sessionEnded());
  fixture.cloud().clearCalls();

  using Ok = std::function<void()>;
  struct Case {
    const char* what;
    std::function<void(Ok, VanyxFailureError)> call;
  };
  VanyxSmartDevice& d = *device;
  VanyxSmartGroup& g = *group;
  const Case cases[] = {
      {"firmware lookup", [&](Ok ok, auto fail) { checkFirmwareUpgrade(d, [ok](const auto&) { ok(); }, fail); }},
      {"firmware lookup with extra information",
       [&](Ok ok, auto fail) {
         checkFirmwareUpgradeWithExtraInfo(d, Value{{"types", "1"}}, [ok](const auto&) { ok(); }, fail);
       }},
      {"member firmware check", [&](Ok ok, auto fail) { memberCheckFirmwareStatus(d, [ok](const auto&) { ok(); }, fail); }},
      {"update status", [&](Ok ok, auto fail) { getFirmwareUpgradingStatus(d, [ok](const auto&) { ok(); }, fail); }},
      {"update cancel", [&](Ok ok, auto fail) { cancelFirmwareUpgrade(d, ok, fail); }},
      {"local firmware", [&](Ok ok, auto fail) { getDeviceLocalFirmwareInfo(d, [ok](const auto&) { ok(); }, fail); }},
      {"share info", [&](Ok ok, auto fail) { getShareInfoWithSuccess(d, [ok](const auto&) { ok(); }, fail); }},
      {"share given back", [&](Ok ok, auto fail) { removeReceiveDeviceShareWithSuccess(d, ok, fail); }},
      {"group candidates",
       [&](Ok ok, auto fail) { VanyxSmartGroupDpCode::getDpCodeDevListWithSuccess(g, [ok](const auto&) { ok(); }, fail); }},
      {"group relations",
       [&](Ok ok, auto fail) {
         VanyxSmartGroupDpCode::updateDpCodeGroupRelationsWithDevList(g, std::vector<std::string>{kDevId}, ok, fail);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer answer;
    c.call(answer.success(), answer.failure());
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return answer.calls.load() > 0;
    }));
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    EXPECT_EQ(answer.calls.load(), 1);
    EXPECT_TRUE(answer.onMain.load());
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain, kVanyxDeviceCoreKitErrorDomain);
    EXPECT_EQ(answer.error->code, VanyxDeviceCoreErrorMissingInput);
  }
  // The functions whose outcome only the device delegate hears do nothing either.
  startFirmwareUpgrade(d, VanyxFirmwareUpgradeModelList{
                              VanyxSmartFirmwareUpgradeModel::modelWithJSON(files.record("fw.bin", 1))});
  confirmWarningUpgradeTask(d, true);
  testbed::drainMainQueue();
  advance(std::chrono::seconds(30));
  testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
  testbed::drainMainQueue();
  EXPECT_FALSE(VanyxOTACenter::sharedInstance().getExcutor(kDevId));
  EXPECT_EQ(kit->sends(), 0u);
  EXPECT_EQ(callsNaming(kDevId), 0u);
  EXPECT_EQ(callsNaming(kGroupId), 0u);

  // The new session's device object asks the cloud.
  auto fresh = VanyxSmartDevice::deviceWithDeviceId(kDevId);
  ASSERT_TRUE(fresh);
  Answer looked;
  checkFirmwareUpgrade(*fresh, [&looked](const auto&) { looked.count(); }, looked.failure());
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return looked.calls.load() > 0;
  }));
  EXPECT_FALSE(looked.error);
  EXPECT_GT(callsNaming(kDevId), 0u);
  signOut();
}

}  // namespace
}  // namespace vanyx::otatest
