// Multi-device EZ pairing on the fake multi-device driver, the test cloud and the manual clock: every
// success entry of an answer before its error entries, each device's record filed in the home and reported
// at step 3, one success point per device, one time-out report, a stop that ends the record retries, and the
// stopped run's take-back of what it registered.
#include <gtest/gtest.h>

#include <set>

#include "device_model/cache/device_utils.h"
#include "foundation/value_convert.h"
#include "pairing/activators/multi_activator_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"
#include "pairing_test_support.h"
#include "testbed/pairing/fake_pairing_driver.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::PairingTest;
using pairingtest::ResultRecorder;
using pairingtest::settleCloud;
using testbed::FakePairingDriver;

constexpr int64_t kHome = 8300;
constexpr const char* kWifiPassword = "router-password-42";

class MultiActivatorServiceTest : public PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    driver = FakePairingDriver::install({VanyxActivatorModeEZMulti}, {FakePairingDriver::Search::Multi});
    clock = std::make_unique<ManualClock>(std::chrono::system_clock::now());
    homes.addHome({{"gid", kHome}, {"name", "Home"}, {"role", 2}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    token = pairing.issueToken(kHome);
    registerString = vanyxsdk_registerString("EU", token.token, token.secret);
    service->setPairMgr(manager);
    service->setPointHelper(pointHelper);
    service->setIdentifier("link-1");
    service->setHomeIdSource([] { return std::optional<int64_t>(kHome); });
    service->setEzResult([this](const Value& result, const std::optional<VanyxError>& error, uint64_t step) {
      // As the front does: a reported device marks the run successful.
      if (step == 3 && !error) manager->setHasSuccess(true);
      results.add(result, error, static_cast<int64_t>(step));
    });
  }
  void TearDown() override {
    onMain([&] { service->stopMultiActivator(); });
    PairingTest::TearDown();
    driver.reset();
    clock.reset();
  }
  void start(double timeout) {
    onMain([&] { service->startMultiActivatorWithSSID("HomeNet", kWifiPassword, registerString, timeout); });
  }
  void advance(double seconds) {
    clock->advanceSeconds(seconds);
    settleCloud();
  }
  Value device(const std::string& devId) {
    Value d = testbed::WorldHomes::sampleDevice(devId, "prodLight");
    d["uuid"] = "uuid-" + devId;
    return d;
  }

  // Installed once the SDK has started: its start-up fills the mode table with the real drivers.
  std::unique_ptr<FakePairingDriver::Installation> driver;
  std::unique_ptr<ManualClock> clock;
  std::shared_ptr<VanyxPairingManager> manager = std::make_shared<VanyxPairingManager>();
  std::shared_ptr<VanyxActivatorPointHelper> pointHelper = std::make_shared<VanyxActivatorPointHelper>();
  std::shared_ptr<VanyxMultiActivatorService> service = std::make_shared<VanyxMultiActivatorService>();
  testbed::WorldPairing::Token token;
  std::string registerString;
  ResultRecorder results;
};

TEST_F(MultiActivatorServiceTest, DevicesAreReportedSuccessesFirstThenFiledInTheHomeWithOneSuccessPointEach) {
  pairing.registerDevice(token.token, device("m1"));
  pairing.registerDevice(token.token, device("m2"));
  pairing.registerFailedDevice(token.token, {{"id", "bad"}, {"errorCode", "NOT_EXISTS"}, {"errorMsg", "gone"}});
  start(60);
  ASSERT_TRUE(driver->last());
  EXPECT_EQ(driver->last()->config().token, registerString);
  EXPECT_EQ(manager->token(), token.token);
  EXPECT_EQ(manager->type(), kVanyxMultiActivatorType);

  advance(2);  // the driver's search: every success entry, then the error entry
  auto first = results.all();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].step, 1);
  EXPECT_EQ(first[0].result["id"], "m1");
  EXPECT_EQ(first[1].step, 1);
  EXPECT_EQ(first[1].result["id"], "m2");
  EXPECT_EQ(first[2].step, 3);
  ASSERT_TRUE(first[2].error);
  EXPECT_EQ(first[2].error->code, 1520);

  advance(1);  // steps 2 from the driver, steps 3 once the records are in the home
  std::multiset<std::pair<int64_t, std::string>> later;
  auto all = results.all();
  for (size_t i = 3; i < all.size(); ++i) {
    EXPECT_FALSE(all[i].error);
    later.insert({all[i].step, vanyxsdk_toString(all[i].result.value("devId", Value()))});
  }
  EXPECT_EQ(later, (std::multiset<std::pair<int64_t, std::string>>{{2, "m1"}, {2, "m2"}, {3, "m1"}, {3, "m2"}}));
  for (const char* id : {"m1", "m2"}) {
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(id);
    ASSERT_TRUE(cached) << id;
    EXPECT_EQ(cached->homeId(), kHome);
  }
  // The record fetch carries the run's link id.
  size_t traced = 0;
  for (auto& call : cloud().callsTo("vanyx.m.api.batch.invoke")) {
    traced += call.query["ctId"] == "link-1" && call.query["bizDM"] == "device_config_add" ? 1 : 0;
  }
  EXPECT_EQ(traced, 2u);

  // One success point per device, also when the home announces a device again.
  VanyxDeviceUtils::gatewayAdded("m1");
  testbed::drainMainQueue();
  auto points = capture.events(kVanyxActivatorEventSuccess);
  ASSERT_EQ(points.size(), 2u);
  std::set<std::string> pointed;
  for (const auto& p : points) {
    pointed.insert(p["devId"].get<std::string>());
    EXPECT_EQ(p["type"], std::string(kVanyxMultiActivatorType));
    EXPECT_EQ(p["token"], token.token);
    EXPECT_EQ(p["uuid"], "uuid-" + p["devId"].get<std::string>());
  }
  EXPECT_EQ(pointed, (std::set<std::string>{"m1", "m2"}));

  const size_t reported = results.all().size();
  advance(2);  // the next search sees the same devices: nothing new
  EXPECT_EQ(results.all().size(), reported);
  const std::string text = capture.allText();
  EXPECT_EQ(text.find(token.secret), std::string::npos);
  EXPECT_EQ(text.find(kWifiPassword), std::string::npos);
}

