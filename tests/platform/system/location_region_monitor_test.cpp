/*
 * Feeds positions to the host region monitor and checks which enter, exit, failure and refusal
 * events reach its delegate. The fixture keeps the monitor's stored regions in a temporary data
 * directory and attaches a log that turns each call into a short string. Events come through the
 * main queue, so the log drains it before handing them over. A region's first position only fixes
 * its side, and later changes of side are what count. Distance, validation and the stored JSON are
 * also tested as free functions, without a monitor.
 */
#include "platform/system/host_location_region_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_paths.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Records what the monitor tells its delegate, and whether every call came on the main queue.
class RegionEventLog : public VanyxLocationRegionMonitorDelegate {
 public:
  void didEnterRegion(const VanyxCircularRegion& region) override { add("enter " + region.identifier); }
  void didExitRegion(const VanyxCircularRegion& region) override { add("exit " + region.identifier); }
  void didFailWithError(const VanyxError& error) override { add("fail " + std::to_string(error.code)); }
  void monitoringDidFailForRegion(const VanyxCircularRegion& region, const VanyxError& error) override {
    // Gives strings such as "refused d 5": the identifier, then the error code.
    add("refused " + region.identifier + " " + std::to_string(error.code));
  }
  // The queue is drained before the lock is taken, as the delegate calls run there and need the
  // mutex. Emptying the list lets each expectation name only the events since the last call.
  std::vector<std::string> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Covers the log's whole life: take() does not reset the flag.
  bool allOnMain() {
    std::lock_guard lock(mutex_);
    return onMain_;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    // Once false it stays false, so a single call off the main thread is remembered.
    onMain_ = onMain_ && isMainThread();
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  bool onMain_ = true;
};

// About 111 m per 0.001 degree of latitude.
constexpr double kRegionTestLat = 52.52;
constexpr double kRegionTestLon = 13.405;

// All circles made here share one centre, so a single position moves across several of them at
// once and only radius and flags make them differ.
VanyxCircularRegion regionCircle(std::string id, double radius = 100, bool entry = true, bool exit = true) {
  return VanyxCircularRegion{std::move(id), kRegionTestLat, kRegionTestLon, radius, entry, exit};
}

std::vector<std::string> regionIdentifiersOf(const std::vector<VanyxCircularRegion>& regions) {
  std::vector<std::string> ids;
  for (const auto& r : regions) ids.push_back(r.identifier);
  return ids;
}

class LocationRegionMonitorTest : public ::testing::Test {
 protected:
  // The monitor member is already built when this body runs, so the fixture relies on the monitor
  // looking up the data directory when it is used, not when it is constructed.
  LocationRegionMonitorTest() {
    VanyxSDKPaths::setDataDirectory(dir_.path());
    monitor->setDelegate(log);
  }
  ~LocationRegionMonitorTest() override { VanyxSDKPaths::setDataDirectory({}); }

  void inside() { monitor->updatePosition(kRegionTestLat + 0.0002, kRegionTestLon); }   // ~22 m from the centre
  // Outside the default radius of 100 m, but still inside a circle of 5000 m.
  void outside() { monitor->updatePosition(kRegionTestLat + 0.01, kRegionTestLon); }    // ~1.1 km away

  testbed::TempDir dir_{"vanyx-regions"};
  std::shared_ptr<VanyxHostLocationRegionMonitor> monitor = std::make_shared<VanyxHostLocationRegionMonitor>();
  std::shared_ptr<RegionEventLog> log = std::make_shared<RegionEventLog>();
};

TEST(LocationRegionGeometryTest, GreatCircleDistancesMatchKnownValues) {
  // One degree of longitude on the equator, and Berlin to Paris (about 878 km).
  EXPECT_NEAR(vanyxsdk_greatCircleDistance(0, 0, 0, 1), 111195, 5);
  EXPECT_NEAR(vanyxsdk_greatCircleDistance(52.52, 13.405, 48.8566, 2.3522), 877500, 2000);
  // Opposite points on the equator are half a circumference apart, pi times the radius. This is
  // the longest possible distance, where rounding can push an inverse sine or cosine out of its
  // domain.
  EXPECT_NEAR(vanyxsdk_greatCircleDistance(0, 0, 0, 180), std::numbers::pi * kVanyxEarthRadiusMetres, 1);
  // Compared exactly: equal points must give 0, not a small rounding remainder.
  EXPECT_EQ(vanyxsdk_greatCircleDistance(10, 20, 10, 20), 0);
  // Across the date line the short way round.
  EXPECT_NEAR(vanyxsdk_greatCircleDistance(0, 179.9995, 0, -179.9995), 111.2, 0.5);
}

TEST(LocationRegionGeometryTest, OnlyFiniteCentresInRangeAndPositiveRadiiPass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    VanyxCircularRegion region;
    bool valid;
  };
  // The limits themselves are valid: latitude 90 and longitude 180 pass, while 90.01 and -180.5 do
  // not. NaN needs care in the validator, since any ordered comparison with it is false and a
  // plain "out of range" test would let it through.
  const std::vector<Row> rows = {
      {{"a", 0, 0, 1}, true},          {{"a", 90, 180, 5}, true},     {{"a", -90, -180, 0.5}, true},
      {{"", 0, 0, 1}, false},          {{"a", 90.01, 0, 1}, false},   {{"a", 0, -180.5, 1}, false},
      {{"a", nan, 0, 1}, false},       {{"a", 0, inf, 1}, false},     {{"a", 0, 0, 0}, false},
      {{"a", 0, 0, -3}, false},        {{"a", 0, 0, nan}, false},     {{"a", 0, 0, inf}, false},
  };
  for (const auto& row : rows) {
    // The function returns a problem or nothing, so the negation reads as "valid".
    EXPECT_EQ(!vanyxsdk_circularRegionProblem(row.region), row.valid)
        << row.region.latitude << "," << row.region.longitude << " r=" << row.region.radius;
  }
}

