#include "cloud_api/smart_httpdns.h"
#include <fmt/format.h>

#include "cloud_api/cloud_test_support.h"
#include "platform/http/http_session.h"

namespace vanyx {
namespace {

class HttpDnsTest : public CloudTest {
 protected:
  void TearDown() override {
    VanyxSmartHTTPDNS::sharedInstance().reset();
    CloudTest::TearDown();
  }
  bool refresh(std::vector<std::string> hosts) {
    std::promise<std::optional<VanyxError>> done;
    VanyxSmartHTTPDNS::sharedInstance().refreshWithHosts(std::move(hosts), [&](std::optional<VanyxError> e) { done.set_value(e); });
    auto future = done.get_future();
    return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready && !future.get();
  }
  static HttpResult get(const std::string& url) {
    std::promise<HttpResult> done;
    HttpRequest request;
    request.url = url;
    HttpSession::shared()->send(request, [&](HttpResult r) { done.set_value(std::move(r)); }, globalQueue());
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
};

TEST_F(HttpDnsTest, AnswersAHeldAddressOnlyWhileOnAndNotDegraded) {
  auto& dns = VanyxSmartHTTPDNS::sharedInstance();
  cloud->setDnsAnswer("a.test.vanyx.example", {"127.0.0.2", "127.0.0.3", "not-an-address"});
  cloud->setDnsAnswer("b.test.vanyx.example", {"127.0.0.9"});
  ASSERT_TRUE(refresh({"a.test.vanyx.example", "b.test.vanyx.example", "unknown.test.vanyx.example"}));
  EXPECT_FALSE(dns.getIpWithHost("a.test.vanyx.example"));  // off
  dns.setEnabled(true);
  auto first = dns.getIpWithHost("a.test.vanyx.example");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first == "127.0.0.2" || *first == "127.0.0.3");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dns.getIpWithHost("a.test.vanyx.example"), first);
  EXPECT_EQ(dns.getIpWithHost("b.test.vanyx.example"), "127.0.0.9");
  EXPECT_FALSE(dns.getIpWithHost("unknown.test.vanyx.example"));

  dns.setDegradationWithHost("a.test.vanyx.example", true);
  EXPECT_FALSE(dns.getIpWithHost("a.test.vanyx.example"));
  dns.setDegradationWithHost("a.test.vanyx.example", false);
  EXPECT_EQ(dns.getIpWithHost("a.test.vanyx.example"), first);
  dns.setDegradationWithHost("unknown.test.vanyx.example", false);  // no record: no effect
  EXPECT_FALSE(dns.getIpWithHost("unknown.test.vanyx.example"));

  // The chosen address is kept while the service still holds it, replaced when it no longer does.
  cloud->setDnsAnswer("a.test.vanyx.example", {"127.0.0.4"});
  ASSERT_TRUE(refresh({"a.test.vanyx.example"}));
  EXPECT_EQ(dns.getIpWithHost("a.test.vanyx.example"), "127.0.0.4");
}

TEST_F(HttpDnsTest, PinsTheAddressWhileTheCertificateIsCheckedForTheHostName) {
  testbed::TestCloud::Options options;
  options.hostName = "pinned.test.vanyx.example";
  testbed::TestCloud pinned(options);
  pinned.setDnsAnswer("x", {"127.0.0.1"});
  // Neither name is in the session's fixed table: they reach loopback only through HTTP DNS.
  cloud->setDnsAnswer("pinned.test.vanyx.example", {"127.0.0.1"});
  cloud->setDnsAnswer("wrongname.test.vanyx.example", {"127.0.0.1"});
  ASSERT_TRUE(refresh({"pinned.test.vanyx.example", "wrongname.test.vanyx.example"}));
  VanyxSmartHTTPDNS::sharedInstance().setEnabled(true);

  HttpResult ok = get(fmt::format("https://pinned.test.vanyx.example:{}/v1/resolve?hosts=x", pinned.port()));
  ASSERT_TRUE(ok.ok()) << ok.error->message;
  EXPECT_EQ(ok.response.timings.remoteAddress, "127.0.0.1");
  EXPECT_EQ(Value::parse(ok.response.body)["hosts"]["x"], Value::array({"127.0.0.1"}));

  HttpResult refused = get(fmt::format("https://wrongname.test.vanyx.example:{}/v1/resolve?hosts=x", pinned.port()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->code, VanyxHttpErrorServerCertificateUntrusted);
}

}  // namespace
}  // namespace vanyx
