// Cloud calls per second over one kept-alive connection to the test cloud: a full SDK call (parameters,
// signature, envelope check, block on the main queue) against a bare libcurl POST of the same signed
// request. "ratio" is SDK time per call over bare time per call.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <filesystem>
#include <future>

#include "cloud_api/cloud_call.h"
#include "cloud_api/smart_request.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/sdk_fixture.h"
#include "testbed/pki/test_pki.h"

namespace vanyx {
namespace {

constexpr char kApi[] = "vanyx.m.bench.echo";

// Member order matters: the constructor body runs once data and post exist, and destruction goes
// in reverse, so the cloud is gone before its temporary folder is removed.
struct BenchCloud {
  BenchCloud() {
    VanyxSDKPaths::setDataDirectory(data.path());
    testbed::TestCloud::Options options;
    options.keepAliveTimeout = std::chrono::seconds(60);
    cloud = std::make_unique<testbed::TestCloud>(options);
    cloud->configureSdk();
    cloud->on(kApi, "1.0", [](const testbed::CloudCall&) { return testbed::CloudReply::ok({{"n", 1}}); });
  }
  testbed::TempDir data{"vanyx-bench"};  // removed with the cloud at exit
  std::unique_ptr<testbed::TestCloud> cloud;
  const Value post = {{"devIds", {"dev-1", "dev-2", "dev-3"}}, {"gid", 12345}};
};

// Built on the first call and shared by both benchmarks, so they talk to the same server with the
// same payload.
BenchCloud& benchCloud() {
  static BenchCloud instance;
  return instance;
}

// Written by the bare benchmark and read by the SDK one; it stays 0 until the former has run.
double bareSecondsPerCall = 0;

void BM_BareCurlPost(benchmark::State& state) {
  BenchCloud& bench = benchCloud();
  VanyxRequestParameters params;
  // Signed once, outside the loop: the bare figure holds no signing cost, and each iteration sends
  // identical bytes.
  VanyxCloudCall::signedParameters({kApi, "1.0", bench.post, Value()}, params);
  std::string query;
  for (const auto& [name, value] : params) {
    // The post data travels in the body; the other parameters form the query, so a=1 and b=2
    // become "?a=1&b=2".
    if (name == kVanyxParamPostData) continue;
    query.append(query.empty() ? "?" : "&").append(VanyxSmartCore::percentEncode(name)).append("=");
    query.append(VanyxSmartCore::percentEncode(value));
  }
  std::string url = "https://" + bench.cloud->apiHost() + "/api.json" + query;
  std::string body = "postData=" + VanyxSmartCore::percentEncode(params[std::string(kVanyxParamPostData)]);
  // curl expects HOST:PORT:ADDRESS here, so apiHost() has to carry the port. The URL keeps the
  // host name for the certificate check while the connection goes to loopback.
  std::string resolve = bench.cloud->apiHost() + ":127.0.0.1";
  curl_slist* resolveList = curl_slist_append(nullptr, resolve.c_str());
  std::string answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList);
  curl_easy_setopt(curl, CURLOPT_CAINFO, testbed::TestPki::shared().caCertPath().c_str());
  // curl keeps only the pointer, so body must outlive the last perform.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning any count other than size * n would make curl abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    answer.clear();
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("bare POST failed");
    benchmark::DoNotOptimize(answer);
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolveList);
  bareSecondsPerCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_SdkCall(benchmark::State& state) {
  BenchCloud& bench = benchCloud();
  VanyxSmartRequest request;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // A promise can be set only once, hence a new one per call. The callbacks capture it by
    // reference, which holds because get() blocks until one of them has fired.
    std::promise<bool> done;
    request.requestWithApiName(kApi, bench.post, "1.0", [&](const Value&) { done.set_value(true); },
                               [&](const VanyxError&) { done.set_value(false); });
    if (!done.get_future().get()) state.SkipWithError("SDK call failed");
  }
  double perCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.SetItemsProcessed(state.iterations());
  // Without a bare figure, as when a filter selects this benchmark alone, no ratio is reported;
  // 300 us against 200 us gives 1.5.
  if (bareSecondsPerCall > 0) state.counters["ratio"] = perCall / bareSecondsPerCall;
}

// Registered first so that its figure exists when the SDK benchmark runs. Real time is used
// because the calls mostly wait, which CPU time would miss.
BENCHMARK(BM_BareCurlPost)->UseRealTime();
BENCHMARK(BM_SdkCall)->UseRealTime();

}  // namespace
}  // namespace vanyx
