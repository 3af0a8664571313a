/*
 * Runs HttpSession against a real TLS server on loopback, so certificates, connection reuse,
 * compression, limits, cancelling and time-outs are tested over actual sockets. A test issues a
 * certificate, registers its handlers on LoopbackHttps, calls start() and sends through a session
 * whose resolver maps the test names to 127.0.0.1. Handlers run on the server's threads and
 * completions on a dispatch queue, so results come back through promises with bounded waits. Tests
 * that need a request to stay open block its handler in hold() until release().
 */
#include "platform/http/http_session.h"
#include <fmt/format.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/dispatch.h"
#include "testbed/support/exclusive_port.h"
#include "testbed/pki/test_pki.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

using testbed::TestPki;

// Certificates are issued for this name, and its ending is the one loopbackSession() resolves. A
// URL with the bare address would not match the certificate.
constexpr char kHost[] = "web.test.vanyx.example";

// A small HTTPS server on loopback with a certificate for `certHost`.
class LoopbackHttps {
 public:
  explicit LoopbackHttps(const testbed::PemFiles& pem)
      : server_(pem.certPath.c_str(), pem.keyPath.c_str()), port_(testbed::freeTcpPort()) {
    // A client's first TLS handshake loads the whole system trust store; on a busy machine under the
    // sanitizers that can take seconds.
    server_.set_read_timeout(60, 0);
    server_.set_write_timeout(60, 0);
    testbed::useExclusivePort(server_);
  }
  // The order matters. A handler still blocked in hold() would keep the server from finishing, so
  // it is let go first; stop() then makes listen_after_bind() return, and only after that can the
  // join end. The thread is not joinable if start() was never called or could not bind.
  ~LoopbackHttps() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::SSLServer& server() { return server_; }
  // The port is bound on the calling thread, so a client may connect as soon as this returns, even
  // if the new thread has not begun to accept. A failed bind returns before the thread is made.
  void start() {
    ASSERT_TRUE(server_.bind_to_port("127.0.0.1", port_));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path, const char* host = kHost) const {
    return fmt::format("https://{}:{}{}", host, port_, path);
  }
  // Blocks a handler until release().
  void hold() {
    std::unique_lock lock(mutex_);
    // The predicate covers a release() that comes before the handler gets here, as well as
    // spurious wake-ups.
    cv_.wait(lock, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  httplib::SSLServer server_;
  uint16_t port_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

// A session that trusts the test CA and sends every *.test.vanyx.example name to 127.0.0.1.
std::shared_ptr<HttpSession> loopbackSession(bool trustTestCa = true) {
  auto session = std::make_shared<HttpSession>();
  if (trustTestCa) {
    // The call returns something that tests true on failure, hence EXPECT_FALSE.
    EXPECT_FALSE(session->addTrustedCertificateFile(TestPki::shared().caCertPath()));
  }
  session->setResolver([](const std::string& host, uint16_t) -> std::optional<std::string> {
    // Only the address is replaced. The URL keeps the name, which is what the certificate check
    // and the Host header go by.
    if (host.ends_with(".test.vanyx.example")) return "127.0.0.1";
    return std::nullopt;
  });
  return session;
}

// Sends and waits (bounded) for the one completion, noting the queue it ran on.
struct Outcome {
  HttpResult result;
  bool onExpectedQueue = false;
  int calls = 0;
};

// The request is sent from inside a queue made for it and names no queue for the answer, so the
// session has to find the caller's queue by itself. onExpectedQueue records whether it did.
Outcome sendAndWait(HttpSession& session, HttpRequest request) {
  auto queue = DispatchQueue::create("test.http.caller");
  auto outcome = std::make_shared<Outcome>();
  std::promise<void> done;
  queue->sync([&] {
    session.send(std::move(request), [&, outcome, q = queue.get()](HttpResult result) {
      outcome->result = std::move(result);
      outcome->onExpectedQueue = q->isCurrent();
      // A promise can be set only once, and a second set_value would throw. The counter keeps a
      // repeated completion visible in calls instead.
      if (++outcome->calls == 1) done.set_value();
    });
  });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The promise is set while the completion is still running. This empty block waits behind it on
  // the queue, so the outcome is copied only after the completion has returned.
  queue->sync([] {});
  return *outcome;
}

HttpRequest post(std::string url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = {{"Content-Type", "application/json"}};
  return request;
}

TEST(HttpSessionTest, PostsOverVerifiedTlsReusesTheConnectionAndAnswersOnTheCallersQueue) {
  LoopbackHttps https(TestPki::shared().issue(kHost));
  https.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("echo:" + req.body, "text/plain");
    res.set_header("X-Seen-Host", req.get_header_value("Host"));
  });
  https.start();
  auto session = loopbackSession();

  Outcome first = sendAndWait(*session, post(https.url("/echo"), R"({"a":1})"));
  ASSERT_TRUE(first.result.ok()) << first.result.error->message;
  EXPECT_TRUE(first.onExpectedQueue);
  EXPECT_EQ(first.result.response.status, 200);
  EXPECT_EQ(first.result.response.body, R"(echo:{"a":1})");
  // The server set "X-Seen-Host", so finding it in lower case shows that names are matched without
  // regard to case. The value shows that Host carries the name and port of the URL, not the
  // address connected to.
  EXPECT_EQ(first.result.response.header("x-seen-host"), fmt::format("{}:{}", kHost, https.port()));
  const HttpTimings& t = first.result.response.timings;
  EXPECT_EQ(t.remoteAddress, "127.0.0.1");
  EXPECT_EQ(t.remotePort, https.port());
  EXPECT_FALSE(t.reusedConnection);
  EXPECT_GT(t.tlsHandshake, Duration::zero());
  EXPECT_GE(t.total, t.firstByte);

  // Same session, host and port as before, so the open connection must serve this request too.
  Outcome second = sendAndWait(*session, post(https.url("/echo"), "x"));
  ASSERT_TRUE(second.result.ok());
  EXPECT_TRUE(second.result.response.timings.reusedConnection);
  EXPECT_EQ(second.calls, 1);
}

TEST(HttpSessionTest, RefusesCertificatesThatAreUntrustedOrForAnotherName) {
  struct Case {
    const char* name;
    testbed::PemFiles pem;
    const char* urlHost;
    bool trustTestCa;
  };
  auto& pki = TestPki::shared();
  // Each row spoils one thing only: the issuer, the name in the certificate, or the session's
  // trust in the test CA. All must end in the same error.
  const Case cases[] = {
      {"other CA", pki.issueUntrusted(kHost), kHost, true},
      {"other name", pki.issue("other.test.vanyx.example"), kHost, true},
      {"system store only", pki.issue(kHost), kHost, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a new server and a new session, so no connection or trust carries over from
    // the row before.
    LoopbackHttps https(c.pem);
    https.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    https.start();
    auto session = loopbackSession(c.trustTestCa);
    HttpRequest request;
    request.url = https.url("/", c.urlHost);
    Outcome outcome = sendAndWait(*session, request);
    // Must be fatal, as the lines below read the error.
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error->domain, kVanyxHttpErrorDomain);
    EXPECT_EQ(outcome.result.error->code, VanyxHttpErrorServerCertificateUntrusted);
    EXPECT_EQ(outcome.calls, 1);
  }
}

TEST(HttpSessionTest, InflatesCompressedAnswers) {
  LoopbackHttps https(TestPki::shared().issue(kHost));
  // 20000 equal characters shrink to very little, so the compressed size cannot be mistaken for
  // the real one. The server compresses by content type, and JSON is among the types it does this
  // for.
  std::string text(20000, 'v');
  https.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "application/json");
  });
  https.start();
  auto session = loopbackSession();
  HttpRequest request;
  request.url = https.url("/big");
  Outcome outcome = sendAndWait(*session, request);
  ASSERT_TRUE(outcome.result.ok()) << outcome.result.error->message;
  EXPECT_TRUE(outcome.result.response.header("Content-Encoding").has_value());
  // bytesReceived counts what came over the wire, so it stays below 20000 while the body has its
  // full length again. Content-Encoding remains visible although the body is already inflated.
  EXPECT_LT(outcome.result.response.timings.bytesReceived, static_cast<int64_t>(text.size()));
  EXPECT_EQ(outcome.result.response.body, text);
}