TEST_F(LocationRegionMonitorTest, CrossingsAreReportedOnMainByTheRegionsFlagsAfterTheFirstPositionSetsTheSide) {
  monitor->startMonitoringForRegion(regionCircle("both"));
  monitor->startMonitoringForRegion(regionCircle("entry-only", 100, true, false));
  monitor->startMonitoringForRegion(regionCircle("exit-only", 100, false, true));
  // Both test positions lie within 5000 m, so this region must never show up in the log.
  monitor->startMonitoringForRegion(regionCircle("wide", 5000));
  inside();  // the first position only tells each region its side
  EXPECT_TRUE(log->take().empty());
  outside();
  // entry-only crosses silently here, but its side must still be updated, or the return below
  // would not be reported as an entry.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"exit both", "exit exit-only"}));
  outside();  // no change of side, no report
  EXPECT_TRUE(log->take().empty());
  inside();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"enter both", "enter entry-only"}));
  EXPECT_TRUE(log->allOnMain());
  // A region started while the position is known takes its side without a report.
  monitor->startMonitoringForRegion(regionCircle("late"));
  // late took "inside" from the position known when it was started, so this first update after its
  // start already counts as an exit.
  outside();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"exit both", "exit exit-only", "exit late"}));
}

// With room for three, a and b are accepted, the two bad regions are refused without using a
// place, c fills the set and d is refused. Invalid and surplus regions get the same code, 5.
TEST_F(LocationRegionMonitorTest, InvalidRegionsAndOneTooManyAreRefusedWithoutTouchingTheSet) {
  monitor->setMaximumRegionCount(3);
  monitor->startMonitoringForRegion(regionCircle("a"));
  monitor->startMonitoringForRegion(regionCircle("b"));
  monitor->startMonitoringForRegion({"bad-radius", kRegionTestLat, kRegionTestLon, 0});
  monitor->startMonitoringForRegion({"bad-centre", 91, kRegionTestLon, 10});
  monitor->startMonitoringForRegion(regionCircle("c"));
  monitor->startMonitoringForRegion(regionCircle("d"));
  // Replacing a watched identifier is no new region, even in a full set.
  monitor->startMonitoringForRegion(regionCircle("a", 300));
  EXPECT_EQ(log->take(), (std::vector<std::string>{"refused bad-radius 5", "refused bad-centre 5", "refused d 5"}));
  const auto regions = monitor->monitoredRegions();
  // The replaced a keeps its place at the front, with the new radius of 300.
  EXPECT_EQ(regionIdentifiersOf(regions), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(regions[0].radius, 300);
  monitor->stopMonitoringForRegion(regionCircle("b"));
  // Stopping an identifier that is not watched changes nothing.
  monitor->stopMonitoringForRegion(regionCircle("never-started"));
  EXPECT_EQ(regionIdentifiersOf(monitor->monitoredRegions()), (std::vector<std::string>{"a", "c"}));
}

TEST_F(LocationRegionMonitorTest, DeniedAccessRefusesRegionsAndReportsNoCrossing) {
  monitor->startMonitoringForRegion(regionCircle("home"));
  inside();
  monitor->setAccessGranted(false);
  monitor->startMonitoringForRegion(regionCircle("office"));
  outside();
  // No "exit home" appears, although the position moved from inside to outside while access was
  // denied.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"refused office 1", "fail 1"}));
  // Denial blocks new regions but does not remove those already watched.
  EXPECT_EQ(regionIdentifiersOf(monitor->monitoredRegions()), (std::vector<std::string>{"home"}));
  // Granted again: the side is learnt anew before crossings count.
  monitor->setAccessGranted(true);
  // If the side from before the denial were kept, this would report "exit home". Instead it only
  // sets the side to outside, and the next position is the entry.
  outside();
  inside();
  EXPECT_EQ(log->take(), (std::vector<std::string>{"enter home"}));
}

TEST_F(LocationRegionMonitorTest, TheSetOutlivesTheMonitorAndADamagedFileGivesNone) {
  monitor->startMonitoringForRegion(regionCircle("kept", 250, true, false));
  monitor->startMonitoringForRegion(regionCircle("stopped"));
  // Stopping has to reach the file too, or the next monitor would bring this region back.
  monitor->stopMonitoringForRegion(regionCircle("stopped"));
  // A new process reads the file.
  auto next = std::make_shared<VanyxHostLocationRegionMonitor>();
  next->setDelegate(log);
  // Compares whole regions, so the radius of 250 and the cleared exit flag must survive the file
  // as well as the name.
  ASSERT_EQ(next->monitoredRegions(), (std::vector<VanyxCircularRegion>{regionCircle("kept", 250, true, false)}));
  // The side is not carried over from the file: the new monitor learns "outside" here without a
  // report, and only the next position is an entry.
  next->updatePosition(kRegionTestLat + 0.01, kRegionTestLon);
  next->updatePosition(kRegionTestLat, kRegionTestLon);
  EXPECT_EQ(log->take(), (std::vector<std::string>{"enter kept"}));
  // Another data directory holds another set.
  testbed::TempDir other{"vanyx-regions-2"};
  // The same monitor object is asked after the switch, so it must not answer from the set it
  // loaded before.
  VanyxSDKPaths::setDataDirectory(other.path());
  EXPECT_TRUE(next->monitoredRegions().empty());
  // A damaged file is no set at all.
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(VanyxHostLocationRegionMonitor::regionFilePath(), std::string_view("{\"regions\": [")));
  // A fresh monitor is used, so that the answer has to come from the damaged file.
  EXPECT_TRUE(std::make_shared<VanyxHostLocationRegionMonitor>()->monitoredRegions().empty());
}

