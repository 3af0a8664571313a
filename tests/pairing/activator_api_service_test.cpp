// The pairing cloud API against the test cloud: what each call sends (post data and query), and the QR-code
// token answers that become failures.
#include <gtest/gtest.h>

#include <future>

#include "foundation/time_util.h"
#include "pairing/front/activator_api_service.h"
#include "pairing_test_support.h"

namespace vanyx {
namespace {

using pairingtest::PairingTest;
using Service = VanyxActivatorApiService;

// One of the two is set, depending on which block ran; both stay empty when run() gives up
// waiting.
struct Outcome {
  std::optional<Value> result;
  std::optional<VanyxError> error;
};

class ActivatorApiServiceTest : public PairingTest {
 protected:
  // Runs one call on main and waits for its outcome.
  Outcome run(const std::function<void(Service&, VanyxSuccessID, VanyxFailureError)>& call) {
    // Both blocks share ownership of the promise, so an answer that comes after the timeout still
    // has somewhere to go.
    auto promise = std::make_shared<std::promise<Outcome>>();
    pairingtest::onMain([&] {
      call(
          *service, [promise](const Value& v) { promise->set_value({v, std::nullopt}); },
          [promise](const VanyxError& e) { promise->set_value({std::nullopt, e}); });
    });
    // Taking the future after the call is fine: a promise that was already fulfilled keeps its
    // value for it.
    auto future = promise->get_future();
    // The limit turns a call that never answers into a failed test instead of a hang.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no outcome";
      return {};
    }
    return future.get();
  }
  // One service for the whole test, so a trace id or business domain set on it applies to the
  // calls that follow.
  std::shared_ptr<Service> service = std::make_shared<Service>();
};

// Runs every call in the table and checks the one request it made. The answers matter only in that
// none may be a failure.
TEST_F(ActivatorApiServiceTest, EachCallSendsItsNameVersionPostDataAndQuery) {
  // The world has to know this gateway and the key below, since several calls ask about gw1 and
  // one fetches the key of uuid-1.
  pairing.addKnownDevice({{"devId", "gw1"}, {"isOnline", true}});
  pairing.setInitKey("uuid-1", "initkey0123456789");
  struct Case {
    const char* api;
    const char* version;
    std::function<void(Service&, VanyxSuccessID, VanyxFailureError)> call;
    // Compared as a whole, so a missing or an additional post field fails the case.
    Value post;
    // Only the keys listed here are checked; a request may carry further query parameters.
    std::map<std::string, std::string> query;
  };
  // Taken from the same function the service's time zone is compared with, so the test holds in
  // whatever zone it runs.
  const std::string tz = vanyxsdk_timeZone();
  // The near-identical rows show the differences. An empty product key is left out of the post
  // data, while an empty trace id is still sent as ctId. The 2.0 QR token call puts gid into the
  // post data as a number, where the other token calls send it as a query string.
  const std::vector<Case> cases = {
      {"s.m.gw.token.create", "1.0", [](Service& s, auto ok, auto no) { s.getTokenWithProductKey("pk1", 42, ok, no); },
       {{"timeZone", tz}, {"productKey", "pk1"}}, {{"gid", "42"}}},
      {"s.m.gw.token.create", "1.0", [](Service& s, auto ok, auto no) { s.getTokenWithProductKey("", 42, ok, no); },
       {{"timeZone", tz}}, {{"gid", "42"}}},
      {"vanyx.m.device.qrcode.token.create", "1.0", [](Service& s, auto ok, auto no) { s.getTokenWithUUID("u1", 42, ok, no); },
       {{"uuid", "u1"}}, {{"gid", "42"}}},
      {"m.vanyx.device.qrcode.token.create", "2.0", [](Service& s, auto ok, auto no) { s.getQRTokenWithUUID("u1", 42, ok, no); },
       {{"uuid", "u1"}, {"gid", 42}}, {}},
      {"vanyx.m.device.list.token", "5.0", [](Service& s, auto ok, auto no) { s.getDeviceListWithToken("abcd1234", ok, no); },
       {{"token", "abcd1234"}}, {{"ctId", ""}, {"bizDM", "device_config_add"}}},
      {"s.m.gw.get", "1.0", [](Service& s, auto ok, auto no) { s.getGatewayInfoFromCloud("gw1", "abcd1234", ok, no); },
       {{"gwId", "gw1"}, {"token", "abcd1234"}}, {{"ctId", ""}, {"bizDM", "device_config_add"}}},
      {"vanyx.m.device.token.create", "2.0", [](Service& s, auto ok, auto no) { s.getTokenSuccess(ok, no); }, Value::object(), {}},
      {"vanyx.m.devs.user.group.bind", "1.0",
       [](Service& s, auto ok, auto no) { s.zeroConfigbindDeviceToHomeWithDevIds({"a", "b"}, 42, ok, no); },
       {{"devList", {"a", "b"}}, {"groupId", 42}}, {}},
      {"s.m.gw.reset", "1.0", [](Service& s, auto ok, auto no) { s.resetGateway("gw1", "abcd1234", ok, no); },
       {{"gwId", "gw1"}, {"token", "abcd1234"}}, {}},
      {"vanyx.m.device.user.group.bind", "1.0", [](Service& s, auto ok, auto no) { s.bindDeviceToHomeWithDevId("gw1", 42, ok, no); },
       {{"devId", "gw1"}, {"groupId", 42}}, {}},
      {"vanyx.m.device.sub.bind.result", "1.0",
       [](Service& s, auto ok, auto no) { s.getSubDeviceBindResult("gw1", "u9", "E1", ok, no); },
       {{"gwId", "gw1"}, {"uuid", "u9"}, {"errorCode", "E1"}}, {}},
      {"vanyx.m.product.info.get", "1.0",
       [](Service& s, auto ok, auto no) { s.getProductInfoWithProductId("p1", "u1", "", ok, no); },
       {{"productId", "p1"}, {"uuid", "u1"}}, {}},
      {"vanyx.m.device.init.key.get", "1.0", [](Service& s, auto ok, auto no) { s.getDeviceInitKeyWithUUID("uuid-1", ok, no); },
       {{"identity", "uuid-1"}}, {}},
      {"vanyx.m.device.security.config", "1.0",
       [](Service& s, auto ok, auto no) { s.getPSKInfoWithSecurityLevel(2, ok, no); }, {{"securityLevel", 2}}, {}},
  };
  for (const auto& c : cases) {
    // Some names occur twice in the table, such as s.m.gw.token.create, so earlier calls must go
    // before exactly one is expected.
    cloud().clearCalls();
    auto outcome = run(c.call);
    EXPECT_FALSE(outcome.error) << c.api << " " << (outcome.error ? outcome.error->message : "");
    auto calls = cloud().callsTo(c.api);
    // Has to stop the test on a mismatch, because the lines below read calls[0].
    ASSERT_EQ(calls.size(), 1u) << c.api;
    EXPECT_EQ(calls[0].version, c.version) << c.api;
    EXPECT_TRUE(calls[0].signatureValid) << c.api;
    EXPECT_EQ(calls[0].postData, c.post) << c.api;
    for (const auto& [key, value] : c.query) {
      auto it = calls[0].query.find(key);
      ASSERT_NE(it, calls[0].query.end()) << c.api << " " << key;
      EXPECT_EQ(it->second, value) << c.api << " " << key;
    }
  }
}

TEST_F(ActivatorApiServiceTest, TraceIdAndBusinessDomainTravelWithTheTwoStateCalls) {
  // Without these two settings the same call sends an empty ctId and device_config_add, as the
  // table in the test above expects.
  service->setTraceID("trace-7");
  service->setBizDomain("other_domain");
  // The outcome is ignored: only the query that was sent matters here.
  run([](Service& s, auto ok, auto no) { s.getDeviceListWithToken("abcd1234", ok, no); });
  auto calls = cloud().callsTo("vanyx.m.device.list.token");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query["ctId"], "trace-7");
  EXPECT_EQ(calls[0].query["bizDM"], "other_domain");
}