TEST(HttpSessionTest, ARequestsByteLimitRefusesLargerAnswersAnnouncedOrNot) {
  LoopbackHttps https(TestPki::shared().issue(kHost));
  const std::string text(5000, 'b');
  https.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "application/octet-stream");
  });
  https.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      // The provider is called again with the offset reached so far. 5000 bytes go out as five
      // pieces of 1000, and the sixth call, at offset 5000, ends the answer.
      if (offset >= text.size()) {
        sink.done();
        return true;
      }
      return sink.write(text.data() + offset, std::min<size_t>(1000, text.size() - offset));
    });
  });
  https.start();
  auto session = loopbackSession();
  struct Row {
    const char* path;
    size_t limit;
    bool ok;
  };
  // The body has 5000 bytes, so a limit of 4999 refuses it, 5000 just lets it through and 0 means
  // no limit. "/sized" announces its length in advance; "/chunked" does not, so there the excess
  // shows only while the body is being read.
  for (const Row& row : {Row{"/sized", 4999, false}, Row{"/chunked", 4999, false}, Row{"/sized", 5000, true},
                         Row{"/chunked", 5000, true}, Row{"/chunked", 0, true}}) {
    SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.limit));
    HttpRequest request;
    request.url = https.url(row.path);
    // Rules out compression, so that the bytes sent and the bytes of the body are the same number.
    request.headers = {{"Accept-Encoding", "identity"}};
    request.maxResponseBytes = row.limit;
    Outcome outcome = sendAndWait(*session, request);
    EXPECT_EQ(outcome.calls, 1);
    if (row.ok) {
      ASSERT_TRUE(outcome.result.ok()) << outcome.result.error->message;
      EXPECT_EQ(outcome.result.response.body, text);
    } else {
      ASSERT_FALSE(outcome.result.ok());
      EXPECT_EQ(outcome.result.error->code, VanyxHttpErrorDataLengthExceedsMaximum);
    }
  }
}