// Entry b has a latitude that is a string, c a negative radius, d no exit flag, and three entries
// are not objects; each is dropped without spoiling the rest. Of the two entries named a, the
// later one replaces the earlier entirely, flags included.
TEST(LocationRegionStoredFileTest, BadEntriesAreDroppedAndTheLastOfOneIdentifierWins) {
  const std::string text = R"({"version":1,"regions":[
    {"identifier":"a","latitude":1,"longitude":2,"radius":3,"notifyOnEntry":true,"notifyOnExit":false},
    {"identifier":"b","latitude":"1","longitude":2,"radius":3,"notifyOnEntry":true,"notifyOnExit":true},
    {"identifier":"c","latitude":1,"longitude":2,"radius":-3,"notifyOnEntry":true,"notifyOnExit":true},
    {"identifier":"d","latitude":1,"longitude":2,"radius":3,"notifyOnEntry":true},
    7, null, "x",
    {"identifier":"a","latitude":4,"longitude":5,"radius":6,"notifyOnEntry":false,"notifyOnExit":true}]})";
  auto regions = vanyxsdk_regionsFromStoredJSON(text);
  ASSERT_TRUE(regions);
  EXPECT_EQ(*regions, (std::vector<VanyxCircularRegion>{{"a", 4, 5, 6, false, true}}));
  // Text that does not parse, or has no "regions" array, gives no value at all, which callers can
  // tell apart from a valid but empty set.
  for (const char* bad : {"", "[]", "{}", R"({"regions":{}})", "nul", R"({"regions":[)"}) {
    EXPECT_FALSE(vanyxsdk_regionsFromStoredJSON(bad)) << bad;
  }
  // What the monitor writes reads back unchanged.
  const std::vector<VanyxCircularRegion> written = {{"x", -33.9, 151.2, 42.5, true, true}, {"y", 0, 0, 1, false, false}};
  // Goes through the dumped text, not just the JSON object, so the fraction 42.5, negative
  // coordinates and both flag values are checked as they would be stored.
  EXPECT_EQ(vanyxsdk_regionsFromStoredJSON(vanyxsdk_storedRegionsJSON(written).dump()), written);
}

}  // namespace
}  // namespace vanyx
