// Joining a device hotspot through the host's helper: refusal, the SSID check 1 s later (exact and by
// prefix, "already joined" counting as joined), and the failure without a helper.
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "pairing/pairing_manager.h"
#include "platform/net/network_info_util.h"
#include "platform/system/hotspot_helper.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Answers each join at once with the scripted error, or with none, and notes what was asked for. A
// prefix request is noted with a trailing asterisk to tell it from an exact name.
class ScriptedHotspotHelper : public VanyxHotspotHelper {
 public:
  void connectWifiWithSSID(const std::string& ssid, const std::string&, Completion completion) override {
    joined.push_back(ssid);
    completion(answer);
  }
  void connectWifiWithSSIDPrefix(const std::string& prefix, const std::string&, Completion completion) override {
    joined.push_back(prefix + "*");
    completion(answer);
  }
  void disconnectWifiWithSSID(const std::string&) override {}
  std::optional<VanyxError> answer;
  std::vector<std::string> joined;
};

class HotspotTestWifiSource : public VanyxWifiInfoSource {
 public:
  // Reads ssid at the time of the call, so a test moves the phone to another network by setting
  // the field.
  std::optional<VanyxWifiNetwork> currentNetwork() override { return VanyxWifiNetwork{ssid, "aa:bb:cc:dd:ee:01"}; }
  std::string ssid;
};

class HotspotJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_setWifiInfoSource(wifi);
    vanyxsdk_setHotspotHelper(helper);
  }
  void TearDown() override {
    vanyxsdk_setHotspotHelper(nullptr);
    vanyxsdk_setWifiInfoSource(nullptr);
  }
  // "ok" or the failure's code and text, after the 1 s check.
  std::string join(bool byPrefix, const std::string& name) {
    // The callbacks write to this local variable, so they have to run before the function returns.
    // A result of "none" means that neither was called.
    std::string outcome = "none";
    auto success = [&] { outcome = "ok"; };
    auto failure = [&](const VanyxError& e) { outcome = std::to_string(e.code) + ":" + e.message; };
    if (byPrefix) {
      VanyxPairingManager::connectSSIDPrefix(name, "pw", success, failure);
    } else {
      VanyxPairingManager::connectSSID(name, "pw", success, failure);
    }
    // The SSID is checked 1 s after the helper's answer; without this step a join the helper
    // accepted would still have no outcome.
    clock.advanceSeconds(1);
    testbed::drainMainQueue();
    return outcome;
  }

  ManualClock clock;
  std::shared_ptr<ScriptedHotspotHelper> helper = std::make_shared<ScriptedHotspotHelper>();
  std::shared_ptr<HotspotTestWifiSource> wifi = std::make_shared<HotspotTestWifiSource>();
};

TEST_F(HotspotJoinTest, JoinOutcomes) {
  wifi->ssid = "SmartLife-AB12";
  EXPECT_EQ(join(false, "SmartLife-AB12"), "ok");
  EXPECT_EQ(join(true, "SmartLife-"), "ok");
  // The number after the colon is the failure's message, which carries the helper's own error
  // code: 0 here because the helper reported none, and 5 for the refusal below.
  EXPECT_EQ(join(false, "Other"), "207201:0");  // joined, but the phone is elsewhere
  helper->answer = VanyxError("hotspot", 5, "refused");
  EXPECT_EQ(join(false, "SmartLife-AB12"), "207201:5");
  // The helper returns an error here too, but this code goes on to the SSID check, and the phone
  // is still on SmartLife-AB12.
  helper->answer = VanyxError("hotspot", kVanyxHotspotAlreadyJoined, "already");
  EXPECT_EQ(join(false, "SmartLife-AB12"), "ok");
  // Three joins without an error and two with one. The count is taken before the helper is
  // removed, as the last join has no helper to reach.
  EXPECT_EQ(helper->joined.size(), 5u);

  vanyxsdk_setHotspotHelper(nullptr);
  EXPECT_EQ(join(false, "SmartLife-AB12"), "207201:0");
}

}  // namespace
}  // namespace vanyx