TEST(HttpSessionTest, UploadSendsExactlyTheGivenHeadersAndFailsOnAnErrorStatus) {
  LoopbackHttps https(TestPki::shared().issue(kHost));
  // The handler writes on a server thread and the test reads on its own, so both take this lock.
  std::mutex mutex;
  httplib::Headers seen;
  std::string seenBody;
  https.server().Put("/ok", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = req.headers;
    seenBody = req.body;
    res.status = 200;
  });
  https.server().Put("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom", "text/plain");
  });
  https.start();
  auto session = loopbackSession();

  // Unlike send() in sendAndWait(), the queue for the completion is named here, so this can be
  // called from a thread that belongs to no queue.
  auto upload = [&](const std::string& path) {
    std::promise<HttpResult> done;
    session->upload(https.url(path), "file-bytes", {{"Content-Type", "application/octet-stream"}, {"x-sig", "abc"}},
                    [&](HttpResult r) { done.set_value(std::move(r)); }, globalQueue());
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  };

  HttpResult ok = upload("/ok");
  ASSERT_TRUE(ok.ok()) << ok.error->message;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seenBody, "file-bytes");
    std::set<std::string> names;
    for (const auto& [name, value] : seen) {
      // httplib adds these four entries to the request's headers itself; the client did not send
      // them.
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
        std::string lower = name;
        // tolower is undefined for negative values, which a plain char may hold, hence the cast to
        // unsigned char.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        names.insert(lower);
      }
    }
    // Besides the two headers given, only Host and Content-Length may appear. A default such as
    // User-Agent or Accept would fail the comparison.
    EXPECT_EQ(names, (std::set<std::string>{"host", "content-length", "content-type", "x-sig"}));
  }

  HttpResult failed = upload("/fail");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error->code, VanyxHttpErrorBadServerResponse);
  // An error status is a failure for an upload, but the status stays readable in userInfo and the
  // server's body in the response.
  EXPECT_EQ(failed.error->userInfo[std::string(kVanyxHttpStatusCodeKey)], 500);
  EXPECT_EQ(failed.response.body, "boom");
}

