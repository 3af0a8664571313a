// GeoClue feeding the shipped region monitor: positions from the GeoClue stand-in (its published D-Bus API on
// a private bus) cross a geofence, entering and leaving it once each; the client is named and asks for
// exact accuracy; a refused client is a denial of location access; without GeoClue nothing is fed.
#include "platform/system/geoclue_location_source.h"

#include <gtest/gtest.h>

#include <mutex>

#include "foundation/sdk_paths.h"
#include "testbed/dbus/geoclue_stand_in.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class GeoClueRegionLog : public VanyxLocationRegionMonitorDelegate {
 public:
  void didEnterRegion(const VanyxCircularRegion& region) override { add("enter " + region.identifier); }
  void didExitRegion(const VanyxCircularRegion& region) override { add("exit " + region.identifier); }
  void didFailWithError(const VanyxError& error) override { add("fail " + std::to_string(error.code)); }
  std::vector<std::string> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

constexpr double kHomeLat = 48.1372;
constexpr double kHomeLon = 11.5756;

class GeoClueLocationSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(geoclue.running()) << "python3-dbusmock (scripts/deps.sh) runs the GeoClue stand-in";
    VanyxSDKPaths::setDataDirectory(dir.path());
    monitor->setDelegate(log);
    monitor->startMonitoringForRegion({"home", kHomeLat, kHomeLon, 150, true, true});
  }
  void TearDown() override {
    source.reset();
    VanyxSDKPaths::setDataDirectory({});
  }
  void start(const std::string& desktopId = "com.example.SmartHome") {
    VanyxGeoClueOptions options;
    options.busAddress = geoclue.address();
    options.desktopId = desktopId;
    source = VanyxGeoClueLocationSource::create(monitor, options);
    ASSERT_TRUE(testbed::waitUntil([&] { return source->state() != VanyxGeoClueLocationSource::State::starting; }));
  }
  void at(double metresNorth) {
    geoclue.sendPosition(kHomeLat + metresNorth / 111195.0, kHomeLon);
    source->flush();
  }

  testbed::GeoClueStandIn geoclue;
  testbed::TempDir dir{"vanyx-geoclue"};
  std::shared_ptr<VanyxHostLocationRegionMonitor> monitor = std::make_shared<VanyxHostLocationRegionMonitor>();
  std::shared_ptr<GeoClueRegionLog> log = std::make_shared<GeoClueRegionLog>();
  std::shared_ptr<VanyxGeoClueLocationSource> source;
};

TEST_F(GeoClueLocationSourceTest, PositionsFromGeoClueEnterAndLeaveAGeofenceOnceEach) {
  start();
  EXPECT_EQ(source->state(), VanyxGeoClueLocationSource::State::running);
  EXPECT_EQ(geoclue.clients(), std::vector<std::string>{"com.example.SmartHome/8/started"});

  at(2000);  // the first position tells the side only
  at(1500);
  EXPECT_TRUE(log->take().empty());
  at(50);
  at(20);
  EXPECT_EQ(log->take(), std::vector<std::string>{"enter home"});
  at(900);
  at(3000);
  EXPECT_EQ(log->take(), std::vector<std::string>{"exit home"});

  // Destroying the source stops its client; later positions reach nobody.
  source.reset();
  ASSERT_TRUE(testbed::waitUntil([&] {
    return geoclue.clients() == std::vector<std::string>{"com.example.SmartHome/8/stopped"};
  }));
  geoclue.sendPosition(kHomeLat, kHomeLon);
  EXPECT_TRUE(log->take().empty());
}

TEST_F(GeoClueLocationSourceTest, ARefusedClientIsADenialAndNoGeoClueFeedsNothing) {
  geoclue.deny("com.example.Refused");
  start("com.example.Refused");
  EXPECT_EQ(source->state(), VanyxGeoClueLocationSource::State::denied);
  EXPECT_FALSE(monitor->accessGranted());
  EXPECT_EQ(log->take(), std::vector<std::string>{"fail " + std::to_string(kVanyxLocationErrorDenied)});
  monitor->setAccessGranted(true);

  // A bus without GeoClue, and the switch of the shipped monitor on a host without it.
  testbed::PrivateBus empty;
  VanyxGeoClueOptions options;
  options.busAddress = empty.address();
  source = VanyxGeoClueLocationSource::create(monitor, options);
  ASSERT_TRUE(testbed::waitUntil([&] { return source->state() != VanyxGeoClueLocationSource::State::starting; }));
  EXPECT_EQ(source->state(), VanyxGeoClueLocationSource::State::unavailable);
  vanyxsdk_setGeoClueEnabled(true, options);
  EXPECT_EQ(vanyxsdk_geoClueLocationSource(), nullptr);

  // With GeoClue there, the switch feeds the shipped monitor until it is turned off.
  options.busAddress = geoclue.address();
  vanyxsdk_setGeoClueEnabled(true, options);
  ASSERT_NE(vanyxsdk_geoClueLocationSource(), nullptr);
  vanyxsdk_setGeoClueEnabled(false);
  EXPECT_EQ(vanyxsdk_geoClueLocationSource(), nullptr);
}

}  // namespace
}  // namespace vanyx
