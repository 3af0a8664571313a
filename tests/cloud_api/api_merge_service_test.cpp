#include "cloud_api/api_merge_service.h"

#include "cloud_api/cloud_test_support.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;
using MergeProbe = BlockProbe<std::vector<VanyxApiMergeModel>>;

MergeProbe sendMerge(VanyxApiMergeService& service, const Value& query) {
  MergeProbe probe;
  service.sendRequest(query, probe.success(), probe.failure());
  return probe;
}

TEST_F(CloudTest, BatchAnswersComeInBatchOrderWithDuplicatesDroppedAndNamesMappedBack) {
  cloud->on("vanyx.m.my.shared.device.list", "3.2", [](const CloudCall&) { return CloudReply::ok(Value::array({"d1"})); });
  cloud->on("m.wenra.location.get", "3.4", [](const CloudCall& c) { return CloudReply::ok(c.postData["gid"]); });
  cloud->on("m.wenra.my.group.mesh.list", "3.1", [](const CloudCall&) { return CloudReply::fail("NOT_EXISTS", "none"); });
  VanyxApiMergeService service;
  service.addApiRequest("m.wenra.location.get", {{"gid", 9}}, "3.4");
  service.addApiRequest("vanyx.m.my.shared.device.list", Value::object(), "3.2");
  service.addApiRequest("m.wenra.location.get", {{"gid", 9}}, "3.4");  // dropped: already pending
  service.addApiRequest("m.wenra.location.get", {{"gid", 10}}, "3.4");
  service.addApiRequest("m.wenra.my.group.mesh.list", {{"gid", 9}}, "3.1");
  EXPECT_EQ(service.pendingCount(), 4u);

  MergeProbe probe = sendMerge(service, {{"gid", 9}});
  EXPECT_EQ(service.pendingCount(), 0u);
  ASSERT_TRUE(probe.wait());
  ASSERT_FALSE(probe.state->error) << probe.state->error->message;
  const auto& models = *probe.state->result;
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0].apiName, "m.wenra.location.get");
  EXPECT_EQ(models[0].result, 9);
  EXPECT_EQ(models[1].apiName, "vanyx.m.my.shared.device.list");
  EXPECT_EQ(models[1].result, Value::array({"d1"}));
  EXPECT_TRUE(models[1].success);
  EXPECT_GT(models[1].time, 0);
  EXPECT_EQ(models[2].result, 10);
  EXPECT_FALSE(models[3].success);
  ASSERT_TRUE(models[3].error);
  EXPECT_EQ(models[3].error->code, VanyxErrorCodeNotExists);

  auto batch = cloud->callsTo("vanyx.m.api.batch.invoke");
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_TRUE(batch[0].signatureValid);
  EXPECT_EQ(batch[0].version, "1.0");
  EXPECT_EQ(batch[0].query.at("gid"), "9");
  EXPECT_EQ(batch[0].postData["apis"][1]["a"], "halvine.m.my.shared.device.list");
  for (const auto& call : cloud->calls()) EXPECT_TRUE(call.signatureValid) << call.apiName;
}

TEST_F(CloudTest, ABatchAnswerThatIsNoArrayFailsWith2001AndThePendingListIsEmptied) {
  cloud->on("vanyx.m.api.batch.invoke", "1.0", [](const CloudCall&) { return CloudReply::ok({{"not", "a list"}}); });
  VanyxApiMergeService service;
  service.addApiRequest("m.wenra.location.get", {{"gid", 9}}, "3.4");
  MergeProbe probe = sendMerge(service, Value());
  ASSERT_TRUE(probe.wait());
  ASSERT_TRUE(probe.state->error);
  EXPECT_EQ(probe.state->error->domain, kVanyxBaseKitErrorDomain);
  EXPECT_EQ(probe.state->error->code, 2001);
  EXPECT_EQ(probe.state->error->message, vanyxsdk_localizedStringForKey("system_error"));
  EXPECT_EQ(service.pendingCount(), 0u);
  // The same member can be queued again for a retry.
  service.addApiRequest("m.wenra.location.get", {{"gid", 9}}, "3.4");
  EXPECT_EQ(service.pendingCount(), 1u);
}

TEST_F(CloudTest, SessionAndClockErrorsInsideABatchAreHandled) {
  std::atomic<int> events{0};
  VanyxCloudEnvironment::shared().setSessionInvalidHook([&](const VanyxError&) { ++events; });
  cloud->on("vanyx.m.a", "1.0", [](const CloudCall&) { return CloudReply::fail("USER_SESSION_INVALID"); });
  cloud->on("vanyx.m.b", "1.0", [](const CloudCall&) { return CloudReply::fail("USER_SESSION_LOSS"); });
  cloud->on("vanyx.m.c", "1.0", [](const CloudCall&) {
    auto reply = CloudReply::fail("TIME_VALIDATE_FAILED");
    reply.extra = {{"timestamp", (Clock::wallSecondsSince1970() + 120) * 1000}};
    return reply;
  });
  VanyxApiMergeService service;
  service.addApiRequest("vanyx.m.a", Value(), "1.0");
  service.addApiRequest("vanyx.m.b", Value(), "1.0");
  service.addApiRequest("vanyx.m.c", Value(), "1.0");
  MergeProbe probe = sendMerge(service, Value());
  ASSERT_TRUE(probe.wait());
  ASSERT_EQ(probe.state->result->size(), 3u);
  mainQueue()->sync([] {});
  EXPECT_EQ(events.load(), 1);
  EXPECT_NEAR(vanyxsdk_toDouble(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset")), 120, 30);
}

TEST_F(CloudTest, AnEmptyBatchSucceedsWithoutACall) {
  VanyxApiMergeService service;
  MergeProbe probe = sendMerge(service, Value());
  ASSERT_TRUE(probe.wait());
  EXPECT_TRUE(probe.state->result->empty());
  EXPECT_TRUE(cloud->calls().empty());
}

}  // namespace
}  // namespace vanyx
