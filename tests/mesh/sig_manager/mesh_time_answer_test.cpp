// The manager's answers to the nodes' time and daylight-saving requests, on the manual wall clock and with
// the system zone set through $TZ (POSIX zone rules, so no zone database is needed), and the decoding of
// fitting messages by position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

constexpr int64_t kTimeAnswerNewYear = 1767225600;   // 2026-01-01 00:00 UTC
constexpr int64_t kTimeAnswerMidsummer = 1782864000; // 2026-07-01 00:00 UTC
constexpr int64_t kTimeAnswerBerlinStart = 1774746000;  // 2026-03-29 01:00 UTC
constexpr int64_t kTimeAnswerBerlinEnd = 1792890000;    // 2026-10-25 01:00 UTC
constexpr const char* kTimeAnswerBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

Bytes TA(const char* hex) { return vanyxsdk_dataFromHexString(hex); }

class MeshTimeAnswerTest : public ::testing::Test {
 protected:
  MeshTimeAnswerTest() {
    if (const char* old = std::getenv("TZ")) oldTz_ = old;
  }
  ~MeshTimeAnswerTest() override {
    oldTz_ ? setenv("TZ", oldTz_->c_str(), 1) : unsetenv("TZ");
    tzset();
    VanyxSmartSDK::sharedInstance().setLatitude(0);
    VanyxSmartSDK::sharedInstance().setLongitude(0);
  }
  static void zone(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }
  static void location(double latitude, double longitude) {
    VanyxSmartSDK::sharedInstance().setLatitude(latitude);
    VanyxSmartSDK::sharedInstance().setLongitude(longitude);
  }

  ManualClock clock_{WallTime(std::chrono::seconds(kTimeAnswerNewYear))};
  std::shared_ptr<VanyxSmartSIGMeshManager> manager_ = VanyxSmartSIGMeshManager::create("mesh-time");
  std::optional<std::string> oldTz_;
};

TEST_F(MeshTimeAnswerTest, TimeRequestsByFlagsZoneAndLocation) {
  const std::string now = fmt::format("{:08x}", kTimeAnswerNewYear);
  struct Case {
    const char* zone;
    double latitude, longitude;
    const char* request;
    std::string reply;
  };
  const Case cases[] = {
      {"CST-8", 30.5, 120.25, "020107", "0b07" + now + "0320" + "2ef9" + "0bea"},
      {"CST-8", 0, 0, "020107", "0b06" + now + "0320" + "00000000"},  // no location: the bit is cleared
      {"NST+3:30", 30.5, 120.25, "020102", "0b02" "00000000" "fea2" "00000000"},
      {"IST-5:30", 0, 0, "020102", "0b02" "00000000" "0226" "00000000"},
      {"UTC0", -33.5, 151.25, "020101", "0b01" "00000000" "0000" "3b15" "f2ea"},
      {"UTC0", -33.5, 151.25, "0201", ""},  // too short
  };
  for (const auto& c : cases) {
    zone(c.zone);
    location(c.latitude, c.longitude);
    EXPECT_EQ(manager_->synchronizeTimeZoneWithData(TA(c.request)), c.reply) << c.zone << " " << c.request;
  }
}

TEST_F(MeshTimeAnswerTest, DaylightSavingPeriodsAndTheCappedSearch) {
  struct Case {
    const char* zone;
    int64_t now;
    const char* request;
    std::string reply;
  };
  const std::string berlin = fmt::format("{:08x}{:08x}", kTimeAnswerBerlinStart, kTimeAnswerBerlinEnd);
  const Case cases[] = {
      // Standard time now: the coming period.
      {kTimeAnswerBerlin, kTimeAnswerNewYear, "030101", "030A01" + berlin + "3c"},
      // In daylight saving now: the period in force, found by going back.
      {kTimeAnswerBerlin, kTimeAnswerMidsummer, "030101", "030A01" + berlin + "3c"},
      {kTimeAnswerBerlin, kTimeAnswerMidsummer, "030100", ""},  // no period asked: an empty write
      {kTimeAnswerBerlin, kTimeAnswerMidsummer, "0301", ""},
      {"CST-8", kTimeAnswerMidsummer, "030101", "030A01" "00000000" "00000000" "00"},
  };
  for (const auto& c : cases) {
    zone(c.zone);
    clock_.setWallTime(WallTime(std::chrono::seconds(c.now)));
    EXPECT_EQ(manager_->synchronizedaylightSavingTimeWithData(TA(c.request)), c.reply) << c.zone << " " << c.now;
  }
  // The offset in minutes, held to two hours.
  clock_.setWallTime(WallTime(std::chrono::seconds(kTimeAnswerNewYear)));
  zone("LHST-10:30LHDT-11,M10.1.0,M4.1.0");
  EXPECT_EQ(manager_->synchronizedaylightSavingTimeWithData(TA("030101")).substr(22), "1e");
  zone("XST0XDT-3,M3.5.0,M10.5.0");
  EXPECT_EQ(manager_->synchronizedaylightSavingTimeWithData(TA("030101")).substr(22), "78");
  // A zone in daylight saving for every date of the backward search ends it at its cap, answered as a zone
  // without daylight saving.
  zone("EST5EDT,0/0,J365/25");
  clock_.setWallTime(WallTime(std::chrono::seconds(kTimeAnswerMidsummer)));
  EXPECT_EQ(manager_->synchronizedaylightSavingTimeWithData(TA("030101")), "030A01" "00000000" "00000000" "00");
}

TEST_F(MeshTimeAnswerTest, FittingMessagesByPosition) {
  struct Case {
    const char* data;
    int64_t msgType;
    const char* mac;
    int64_t groupId;
    const char* auth;
  };
  const Case cases[] = {
      {"900a01a1b2c3d4e5f6051234", 1, "a1b2c3d4e5f6", 5, "1234"},
      {"900a01a1b2c3d4e5f605", 1, "a1b2c3d4e5f6", 5, ""},
      {"900a03a1b2c3", 3, "", 0, ""},
      {"90", 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto model = VanyxSmartSIGMeshManager::fittingMessageFromData(TA(c.data));
    EXPECT_EQ(model.msgType, c.msgType) << c.data;
    EXPECT_EQ(model.mac, c.mac) << c.data;
    EXPECT_EQ(model.groupId, c.groupId) << c.data;
    EXPECT_EQ(model.authDeviceS1, c.auth) << c.data;
    EXPECT_FALSE(model.result);
  }
}

}  // namespace
}  // namespace vanyx
