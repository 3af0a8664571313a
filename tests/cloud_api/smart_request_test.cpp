#include "cloud_api/smart_request.h"

#include "cloud_api/cloud_call.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/cloud_test_support.h"
#include "foundation/error_table.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "platform/http/http_session.h"

#include <zlib.h>

#include <algorithm>

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;
using Probe = BlockProbe<Value>;

Probe send(VanyxSmartRequest& request, const std::string& api, const Value& post, const Value& getData = Value()) {
  Probe probe;
  request.requestWithApiName(api, post, getData, "1.0", probe.success(), probe.failure());
  return probe;
}

TEST_F(CloudTest, EveryResultTypeReachesSuccessOnceOnMainAndTheWireCarriesTheSignedCall) {
  const Value results[] = {Value{{"k", "v"}}, Value::array({1, 2}), "text", 42, 1.5, true, false, Value()};
  for (const Value& expected : results) {
    SCOPED_TRACE(expected.dump());
    cloud->on("vanyx.m.test.echo", "1.0", [&](const CloudCall&) { return CloudReply::ok(expected); });
    VanyxSmartRequest request;
    Probe probe = send(request, "vanyx.m.test.echo", {{"devIds", {"a", "b"}}}, {{"gid", 77}});
    ASSERT_TRUE(probe.wait());
    ASSERT_FALSE(probe.state->error) << probe.state->error->message;
    EXPECT_EQ(*probe.state->result, expected);  // null stands for an answer without "result"
  }
  auto calls = cloud->callsTo("vanyx.m.test.echo");
  ASSERT_FALSE(calls.empty());
  const CloudCall& call = calls.back();
  EXPECT_EQ(call.apiName, "halvine.m.test.echo");
  EXPECT_TRUE(call.signatureValid);
  EXPECT_EQ(call.postData, (Value{{"devIds", {"a", "b"}}}));
  EXPECT_EQ(call.query.at("gid"), "77");
  EXPECT_EQ(call.query.at("sid"), "sid-1");
  EXPECT_EQ(call.query.at("clientId"), cloud->options().appKey);
  EXPECT_EQ(call.query.at("deviceCoreVersion"), "5.12.1");
  EXPECT_EQ(call.query.at("os"), "Linux");
  for (const char* name : {"time", "lang", "deviceId", "requestId", "sign"}) EXPECT_TRUE(call.query.count(name)) << name;

  // Names outside "vanyx." go as they stand; no post data means none on the wire.
  cloud->on("m.wenra.device.local.connect.status.report", "1.0", [](const CloudCall&) { return CloudReply::ok(); });
  VanyxSmartRequest plain;
  ASSERT_TRUE(send(plain, "m.wenra.device.local.connect.status.report", Value()).wait());
  auto other = cloud->callsTo("m.wenra.device.local.connect.status.report");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other[0].signatureValid);
  EXPECT_TRUE(other[0].postData.is_null());
}

TEST_F(CloudTest, FailuresReachTheFailureBlockOnceOnMain) {
  cloud->on("vanyx.m.test.gone", "1.0", [](const CloudCall&) { return CloudReply::fail("NOT_EXISTS", "gone"); });
  cloud->on("vanyx.m.test.unknown", "1.0", [](const CloudCall&) { return CloudReply::fail("SOMETHING_NEW", "odd"); });
  cloud->on("vanyx.m.test.raw", "1.0", [](const CloudCall&) { return CloudReply::raw(Value::array({1})); });
  cloud->on("vanyx.m.test.drop", "1.0", [](const CloudCall&) { return CloudReply::ok(1); });
  cloud->dropNext("vanyx.m.test.drop");
  struct Case {
    const char* api;
    std::string domain;
    int64_t code;
    std::string reason;
  };
  const Case cases[] = {
      {"vanyx.m.test.gone", std::string(kVanyxErrorDomain), VanyxErrorCodeNotExists, "NOT_EXISTS"},
      {"vanyx.m.test.unknown", std::string(kVanyxErrorDomain), VanyxErrorCodeGeneralFailure, "SOMETHING_NEW"},
      {"vanyx.m.test.raw", std::string(kVanyxBaseKitErrorDomain), kVanyxBaseKitErrorSystem, ""},
      {"vanyx.m.test.drop", std::string(kVanyxHttpErrorDomain), VanyxHttpErrorNetworkConnectionLost, ""},
      {"vanyx.m.test.none", std::string(kVanyxErrorDomain), VanyxErrorCodeGeneralFailure, "API_OR_API_VERSION_WRONG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    VanyxSmartRequest request;
    Probe probe = send(request, c.api, Value::object());
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.state->error);
    EXPECT_EQ(probe.state->error->domain, c.domain);
    EXPECT_EQ(probe.state->error->code, c.code);
    EXPECT_EQ(probe.state->error->failureReason(), c.reason);
  }
  // Either block may be absent.
  VanyxSmartRequest request;
  request.requestWithApiName("vanyx.m.test.gone", Value(), "1.0", nullptr, nullptr);
  EXPECT_TRUE(eventually([&] { return request.inFlightCount() == 0; }));
}

