// The beacon cloud calls against the HTTPS test cloud: argument checks that send nothing, the post and query
// data of each call, and how each reads answers of the wrong shape or an embedded refusal.
#include <gtest/gtest.h>

#include <future>

#include "beacon/category/ble_adv_model_beacon.h"
#include "beacon/cloud/beacon_cloud_request.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "device_model/cache/core_cache_service.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

// One shape for the answers of calls with and without a value: the wrappers around value-less
// calls pass nullptr, so value stays null there, and an empty error means the call reported none.
struct CloudAnswer {
  bool success = false;
  Value value;
  std::optional<VanyxError> error;
};

class BeaconCloudRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.startSdk(); }
  void TearDown() override {
    // Requests still open would answer after the test. They end first, then the blocks they queued
    // on the main queue run, and only then is the shared cache emptied, so a late block cannot
    // fill it again for the next test.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    VanyxCoreCacheService::sharedInstance().reset();
  }
  // Runs `call` with a result setter and waits (bounded) for its one answer.
  CloudAnswer await(const std::function<void(std::function<void(CloudAnswer)>)>& call) {
    // Promise and counter are shared with the callback, which may still be held by the request
    // after this function has stopped waiting.
    auto promise = std::make_shared<std::promise<CloudAnswer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    call([promise, count](CloudAnswer a) {
      // Only the first answer may fulfil the promise, as a second set_value would throw inside the
      // callback. Further answers only raise the count.
      if (count->fetch_add(1) == 0) promise->set_value(std::move(a));
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A second answer may already sit in the main queue. Running it before the count is read turns
    // a double callback into a failure here.
    testbed::drainMainQueue();
    EXPECT_EQ(count->load(), 1);
    return future.valid() ? future.get() : CloudAnswer{};
  }
  CloudAnswer activate(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId) {
    return await([&](auto done) {
      VanyxBeaconCloudRequest::activateBeacon(model, homeId, [done](bool ok, const Value& v, const auto& e) {
        done({ok, v, e});
      });
    });
  }
  testbed::SdkFixture fixture;
};

TEST_F(BeaconCloudRequestTest, ActivationSendsTheAdvertsAndReadsItsAnswer) {
  auto model = modelWithMacId("a1b2c3d4e5f6");
  // The three entries are keyed by position. The call sends their values as one JSON text in key
  // order, so "0", "1" and "2" become ["aa","bb","cc"] in the post data.
  setAdvertisingObject(*model, Value{{"0", "aa"}, {"1", "bb"}, {"2", "cc"}});
  struct Case {
    const char* what;
    CloudReply reply;
    bool success;
    int64_t code;  // 0: the cloud's error table decides
    const char* message;
  };
  // An errorCode key alone does not make a refusal: empty text still counts as success, while a
  // filled one fails the call although the cloud answered ok. A result that is no dictionary fails
  // with code 2, and its message quotes the result as JSON, hence the quotes around done.
  const Case cases[] = {
      {"a dictionary", CloudReply::ok(Value{{"devId", "d1"}, {"beaconKey", "k"}}), true, 0, ""},
      {"an empty errorCode", CloudReply::ok(Value{{"devId", "d1"}, {"errorCode", ""}}), true, 0, ""},
      {"an embedded refusal", CloudReply::ok(Value{{"errorCode", "APP_PRODUCT_MISMATCH"}, {"errorMsg", "no"}}), false, 0, "no"},
      {"a text", CloudReply::ok("done"), false, 2, "invalid response parameter:result:\"done\""},
      {"a refused call", CloudReply::fail("PERMISSION_DENIED", "denied"), false, 0, "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same API is registered anew in each pass, so the newest handler has to win. It refers to
    // the case by reference, which holds because the table outlives the loop.
    fixture.cloud().on("vanyx.m.device.beacon.active", "1.0", [&](const CloudCall&) { return c.reply; });
    const auto answer = activate(model, 0);
    EXPECT_EQ(answer.success, c.success);
    if (c.success) {
      EXPECT_EQ(answer.value.value("devId", std::string()), "d1");
      continue;
    }
    ASSERT_TRUE(answer.error);
    if (c.code) { EXPECT_EQ(answer.error->code, c.code); }
    EXPECT_EQ(answer.error->message, c.message);
  }
  const auto calls = fixture.cloud().callsTo("vanyx.m.device.beacon.active");
  // Each case sends the same model and home, so the first recorded call stands for them all. The
  // assertion guards the indexing below.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].query.at("gid"), "0");
  const Value& post = calls[0].postData;
  EXPECT_EQ(post.value("mac", std::string()), "a1b2c3d4e5f6");
  EXPECT_EQ(post.value("encryptedData", std::string()), R"(["aa","bb","cc"])");
  // The fallback is the opposite of the expected value, here and for isShare, so a key missing
  // from the post data fails the check instead of passing by default.
  EXPECT_EQ(post.value("bindUser", false), true);
  EXPECT_EQ(post.value("isShare", true), false);
  EXPECT_TRUE(post.contains("timeZone"));

  const auto missing = activate(nullptr, 1);
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.error->code, 1);
  EXPECT_EQ(missing.error->message, "invalid input parameter:advModel:(null)");
}

// Each row leaves out or empties one required argument. The error must still come through the
// callback, exactly once, as await checks.
TEST_F(BeaconCloudRequestTest, ArgumentErrorsSendNothing) {
  using R = VanyxBeaconCloudRequest;
  struct Case {
    const char* what;
    std::function<void(std::function<void(CloudAnswer)>)> call;
    int64_t code;
    const char* message;
  };
  // Adapters from the two callback forms to CloudAnswer: plain for calls that report success and
  // error only, valued for those that also hand over a value. The inner lambda copies done, since
  // the request may keep it beyond this call.
  auto plain = [](auto done) { return [done](bool ok, const auto& e) { done({ok, nullptr, e}); }; };
  auto valued = [](auto done) { return [done](bool ok, const Value& v, const auto& e) { done({ok, v, e}); }; };
  // Codes differ by call, and the messages show how the argument was wrong: an absent optional is
  // printed as (null), an empty string as nothing after the colon.
  const Case cases[] = {
      {"device info without id",
       [](auto done) {
         R::queryDeviceInfo(std::nullopt, 1, [done](bool ok, const auto&, const auto& e) { done({ok, nullptr, e}); });
       },
       1, "invalid input parameter:deviceId:(null)"},
      {"group without category", [&](auto done) { R::createGroupWithName("g", "p", 0, std::string(""), valued(done)); }, 8,
       "invalid input parameter:beaconCategory:"},
      {"relation without group", [&](auto done) { R::removeDevice(std::string("dev1"), std::nullopt, plain(done)); }, 7,
       "invalid input parameter:deviceId:dev1  groupId:(null)"},
      {"dismiss without group", [&](auto done) { R::removeGroup(std::nullopt, plain(done)); }, 6,
       "invalid input parameter: groupId:(null)"},
      {"correction without device",
       [&](auto done) { R::correctGroupWithList(Value::array(), std::nullopt, 4, valued(done)); }, 1,
       "invalid input parameter: groupList:[] deviceId:(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = await(c.call);
    EXPECT_FALSE(answer.success);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, c.code);
    EXPECT_EQ(answer.error->message, c.message);
  }
  for (const char* api : {"vanyx.m.device.group.common.add", "vanyx.m.device.relation.delete",
                          "vanyx.m.device.group.dismiss", "vanyx.m.device.local.group.validate", "vanyx.m.device.get"})
    EXPECT_TRUE(fixture.cloud().callsTo(api).empty()) << api;
}

TEST_F(BeaconCloudRequestTest, GroupCallsSendTheirDataAndReadOddAnswersGently) {
  using R = VanyxBeaconCloudRequest;
  // Each reply is ok but has an unusual shape: a number for the new group, a text where the
  // validation yields a list, and a bare true for the relation.
  fixture.cloud().on("vanyx.m.device.group.common.add", "1.0", [](const CloudCall&) { return CloudReply::ok(12); });
  fixture.cloud().on("vanyx.m.device.local.group.validate", "1.0", [](const CloudCall&) { return CloudReply::ok("x"); });
  fixture.cloud().on("vanyx.m.device.relation.add", "1.0", [](const CloudCall&) { return CloudReply::ok(true); });
  auto created = await([](auto done) {
    R::createGroupWithName("g", "p", 0, std::string("cat"), [done](bool ok, const Value& v, const auto& e) { done({ok, v, e}); });
  });
  EXPECT_TRUE(created.success);
  // The number is handed on unchanged as a success, whereas activation refuses a result that is no
  // dictionary.
  EXPECT_EQ(created.value, 12);
  const auto add = fixture.cloud().callsTo("vanyx.m.device.group.common.add");
  ASSERT_EQ(add.size(), 1u);
  // The gid key must be present but empty here, while activation with home 0 sends "0".
  EXPECT_EQ(add[0].query.at("gid"), "");
  // No argument above carries this 4, so the call adds it itself. The fallback 0 makes a missing
  // key fail.
  EXPECT_EQ(add[0].postData.value("groupType", 0), 4);
  EXPECT_EQ(add[0].postData["options"].value("category", std::string()), "cat");
  auto corrected = await([](auto done) {
    R::correctGroupWithList(Value::array({"01"}), std::string("d"), 7,
                            [done](bool ok, const Value& v, const auto& e) { done({ok, v, e}); });
  });
  EXPECT_TRUE(corrected.success);
  // The text "x" is no list, so the caller gets an empty list with success and can iterate over it
  // without checking its type.
  EXPECT_EQ(corrected.value, Value::array());
  auto related = await([](auto done) {
    R::createRelationWithGroupId(std::string("g1"), std::string("d1"), [done](bool ok, const auto& e) { done({ok, nullptr, e}); });
  });
  EXPECT_TRUE(related.success);
  const auto rel = fixture.cloud().callsTo("vanyx.m.device.relation.add");
  ASSERT_EQ(rel.size(), 1u);
  // The whole object is compared, so an extra key fails as well as a missing one. The caller gives
  // only the two ids; both type numbers are added by the call.
  EXPECT_EQ(rel[0].postData, (Value{{"parentId", "g1"}, {"parentType", 5}, {"bizId", "d1"}, {"bizType", 6}}));
}

}  // namespace
}  // namespace vanyx
