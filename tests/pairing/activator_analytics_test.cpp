// Pairing analytics: the point object's start-then-one-result rule, the attribute merge, the one-off
// success and failure events and the errors built from failure steps.
#include <gtest/gtest.h>

#include <functional>

#include "foundation/redact.h"
#include "foundation/sdk_config.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/activator_point_helper.h"
#include "pairing/pairing_models.h"
#include "pairing/register_string.h"
#include "pairing_test_support.h"

namespace vanyx {
namespace {

using pairingtest::EventCapture;

// The ids of every analytics event captured, in order.
std::vector<std::string> eventIds(EventCapture& capture) {
  std::vector<std::string> ids;
  const std::string text = capture.allText();
  size_t at = 0;
  // Each pass leaves the position at the start of an id, behind the key just matched, so no event
  // is found twice.
  while ((at = text.find("\"event\":\"", at)) != std::string::npos) {
    // The searched key is 9 characters long. With a match at 0 and the id abc, the id starts at 9
    // and ends before the quote at 12.
    at += 9;
    ids.push_back(text.substr(at, text.find('"', at) - at));
  }
  return ids;
}

// A result counts only after a start, and a single result or a cancel closes that start. Three
// successes in the multi case leave two events; their ids are equal, so the case does not tell
// which one was dropped.
TEST(ActivatorPointHelperTest, AStartLetsOneResultThroughAndMultiResultsFollowTheirOwnRules) {
  using Helper = VanyxActivatorPointHelper;
  const std::string start(kVanyxActivatorEventStart), ok(kVanyxActivatorEventSuccess),
      fail(kVanyxActivatorEventFailure), cancel(kVanyxActivatorEventCancel);
  struct Case {
    const char* name;
    // Member function pointers let a case list its calls in order; every one gets the same
    // attributes.
    std::vector<void (Helper::*)(const Value&)> ops;
    std::vector<std::string> recorded;
    int flushes;  // only single failure points ask the host to flush
  };
  // Flushes come from pairFailWithAttributes alone, and only when its event is recorded: two in
  // the last case, none for multi failures or for a failure without a start.
  const std::vector<Case> cases = {
      {"success then failure", {&Helper::pairStartWithAttributes, &Helper::pairSuccessWithAttributes, &Helper::pairFailWithAttributes}, {start, ok}, 0},
      {"two multi successes then success", {&Helper::pairStartWithAttributes, &Helper::multiPairSuccessWithAttributes, &Helper::multiPairSuccessWithAttributes, &Helper::pairSuccessWithAttributes}, {start, ok, ok}, 0},
      {"two multi failures", {&Helper::pairStartWithAttributes, &Helper::multiPairFailWithAttributes, &Helper::multiPairFailWithAttributes}, {start, fail}, 0},
      {"no start", {&Helper::pairFailWithAttributes, &Helper::pairCancelWithAttributes, &Helper::pairSuccessWithAttributes}, {}, 0},
      {"cancel then success", {&Helper::pairStartWithAttributes, &Helper::pairCancelWithAttributes, &Helper::pairSuccessWithAttributes}, {start, cancel}, 0},
      {"a new start after a result", {&Helper::pairStartWithAttributes, &Helper::pairFailWithAttributes, &Helper::pairStartWithAttributes, &Helper::pairFailWithAttributes}, {start, fail, start, fail}, 2},
  };
  int flushes = 0;
  // The handler is static and captures a local by reference, so it has to be cleared before the
  // test returns.
  VanyxActivatorPointHelper::setFailureFlushHandler([&] { ++flushes; });
  for (const auto& c : cases) {
    // A new capture and helper for each case, so a start left open by one cannot let a result
    // through in the next.
    EventCapture capture;
    Helper helper;
    flushes = 0;
    for (auto op : c.ops) (helper.*op)(Value{{"type", "wifi_config_ez_3"}});
    EXPECT_EQ(eventIds(capture), c.recorded) << c.name;
    EXPECT_EQ(flushes, c.flushes) << c.name;
  }
  VanyxActivatorPointHelper::setFailureFlushHandler(nullptr);
}

TEST(ActivatorPointHelperTest, ExtendParamsMergeAndMarkCompensatedDevicesAndTheTokenIsCut) {
  // The configuration is a singleton: reset first to drop what other tests left, and again at the
  // end so that the dual list does not leak into them.
  VanyxSDKConfig::sharedInstance().resetForTesting();
  VanyxSDKConfig::sharedInstance().addToDualList("dual-uuid");
  VanyxActivatorPointHelper helper;
  // The token is a whole 14-character register string: region EU, token abcd1234, secret wxyz.
  // Only the middle part may remain.
  const Value attributes{{"uuid", "dual-uuid"}, {"type", "t"}, {"token", "EUabcd1234wxyz"}};
  // Without extendParams nothing is added, but the secret never leaves.
  EXPECT_EQ(helper.updateAttr(attributes), (Value{{"uuid", "dual-uuid"}, {"type", "t"}, {"token", "abcd1234"}}));
  helper.setExtendParams(Value{{"type", "override"}, {"extra", 1}});
  // Extend params win over the attributes, so type changes from "t" to "override". The mark
  // appears only now, although the uuid was in the dual list before, and it is the string "true",
  // not a boolean.
  EXPECT_EQ(helper.updateAttr(attributes),
            (Value{{"uuid", "dual-uuid"}, {"type", "override"}, {"extra", 1}, {"token", "abcd1234"}, {"is_compensate", "true"}}));
  // Extend params are still set here; the mark is missing because this uuid is not in the dual
  // list.
  EXPECT_FALSE(helper.updateAttr(Value{{"uuid", "other"}}).contains("is_compensate"));
  VanyxSDKConfig::sharedInstance().resetForTesting();
}

// Nine calls leave seven events, because the two with an empty type are dropped.
TEST(ActivatorLogTrackTest, EventsPickTheRouteIdsSkipEmptyTypesAndCarryTheTokenOnly) {
  EventCapture capture;
  VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithType("wifi_config_route", "EUabcd1234wxyz", "12");
  VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType("wifi_config_route", "token_failure", "EUabcd1234wxyz");
  VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithType("wifi_config_ez_3", "EUabcd1234wxyz", "3");
  // The failure step may also be a number instead of a string; the event is recorded all the same.
  VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType("wifi_config_ez_3", Value(2), "EUabcd1234wxyz");
  VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType("", "token_failure", "EUabcd1234wxyz");
  VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithType("", "EUabcd1234wxyz", "1");
  // Despite the route type, this form with the extra arguments records the plain failure event,
  // the fifth in the expected list.
  VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithType("wifi_config_route", "x", "EUabcd1234wxyz", 7, 12);
  // No such device is cached. The event is still recorded, with an empty pid and a capability of
  // 0.
  VanyxActivatorLogTrack::vanyxsdk_activatorEventSuccessWithDevId("uncached", "wifi_config_ez_3", "EUabcd1234wxyz", "4", 8);
  VanyxActivatorLogTrack::vanyxsdk_activatorEventFailureWithParentId("", "wifi_config_subdevice", "sub_dev_recv",
                                                                     "EUabcd1234wxyz", 201, "over");
  EXPECT_EQ(eventIds(capture),
            (std::vector<std::string>{std::string(kVanyxActivatorEventRouteSuccess), std::string(kVanyxActivatorEventRouteFailure),
                                      std::string(kVanyxActivatorEventSuccess), std::string(kVanyxActivatorEventFailure),
                                      std::string(kVanyxActivatorEventFailure), std::string(kVanyxActivatorEventSuccess),
                                      std::string(kVanyxActivatorEventFailure)}));
  // Index 1 is the second plain failure, from the call with code 7; index 0 belongs to the numeric
  // step.
  auto withContext = capture.events(kVanyxActivatorEventFailure)[1];
  EXPECT_EQ(withContext["localnw"], "Enable");
  // Only the type is checked, so the test does not depend on a particular value.
  EXPECT_TRUE(withContext["WiFi"].is_boolean());
  EXPECT_EQ(withContext["errorCode"], 7);
  EXPECT_FALSE(withContext.contains("pwdLen"));
  auto device = capture.events(kVanyxActivatorEventSuccess)[1];
  EXPECT_EQ(device["pid"], "");
  EXPECT_EQ(device["capability"], 0);
  // Searches the text of every captured event at once: the token has to be there, the four
  // characters of the secret nowhere.
  const std::string text = capture.allText();
  EXPECT_NE(text.find("abcd1234"), std::string::npos);
  EXPECT_EQ(text.find("wxyz"), std::string::npos);
}

// Three steps keep their own code in the activator domain. For the others the code passed in is
// lost: 201 and 3 both become 1512.
TEST(ActivatorLogTrackTest, FailureStepsBuildTheirOwnErrorsAndEverythingElseIsATimeout) {
  struct Case {
    const char* step;
    int64_t code;
    std::string domain;
    int64_t expectedCode;
    // Independent of the error: wifi_config_subdevice and dev_over_limit give the same domain and
    // code but differ here.
    bool needChange;
  };
  const std::vector<Case> cases = {
      {"token_failure", 201, std::string(kVanyxActivatorErrorDomain), 201, false},
      {"update_device_failure", 7, std::string(kVanyxActivatorErrorDomain), 7, false},
      {"get_devinfo_failure", 9, std::string(kVanyxActivatorErrorDomain), 9, false},
      {"wifi_config_subdevice", 201, std::string(kVanyxErrorDomain), 1512, true},
      {"dev_over_limit", 201, std::string(kVanyxErrorDomain), 1512, false},
      {"token", 3, std::string(kVanyxErrorDomain), 1512, true},
  };
  for (const auto& c : cases) {
    auto error = VanyxActivatorLogTrack::vanyxsdk_activatorEventErrorWithType(c.step, c.code);
    EXPECT_EQ(error.domain, c.domain) << c.step;
    EXPECT_EQ(error.code, c.expectedCode) << c.step;
    // The step serves as the message only in the activator domain; for the timeout no text is
    // checked.
    if (c.domain == kVanyxActivatorErrorDomain) {
      EXPECT_EQ(error.message, c.step);
    }
    EXPECT_EQ(VanyxActivatorLogTrack::vanyxsdk_activatorEventStepNeedChange(c.step), c.needChange) << c.step;
  }
}

// The length decides: 2 characters of region, 8 of token and 4 of secret make 14. With 13 or 15
// the parts cannot be told apart, so no token is returned.
TEST(RegisterStringTest, OnlyFourteenCharactersAreTakenApartAndLogsNeverSeeTheSecret) {
  EXPECT_EQ(vanyxsdk_registerString("EU", "abcd1234", "wxyz"), "EUabcd1234wxyz");
  EXPECT_EQ(vanyxsdk_registerStringFromTokenAnswer("EU", Value{{"token", "abcd1234"}, {"secret", "wxyz"}}), "EUabcd1234wxyz");
  // A token that is not a string and a missing secret add nothing, which leaves the region alone.
  EXPECT_EQ(vanyxsdk_registerStringFromTokenAnswer("EU", Value{{"token", 5}}), "EU");
  struct Case {
    std::string text;
    std::optional<std::string> token;
    // Without a recognised token the first 8 characters stand in: the 13 characters of
    // EUabcd1234wxy give EUabcd12. Shorter text stays whole.
    std::string forLog;
  };
  const std::vector<Case> cases = {
      {"EUabcd1234wxyz", "abcd1234", "abcd1234"},
      {"EUabcd1234wxy", std::nullopt, "EUabcd12"},
      {"EUabcd1234wxyz1", std::nullopt, "EUabcd12"},
      {"abcd1234", std::nullopt, "abcd1234"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vanyxsdk_tokenOfRegisterString(c.text), c.token) << c.text;
    EXPECT_EQ(vanyxsdk_pairingTokenForEvent(c.text), c.forLog) << c.text;
    // A log line carries the token's length only.
    EXPECT_EQ(vanyxsdk_pairingTokenForLog(c.text), vanyxsdk_redactSecret(c.forLog)) << c.text;
    // The empty case is left out because searching for an empty string finds it at position 0 and
    // the check would fail.
    if (!c.forLog.empty()) { EXPECT_EQ(vanyxsdk_pairingTokenForLog(c.text).find(c.forLog), std::string::npos); }
  }
}

}  // namespace
}  // namespace vanyx