// A gzip stream of `size` zero bytes: a few kilobytes on the wire that inflate to `size`.
std::string gzipOfZeros(size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (size_t left = size; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const size_t chunk = std::min(left, zeros.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(chunk);
      left -= chunk;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    deflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = deflate(&z, Z_FINISH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

TEST(CloudAnswerTest, ASuccessFalseIsAFailureEvenWithAResult) {
  auto [result, error] = VanyxCloudCall::readAnswer(
      R"({"success":false,"result":{"a":1},"errorCode":"NOT_EXISTS","errorMsg":"gone"})", "vanyx.m.test");
  EXPECT_FALSE(result);
  ASSERT_TRUE(error);
  auto [ok, none] = VanyxCloudCall::readAnswer(R"({"success":true,"result":{"a":1}})", "vanyx.m.test");
  EXPECT_FALSE(none);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Value{{"a", 1}}));
}

TEST_F(CloudTest, AnswersThatAreNoEnvelopeEndInOneClearErrorAndLeaveNothingBehind) {
  constexpr size_t kCap = size_t{64} << 20;
  const std::string systemDomain(kVanyxBaseKitErrorDomain);
  const std::string httpDomain(kVanyxHttpErrorDomain);
  struct Case {
    const char* name;
    CloudReply reply;
    std::string domain;
    int64_t code;
  };
  const Case cases[] = {
      {"an HTML error page", CloudReply::bytes("<html><body>502 Bad Gateway</body></html>", "text/html"),
       systemDomain, kVanyxBaseKitErrorSystem},
      {"a truncated JSON", CloudReply::bytes(R"({"success":true,"result":{"a":)", "application/json"), systemDomain,
       kVanyxBaseKitErrorSystem},
      {"an empty body", CloudReply::bytes("", "application/json"), systemDomain, kVanyxBaseKitErrorSystem},
      {"no success", CloudReply::raw(Value{{"result", 1}}), systemDomain, kVanyxBaseKitErrorSystem},
      {"a text success", CloudReply::raw(Value{{"success", "true"}, {"result", 1}}), systemDomain,
       kVanyxBaseKitErrorSystem},
      {"a number success", CloudReply::raw(Value{{"success", 1}, {"result", 1}}), systemDomain,
       kVanyxBaseKitErrorSystem},
      {"a null success", CloudReply::raw(Value{{"success", nullptr}}), systemDomain, kVanyxBaseKitErrorSystem},
      {"an array", CloudReply::raw(Value::array({true})), systemDomain, kVanyxBaseKitErrorSystem},
      {"a body one byte over the cap", CloudReply::bytes(std::string(kCap + 1, ' '), "application/json"), httpDomain,
       VanyxHttpErrorDataLengthExceedsMaximum},
      {"a gzip bomb", CloudReply::bytes(gzipOfZeros(kCap + (1 << 20)), "application/json", "gzip"), httpDomain,
       VanyxHttpErrorDataLengthExceedsMaximum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CloudReply reply = c.reply;
    cloud->on("vanyx.m.test.odd", "1.0", [reply](const CloudCall&) { return reply; });
    VanyxSmartRequest request;
    Probe probe = send(request, "vanyx.m.test.odd", Value::object());
    // Exactly one completion, on main; 64 MB through sanitized TLS on a loaded machine may take a while.
    ASSERT_TRUE(probe.wait(std::chrono::seconds(120)));
    ASSERT_TRUE(probe.state->error);
    EXPECT_FALSE(probe.state->result);
    EXPECT_EQ(probe.state->error->domain, c.domain);
    EXPECT_EQ(probe.state->error->code, c.code) << probe.state->error->message;
    EXPECT_TRUE(eventually([&] { return request.inFlightCount() == 0; }));
  }
}

TEST_F(CloudTest, CancelEndsEveryCallInFlightOnceAndDroppingTheObjectCancelsNothing) {
  cloud->on("vanyx.m.test.slow", "1.0", [](const CloudCall&) { return CloudReply::ok("late"); });
  cloud->hold("vanyx.m.test.slow");
  VanyxSmartRequest request;
  Probe first = send(request, "vanyx.m.test.slow", Value());
  Probe second = send(request, "vanyx.m.test.slow", Value());
  Probe kept;
  {
    VanyxSmartRequest dropped;
    kept = send(dropped, "vanyx.m.test.slow", Value());
    ASSERT_TRUE(eventually([&] { return cloud->arrivedCount("vanyx.m.test.slow") == 3; }));
  }
  EXPECT_EQ(request.inFlightCount(), 2u);
  request.cancel();
  for (Probe* probe : {&first, &second}) {
    ASSERT_TRUE(probe->wait());
    EXPECT_EQ(probe->state->error->code, VanyxHttpErrorCancelled);
  }
  EXPECT_EQ(request.inFlightCount(), 0u);
  cloud->releaseHeld();
  ASSERT_TRUE(kept.wait());
  EXPECT_EQ(*kept.state->result, "late");
}

TEST_F(CloudTest, TheCloudRefusesATamperedSignature) {
  cloud->on("vanyx.m.test.echo", "1.0", [](const CloudCall&) { return CloudReply::ok(1); });
  // A call signed correctly, then changed on the way.
  VanyxCloudCallSpec spec{"vanyx.m.test.echo", "1.0", Value{{"x", 1}}, Value()};
  VanyxRequestParameters params;
  ASSERT_FALSE(VanyxCloudCall::signedParameters(spec, params));
  params["postData"] = R"({"x":2})";
  std::string query;
  for (const auto& [name, value] : params) query += "&" + VanyxSmartCore::percentEncode(name) + "=" + VanyxSmartCore::percentEncode(value);
  HttpRequest raw;
  raw.method = "POST";
  raw.url = "https://" + cloud->apiHost() + "/api.json?" + query.substr(1);
  std::promise<HttpResult> done;
  HttpSession::shared()->send(raw, [&](HttpResult r) { done.set_value(std::move(r)); }, globalQueue());
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Value answer = Value::parse(future.get().response.body);
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["errorCode"], "SIGN_INVALID");

  // An SDK holding another image secret signs what the cloud cannot verify.
  auto& holder = VanyxCoreCredentialHolder::sharedInstance();
  VanyxCoreCredentialRecord record;
  record.imageSecret = Bytes(32, 1);
  holder.setCredentials(cloud->options().appKey, cloud->options().appSecret, record);
  VanyxSmartRequest request;
  Probe probe = send(request, "vanyx.m.test.echo", Value::object());
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.state->error->failureReason(), "SIGN_INVALID");
  EXPECT_NE(probe.state->error->message.find("credential image is not known to this cloud"), std::string::npos)
      << probe.state->error->message;
  for (const auto& call : cloud->calls()) EXPECT_FALSE(call.signatureValid);
}

TEST_F(CloudTest, SessionErrorsRaiseTheSessionEventOncePerSession) {
  std::atomic<int> events{0};
  VanyxCloudEnvironment::shared().setSessionInvalidHook([&](const VanyxError& error) {
    EXPECT_TRUE(isMainThread());
    EXPECT_EQ(error.code, VanyxErrorCodeUserSessionInvalid);
    ++events;
  });
  cloud->on("vanyx.m.test.dead", "1.0", [](const CloudCall&) { return CloudReply::fail("USER_SESSION_INVALID"); });
  VanyxSmartRequest request;
  Probe a = send(request, "vanyx.m.test.dead", Value());
  Probe b = send(request, "vanyx.m.test.dead", Value());
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(b.wait());
  EXPECT_EQ(a.state->error->code, VanyxErrorCodeUserSessionInvalid);
  mainQueue()->sync([] {});
  EXPECT_EQ(events.load(), 1);

  VanyxCloudEnvironment::shared().setSessionId("sid-2");
  ASSERT_TRUE(send(request, "vanyx.m.test.dead", Value()).wait());
  mainQueue()->sync([] {});
  EXPECT_EQ(events.load(), 2);
}

TEST_F(CloudTest, ATimeValidationFailureSetsTheServerClockOffset) {
  cloud->on("vanyx.m.test.echo", "1.0", [](const CloudCall&) { return CloudReply::ok("in time"); });
  cloud->setClockOffset(std::chrono::seconds(3600));
  VanyxSmartRequest request;
  Probe refused = send(request, "vanyx.m.test.echo", Value());
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.state->error->code, VanyxErrorCodeTimeValidateFailed);
  double offset = vanyxsdk_toDouble(VanyxSDKUserDefault::vanyxsdk_getUserDefault("VanyxTimeOffset"));
  EXPECT_NEAR(offset, 3600, 60);

  Probe accepted = send(request, "vanyx.m.test.echo", Value());
  ASSERT_TRUE(accepted.wait());
  EXPECT_EQ(*accepted.state->result, "in time");
}

}  // namespace
}  // namespace vanyx