TEST(HttpSessionTest, CancelEndsTheRequestOnceWithACancelledError) {
  LoopbackHttps https(TestPki::shared().issue(kHost));
  std::promise<void> arrived;
  https.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    arrived.set_value();
    https.hold();
    res.set_content("late", "text/plain");
  });
  https.start();
  auto session = loopbackSession();
  std::atomic<int> calls{0};
  std::promise<HttpResult> done;
  HttpRequest request;
  request.url = https.url("/slow");
  auto task = session->send(request, [&](HttpResult r) {
    if (++calls == 1) done.set_value(std::move(r));
  }, globalQueue());
  // Once the handler has been reached the request is truly under way, so the cancel below cannot
  // merely remove one that was never sent.
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  task->cancel();
  // Cancelling again must be harmless and must not produce a second completion.
  task->cancel();
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  HttpResult result = future.get();
  EXPECT_EQ(result.error->code, VanyxHttpErrorCancelled);
  // The handler now answers a request that has already ended; that late answer must not reach the
  // completion.
  https.release();
  session.reset();  // joins the session thread: nothing else can arrive
  EXPECT_EQ(calls.load(), 1);
}

TEST(HttpSessionTest, TimeoutRunsOnTheSdkClock) {
  ManualClock clock;
  LoopbackHttps https(TestPki::shared().issue(kHost));
  std::promise<void> arrived;
  https.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    arrived.set_value();
    https.hold();
    res.set_content("late", "text/plain");
  });
  https.start();
  auto session = loopbackSession();
  std::promise<HttpResult> done;
  HttpRequest request;
  request.url = https.url("/slow");
  request.timeout = std::chrono::seconds(10);
  session->send(request, [&](HttpResult r) { done.set_value(std::move(r)); }, globalQueue());
  // The clock is moved only after the server has the request, so the time-out hits a request that
  // is waiting for its answer.
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  clock.advance(std::chrono::seconds(9));
  auto future = done.get_future();
  // After 9 of the 10 seconds nothing may have arrived. Waiting 0 ms only looks at the future
  // without giving it more time.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  // The tenth second reaches the limit. The 20 seconds here are real time and merely bound the
  // delivery of the result. The outcome is stored first so that the handler is released before an
  // ASSERT can leave the test.
  const bool ended = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  https.release();
  ASSERT_TRUE(ended);
  const HttpResult result = future.get();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, VanyxHttpErrorTimedOut);
}

TEST(HttpSessionTest, RefusesHeaderInjectionAndPlainHttp) {
  auto session = loopbackSession();
  HttpRequest injected;
  injected.url = fmt::format("https://{}:1/", kHost);
  // The line break in the value would start a second header of its own on the wire, so the whole
  // request must be refused.
  injected.headers = {{"X-A", "v\r\nX-Evil: 1"}};
  EXPECT_EQ(sendAndWait(*session, injected).result.error->code, VanyxHttpErrorBadURL);
  HttpRequest plain;
  // Plain http is refused even for loopback. Getting VanyxHttpErrorBadURL shows that the scheme is
  // what was rejected, not a failed attempt to connect.
  plain.url = "http://127.0.0.1:1/";
  EXPECT_EQ(sendAndWait(*session, plain).result.error->code, VanyxHttpErrorBadURL);
}

}  // namespace
}  // namespace vanyx
