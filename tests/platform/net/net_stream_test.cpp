/*
 * Tests NetStream against loopback peers: TLS with a server name separate from the address, trust
 * failures, refused and closed connections, time-outs, and silence after close. PeerServer plays
 * the other end on its own thread, in a mode that the test picks. EventLog turns the stream's
 * callbacks into flags and collected bytes, which the test waits for under a mutex. Many waits
 * accept either success or an error, so that a wrong outcome is seen at once instead of after the
 * 30-second bound.
 */
#include "platform/net/net_stream.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "foundation/dispatch.h"
#include "testbed/pki/test_pki.h"

namespace vanyx {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Issued into the server certificates and passed as the name to verify, because the streams
// connect to the address 127.0.0.1.
constexpr const char* kServerName = "echo.test.vanyx.example";

// A loopback peer on its own thread: a TLS echo server, or a TCP server that stays silent or hangs up.
class PeerServer {
 public:
  enum class Mode { TlsEcho, TlsEchoUntrustedCert, Silent, HangUp };

  // Port 0 lets the system pick a free port, which port() then reports. The acceptor listens as
  // soon as it is constructed, so a client can connect before the thread runs.
  explicit PeerServer(Mode mode) : mode_(mode), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (mode == Mode::TlsEcho || mode == Mode::TlsEchoUntrustedCert) {
      auto& pki = testbed::TestPki::shared();
      // Both certificates are issued for the same name, so the untrusted mode differs in the
      // issuer and not in the name.
      auto files = mode == Mode::TlsEcho ? pki.issue(kServerName) : pki.issueUntrusted(kServerName);
      ssl_.use_certificate_chain_file(files.certPath);
      ssl_.use_private_key_file(files.keyPath, asio::ssl::context::pem);
    }
    // Must come before the thread starts, because io_.run() returns at once when there is no
    // pending work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping makes run() return even with operations pending. The join has to finish before the
  // members are destroyed, since the thread uses them and a joinable std::thread ends the process
  // when destroyed.
  ~PeerServer() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Owned by the handlers of its pending operation through shared_ptr, and freed when an error
  // ends the chain without starting another one.
  struct Connection {
    explicit Connection(tcp::socket s, asio::ssl::context& ctx) : tls(std::move(s), ctx) {}
    asio::ssl::stream<tcp::socket> tls;
    std::array<char, 1024> buffer{};
  };

  // Starts itself again after each connection, so one server takes any number of clients until an
  // accept fails.
  void accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (ec) return;
      // Keeps the socket open without reading from it; dropped here, it would close as in HangUp
      // mode.
      if (mode_ == Mode::Silent) silent_.push_back(std::move(socket));
      if (mode_ == Mode::TlsEcho || mode_ == Mode::TlsEchoUntrustedCert) {
        auto c = std::make_shared<Connection>(std::move(socket), ssl_);
        c->tls.async_handshake(asio::ssl::stream_base::server, [this, c](const asio::error_code& e) {
          if (!e) echo(c);
        });
      }
      accept();  // HangUp: the socket closes when it goes out of scope
    });
  }

  // Reads up to 1024 bytes, writes them all back and only then reads again, so the buffer is not
  // overwritten while it is being sent.
  void echo(std::shared_ptr<Connection> c) {
    c->tls.async_read_some(asio::buffer(c->buffer), [this, c](const asio::error_code& ec, size_t n) {
      if (ec) return;
      asio::async_write(c->tls, asio::buffer(c->buffer.data(), n), [this, c](const asio::error_code& e, size_t) {
        if (!e) echo(c);
      });
    });
  }

  Mode mode_;
  // Declared before the acceptor and the sockets, which use it and are therefore destroyed first.
  asio::io_context io_;
  asio::ssl::context ssl_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> silent_;
  std::thread thread_;
};

// Collects a stream's events and waits (bounded) for them.
struct EventLog {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false, opened = false, closed = false;
  std::optional<VanyxError> error;
  std::string data;