// The cloud call itself succeeds in these cases; the error code inside the answer decides. Two
// codes turn it into a failure, any other is passed on as a success.
TEST_F(ActivatorApiServiceTest, QrTokenAnswersCarryingARefusalBecomeFailure1500) {
  struct Case {
    const char* code;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{"SCAN_DEVICE_ACTIVE_REPEAT", true}, {"DEVICE_DISCONNECTED", true}, {"OTHER", false}}) {
    pairing.setQrTokenResultError(c.code, std::string("because ") + c.code);
    auto outcome = run([](Service& s, auto ok, auto no) { s.getQRTokenWithUUID("u1", 42, ok, no); });
    // With OTHER the caller gets the answer as it came, error code included, and has to look at it
    // itself.
    if (!c.refused) {
      ASSERT_TRUE(outcome.result) << c.code;
      EXPECT_EQ((*outcome.result)["errorCode"], c.code);
      continue;
    }
    ASSERT_TRUE(outcome.error) << c.code;
    EXPECT_EQ(outcome.error->domain, kVanyxErrorDomain);
    // Both refusals share the code 1500; the failure reason tells them apart, and the message is
    // the text from the answer.
    EXPECT_EQ(outcome.error->code, 1500);
    EXPECT_EQ(outcome.error->message, std::string("because ") + c.code);
    EXPECT_EQ(outcome.error->failureReason(), c.code);
    EXPECT_TRUE(outcome.error->userInfo.contains("token"));  // the whole answer travels in the user info
  }
  // A failure of the call itself arrives unchanged.
  pairing.failApi("m.vanyx.device.qrcode.token.create", "SERVICE_BUSY");
  auto outcome = run([](Service& s, auto ok, auto no) { s.getQRTokenWithUUID("u1", 42, ok, no); });
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->failureReason(), "SERVICE_BUSY");
}

}  // namespace
}  // namespace vanyx