TEST_F(MultiActivatorServiceTest, AGatewayAlsoFetchesItsSubDevicesAndAMeshDeviceIsReportedFromItsMeshRecord) {
  Value gateway = device("gw5");
  gateway["protocolAttribute"] = 1;
  pairing.registerDevice(token.token, gateway);
  Value meshDevice = device("ms1");
  meshDevice["meshId"] = "mesh9";
  pairing.registerDevice(token.token, meshDevice);
  pairing.addSubDevice("mesh9", {{"devId", "ms1"}, {"nodeId", "01"}, {"parentId", "mesh9"}, {"productId", "prodLight"}});
  start(60);
  advance(2);
  advance(1);
  auto lists = cloud().callsTo("vanyx.m.device.sub.list");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].postData["meshId"], "gw5");
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.sub.get").size(), 1u);
  std::multiset<std::pair<int64_t, std::string>> reported;
  for (const auto& r : results.all()) {
    if (r.step == 3) reported.insert({r.step, vanyxsdk_toString(r.result.value("devId", Value()))});
  }
  EXPECT_EQ(reported, (std::multiset<std::pair<int64_t, std::string>>{{3, "gw5"}, {3, "ms1"}}));
}

TEST_F(MultiActivatorServiceTest, AnEmptyAnswerRetriesThroughTheDriverAndTheTimeoutIsReportedOnce) {
  start(5);
  advance(2);
  advance(2);
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.list.token").size(), 2u);
  EXPECT_TRUE(results.all().empty());
  advance(2);  // the third search finds the run timed out
  auto all = results.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].step, 4);
  ASSERT_TRUE(all[0].error);
  EXPECT_EQ(all[0].error->code, 1512);
  EXPECT_EQ(all[0].error->domain, kVanyxErrorDomain);
  EXPECT_FALSE(manager->isPairing());
  EXPECT_EQ(cloud().callsTo("vanyx.m.device.list.token").size(), 2u);
  advance(2);
  advance(2);
  EXPECT_EQ(results.all().size(), 1u);
}

TEST_F(MultiActivatorServiceTest, ATimeoutOfZeroGivesOneHundredSeconds) {
  start(0);
  EXPECT_EQ(service->timeout(), VanyxMultiActivatorService::kDefaultTimeout);
  start(-5);
  EXPECT_EQ(service->timeout(), VanyxMultiActivatorService::kDefaultTimeout);
}

TEST_F(MultiActivatorServiceTest, AStopEndsTheRecordRetriesAndNoStepThreeFollows) {
  pairing.registerDevice(token.token, device("m3"));
  pairing.failApi("vanyx.m.device.get");
  start(60);
  advance(2);
  ASSERT_EQ(results.steps(), (std::vector<int64_t>{1}));
  EXPECT_EQ(service->step(), "update_device_failure");
  onMain([&] { service->stopMultiActivator(); });
  pairing.restoreApi("vanyx.m.device.get");
  const size_t batches = cloud().callsTo("vanyx.m.api.batch.invoke").size();
  advance(2);
  advance(2);
  EXPECT_EQ(cloud().callsTo("vanyx.m.api.batch.invoke").size(), batches);
  for (const auto& r : results.all()) EXPECT_NE(r.step, 3);
}

// The stopped run takes back only what it registered: a device of the home that registered under the run's
// token again (a re-pairing) is left alone, a new one is removed with a factory reset, a reported one stays.
TEST_F(MultiActivatorServiceTest, ATakeBackRemovesOnlyTheNewDevicesTheRunFoundAndDidNotReport) {
  auto held = VanyxSmartDeviceModel::modelWithDictionary(device("m-home"));
  ASSERT_TRUE(held);
  held->setHomeId(kHome);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(held);
  testbed::waitForCoreCacheWrites();
  pairing.registerDevice(token.token, device("m-home"));
  pairing.registerDevice(token.token, device("m-new"));
  pairing.failApi("vanyx.m.device.get");  // both found (step 1), neither reported at step 3
  start(60);
  advance(2);
  ASSERT_EQ(results.steps(), (std::vector<int64_t>{1, 1}));
  onMain([&] {
    service->takeBackUnfinishedDevices();
    service->stopMultiActivator();
  });
  pairing.restoreApi("vanyx.m.device.get");
  advance(2);
  EXPECT_EQ(pairing.removals(), std::vector<std::string>{"m-new"});
  EXPECT_TRUE(pairing.hasDevice("m-home"));
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("m-home")) << "the home's device went";
}

}  // namespace
}  // namespace vanyx