  // The callbacks point to this log, so it must outlive the stream's events. The tests declare the
  // log before the stream for that reason.
  NetStreamEvents events() {
    NetStreamEvents e;
    e.connected = [this] { update([&] { connected = true; }); };
    e.opened = [this] { update([&] { opened = true; }); };
    // Appends, because the bytes of one write may arrive in several pieces.
    e.received = [this](const Bytes& b) { update([&] { data.append(b.begin(), b.end()); }); };
    e.failed = [this](const VanyxError& err) { update([&] { error = err; }); };
    e.closed = [this] { update([&] { closed = true; }); };
    return e;
  }
  template <typename Fn>
  void update(Fn fn) {
    std::lock_guard lock(mutex);
    fn();
    changed.notify_all();
  }
  // Also succeeds for an event that came before the call. The predicate runs with the mutex held,
  // so it may read the fields but must not call update.
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return pred(*this); });
  }
};

// The host to connect to and the name to verify are set apart: the first is always the loopback
// address, the second is the caller's choice.
NetStreamOptions tlsOptions(uint16_t port, std::string domainName) {
  NetStreamOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  options.tls = true;
  options.trust.caFiles = {testbed::TestPki::shared().caCertPath()};
  options.trust.domainName = std::move(domainName);
  return options;
}

NetStreamOptions plainOptions(uint16_t port) {
  NetStreamOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  return options;
}

class NetStreamTest : public ::testing::Test {
 protected:
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("net.test");
};

TEST_F(NetStreamTest, TlsToAnAddressVerifiesTheSeparateServerNameAndCarriesBytes) {
  PeerServer server(PeerServer::Mode::TlsEcho);
  EventLog log;
  auto stream = NetStream::create(tlsOptions(server.port(), kServerName), queue_);
  stream->write({'p', 'r', 'e'});  // queued before the stream opened
  stream->open(log.events());
  // Waiting for either outcome lets a failed handshake show its message in the next line.
  ASSERT_TRUE(log.waitFor([](auto& l) { return l.opened || l.error; })) << "no open event";
  ASSERT_FALSE(log.error) << log.error->message;
  EXPECT_TRUE(log.connected);
  EXPECT_EQ(stream->peerAddress(), "127.0.0.1");
  EXPECT_EQ(stream->peerPort(), server.port());
  stream->write({'-', 'h', 'i'});
  // Both writes must come back in order, the one queued before the open first.
  EXPECT_TRUE(log.waitFor([](auto& l) { return l.data == "pre-hi"; })) << log.data;
  stream->close();
}

TEST_F(NetStreamTest, UntrustedOrMisnamedServersFailTheTrustEvaluation) {
  struct Case {
    const char* what;
    PeerServer::Mode mode;
    std::string domainName;
    bool addTestCa;
  } cases[] = {
      {"certificate for another name", PeerServer::Mode::TlsEcho, "other.test.vanyx.example", true},
      {"name left to the address connected to", PeerServer::Mode::TlsEcho, "", true},
      {"certificate from an unknown CA", PeerServer::Mode::TlsEchoUntrustedCert, kServerName, true},
      {"test CA not added (system store only)", PeerServer::Mode::TlsEcho, kServerName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerServer server(c.mode);
    EventLog log;
    NetStreamOptions options = tlsOptions(server.port(), c.domainName);
    // Without the extra CA file, the test CA's certificate has no trusted issuer.
    if (!c.addTestCa) options.trust.caFiles.clear();
    auto stream = NetStream::create(options, queue_);
    stream->open(log.events());
    ASSERT_TRUE(log.waitFor([](auto& l) { return l.opened || l.error; }));
    ASSERT_TRUE(log.error);
    // A stream that fails the check must not have reported itself open, since its owner could then
    // start to send.
    EXPECT_FALSE(log.opened);
    EXPECT_EQ(log.error->domain, kVanyxNetErrorDomain);
    EXPECT_EQ(log.error->code, kVanyxNetErrorServerTrust) << log.error->message;
  }
}

TEST_F(NetStreamTest, MissingTrustFileIsAnErrorNotASkippedCheck) {
  PeerServer server(PeerServer::Mode::TlsEcho);
  EventLog log;
  NetStreamOptions options = tlsOptions(server.port(), kServerName);
  // The valid CA file is still listed and would be enough to verify this server, so an error here
  // shows that the unreadable file was not passed over.
  options.trust.caFiles.push_back("/nonexistent/ca.pem");
  auto stream = NetStream::create(options, queue_);
  stream->open(log.events());
  ASSERT_TRUE(log.waitFor([](auto& l) { return l.opened || l.error; }));
  ASSERT_TRUE(log.error);
  EXPECT_EQ(log.error->code, kVanyxNetErrorTls);
}

TEST_F(NetStreamTest, RefusedConnectionAndPeerHangUp) {
  uint16_t closedPort;
  {
    // Exists only to obtain a port number. Its destructor closes the acceptor, so that nothing
    // listens there when the stream connects.
    PeerServer gone(PeerServer::Mode::Silent);
    closedPort = gone.port();
  }
  EventLog refused;
  auto a = NetStream::create(plainOptions(closedPort), queue_);
  a->open(refused.events());
  ASSERT_TRUE(refused.waitFor([](auto& l) { return l.error.has_value(); }));
  EXPECT_EQ(refused.error->code, kVanyxNetErrorConnectionRefused);

  PeerServer hangUp(PeerServer::Mode::HangUp);
  EventLog ended;
  auto b = NetStream::create(plainOptions(hangUp.port()), queue_);
  b->open(ended.events());
  ASSERT_TRUE(ended.waitFor([](auto& l) { return l.closed || l.error; }));
  // A plain stream opens once TCP is connected, so a peer that hangs up gives opened and then
  // closed, and not an error.
  EXPECT_TRUE(ended.opened);
  EXPECT_TRUE(ended.closed);
  EXPECT_FALSE(ended.error);
}

TEST_F(NetStreamTest, ConnectAndReadTimeOutsRunOnTheSdkClock) {
  // Created before the streams, so that their time-outs are measured on it and the test needs no
  // real waiting.
  ManualClock clock;
  PeerServer silent(PeerServer::Mode::Silent);

  // A TLS handshake that never gets an answer: the connect time-out covers it.
  EventLog handshake;
  NetStreamOptions tls = tlsOptions(silent.port(), kServerName);
  tls.connectTimeout = 10s;
  auto a = NetStream::create(tls, queue_);
  a->open(handshake.events());
  // TCP must be up before the clock moves, so that the time-out strikes during the handshake and
  // not during the connect.
  ASSERT_TRUE(handshake.waitFor([](auto& l) { return l.connected; }));
  // One second short of the 10-second limit, so nothing may be reported yet.
  clock.advance(9s);
  EXPECT_FALSE(handshake.error);
  clock.advance(1s);
  ASSERT_TRUE(handshake.waitFor([](auto& l) { return l.error.has_value(); }));
  EXPECT_EQ(handshake.error->code, kVanyxNetErrorTimedOut);

  // An open plain stream on which nothing arrives.
  EventLog quiet;
  NetStreamOptions plain = plainOptions(silent.port());
  plain.readTimeout = 5s;
  auto b = NetStream::create(plain, queue_);
  b->open(quiet.events());
  // The clock already stands at 10 seconds, but this stream opens afterwards, so its 5 seconds
  // count from there.
  ASSERT_TRUE(quiet.waitFor([](auto& l) { return l.opened; }));
  clock.advance(5s);
  ASSERT_TRUE(quiet.waitFor([](auto& l) { return l.error.has_value(); }));
  EXPECT_EQ(quiet.error->code, kVanyxNetErrorTimedOut);
}

TEST_F(NetStreamTest, NoEventAfterClose) {
  PeerServer server(PeerServer::Mode::HangUp);
  EventLog log;
  auto stream = NetStream::create(plainOptions(server.port()), queue_);
  // Opened and closed within one task of the owner's queue, so that no event can reach the owner in between
  // (on a loaded machine the connection could otherwise open, and be reported, before the close).
  queue_->sync([&] {
    stream->open(log.events());
    stream->close();
    // Closing a second time must also raise no event.
    stream->close();
  });
  // Waits until the work queued so far has run; the same call after the sleep covers what arrived
  // in the meantime.
  queue_->sync([] {});
  std::this_thread::sleep_for(50ms);  // lets a late network event reach the queue, if one were sent
  queue_->sync([] {});
  std::lock_guard lock(log.mutex);
  EXPECT_FALSE(log.opened || log.closed || log.error);
}

}  // namespace
}  // namespace vanyx
