// VanyxSmartMbedTLS on loopback against a simulated device that speaks TLS-PSK as the client.
#include "foundation/crypto/mbed_tls.h"

#include <gtest/gtest.h>
#include <mbedtls/ssl.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>

#include "foundation/dispatch.h"
#include "testbed/device_tls/psk_tls_device.h"
#include "testbed/pki/test_pki.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

using testbed::PskTlsDevice;
using namespace std::chrono_literals;

// Tests that build a PskTlsDevice without options still expect its handshake to return 0, so this
// key and the identity below have to match the device's own defaults.
const Bytes kDefaultPsk{'8', '7', '0', '2', '1', '9'};
const std::string kDefaultIdentity = "vbo_urjfiewv";

// Plays the session's owner the way the pairing helper does: starts the handshake once connected and
// re-arms a read after every received chunk. Records every event in order.
class Recorder : public VanyxSmartMbedTLSDelegate {
 public:
  Bytes psk = kDefaultPsk;
  std::string identity = kDefaultIdentity;

  void mbedTLSDidBeginning(VanyxSmartMbedTLS&) override { add("beginning"); }
  void mbedTLSDidEnding(VanyxSmartMbedTLS&) override { add("ending"); }
  void mbedTLSDidConnected(VanyxSmartMbedTLS& tls) override {
    // Recorded before the handshake starts, so "connected" stands ahead of "handshake" or
    // "close:12" in the event list.
    add("connected", true);
    tls.startHandshakeWithPers("ssl_server", psk, identity);
  }
  void mbedTLSDidCloseWithError(VanyxSmartMbedTLS&, const VanyxError& e) override {
    add("close:" + std::to_string(e.code), true, e);
  }
  void mbedTLSDidHandshake(VanyxSmartMbedTLS&) override { add("handshake", true); }
  void mbedTLSDidWrite(VanyxSmartMbedTLS&) override { add("write", true); }
  void mbedTLSDidWriteFailedWithData(VanyxSmartMbedTLS&, const Bytes& d) override {
    // The size goes into the event name, so a test can check how much data came back: 8 << 20
    // bytes give "writeFailed:8388608".
    add("writeFailed:" + std::to_string(d.size()));
  }
  void mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& d) override {
    // The next read is armed before the chunk is stored. Chunks add no event, because their number
    // depends on how the stream is split and would make the exact event lists unstable.
    tls.startReceiveData();
    std::lock_guard lock(mutex_);
    received_.insert(received_.end(), d.begin(), d.end());
    ++chunks_;
    changed_.notify_all();
  }
  void mbedTLSDidReceiveFailedWithError(VanyxSmartMbedTLS&, const VanyxError& e) override {
    add("receiveFailed:" + std::to_string(e.code), true, e);
  }

  // Waits (bounded) until the event has been seen; false if it never came.
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    // Searches the whole history, so an event recorded before the call counts at once and cannot
    // be missed. For the same reason a second event of the same name is not told apart from the
    // first.
    return changed_.wait_for(lock, 10s, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  bool waitForBytes(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<VanyxError> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  Bytes received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool offMainThread() const { return offMain_; }

 private:
  // With `onMain` set, a call from another thread raises a flag that stays up for the recorder's
  // life. "beginning", "ending" and "writeFailed" leave it out, so offMainThread() says nothing
  // about them.
  void add(std::string event, bool onMain = false, std::optional<VanyxError> error = std::nullopt) {
    if (onMain && !isMainThread()) offMain_ = true;
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    // Stored under the same lock as the event and before the wake-up, so a test that has waited
    // for "close:12" can read errors().at(0) right away.
    if (error) errors_.push_back(*error);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<VanyxError> errors_;
  Bytes received_;
  int chunks_ = 0;
  std::atomic<bool> offMain_{false};
};

// A completion block's outcome, waited for with a bound.
struct Completion {
  std::promise<std::optional<VanyxError>> promise;
  // Members are initialized in the order they are declared, so the promise has to stay above the
  // future taken from it.
  std::future<std::optional<VanyxError>> future = promise.get_future();
  // Both handlers share this counter. A value of 1 therefore proves that just one of success and
  // failure ran, and that it ran once.
  std::atomic<int> calls{0};
  VanyxSuccessHandler success() {
    // Only the first call sets the promise, as a second set_value would throw; later calls still
    // count. The lambda holds `this`, so the Completion has to outlive the operation it is given
    // to.
    return [this] { if (calls++ == 0) promise.set_value(std::nullopt); };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) { if (calls++ == 0) promise.set_value(e); };
  }
  // An empty optional means success, a value is the failure's error. The future gives up its
  // result here, so call this once per Completion.
  std::optional<VanyxError> get() {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  // The cast keeps the value modulo 256: with seed 1 the bytes run 1, 32, 63 and so on, and at i =
  // 9 the sum 280 becomes 24. As 31 is odd, a value comes back only after 256 bytes, so most lost
  // or misplaced pieces show up in a comparison.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
  return b;
}

class MbedTLSTest : public testing::Test {
 protected:
  void SetUp() override { tls->setDelegate(recorder); }
  // Also runs after an ASSERT has left the test body early. Tests that have closed the session
  // themselves can go through it again, since a close with nothing open reports no event.
  void TearDown() override { tls->closeAllTcpClient(); }

  // Connects to the device and runs both sides of the handshake; the device's result.
  int connectAndHandshake(PskTlsDevice& device, Completion* connect = nullptr) {
    // The device needs a thread of its own, because accept and handshake wait for the phone, which
    // is started only on the next line. The launch policy matters: a deferred task would not begin
    // until get(). A failed accept gives -1, which no caller takes for success.
    auto deviceSide = std::async(std::launch::async, [&] { return device.accept() ? device.handshake() : -1; });
    tls->initTcpClientWithHost("127.0.0.1", device.portText(), connect ? connect->success() : nullptr,
                               connect ? connect->failure() : nullptr);
    // Nothing here starts the phone's half of the handshake: the Recorder does that from its
    // "connected" callback.
    return deviceSide.get();
  }

  std::shared_ptr<VanyxSmartMbedTLS> tls = VanyxSmartMbedTLS::create();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(MbedTLSTest, HandshakeThenDataBothWaysBeyondOneRecord) {
  PskTlsDevice device;
  Completion connect;
  EXPECT_FALSE(tls->hasTcpConnection());
  ASSERT_EQ(connectAndHandshake(device, &connect), 0);
  EXPECT_EQ(connect.get(), std::nullopt);
  // The device can finish before the phone's delegate is told, so its result alone does not show
  // that the session is ready on this side.
  ASSERT_TRUE(recorder->waitFor("handshake"));
  EXPECT_TRUE(tls->hasTcpConnection());
  // The first read has to be asked for; after that the Recorder arms the next one with every
  // chunk.
  tls->startReceiveData();

  // A TLS record carries at most 16384 bytes of plaintext, so 20000 bytes need two records and the
  // 40000 sent back below need three.
  const Bytes up = pattern(20000, 1);
  Completion sent;
  tls->sendTLSDataWithType(20, up, sent.success(), sent.failure());
  EXPECT_EQ(device.read(up.size()), up);
  EXPECT_EQ(sent.get(), std::nullopt);

  const Bytes down = pattern(40000, 7);
  ASSERT_EQ(device.write(down), 0);
  ASSERT_TRUE(recorder->waitForBytes(down.size()));
  EXPECT_EQ(recorder->received(), down);

  // "write" stands here once although the data went out in more than one record: the event belongs
  // to the whole send.
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "connected", "handshake", "write"}));
  EXPECT_EQ(connect.calls, 1);
  EXPECT_EQ(sent.calls, 1);
  EXPECT_FALSE(recorder->offMainThread());
  tls->closeAllTcpClient();
  EXPECT_FALSE(tls->hasTcpConnection());
}

TEST_F(MbedTLSTest, WrongKeyOrIdentityFailsTheHandshakeWith12) {
  struct Case {
    const char* what;
    Bytes psk;
    std::string identity;
  };
  // Each case changes one of the two values on the device and keeps the other right, while the
  // phone's Recorder stays with the defaults. Either mismatch alone has to end in the same error.
  for (const Case& c : {Case{"key", {'1', '2', '3'}, kDefaultIdentity}, Case{"identity", kDefaultPsk, "other"}}) {
    // A recorder and session per case, so that the exact event list below starts empty.
    auto owner = std::make_shared<Recorder>();
    auto session = VanyxSmartMbedTLS::create();
    session->setDelegate(owner);
    PskTlsDevice::Options options;
    options.psk = c.psk;
    options.identity = c.identity;
    PskTlsDevice device(options);
    auto deviceSide = std::async(std::launch::async, [&] { return device.accept() ? device.handshake() : -1; });
    session->initTcpClientWithHost("127.0.0.1", device.portText(), nullptr, nullptr);
    EXPECT_NE(deviceSide.get(), 0) << c.what;
    ASSERT_TRUE(owner->waitFor("close:12")) << c.what;
    // After a failed handshake the list ends with the close: neither "handshake" nor "ending"
    // comes with it.
    EXPECT_EQ(owner->events(), (std::vector<std::string>{"beginning", "connected", "close:12"})) << c.what;
    EXPECT_EQ(owner->errors().at(0).message, "SSL handshake failed. (mbedtls_ssl_handshake)");
    EXPECT_EQ(owner->errors().at(0).domain, kVanyxSmartMbedTLSErrorDomain);
  }
}

TEST_F(MbedTLSTest, RefusedConnectionFailsWith8) {
  Completion connect;
  tls->initTcpClientWithHost("127.0.0.1", std::to_string(testbed::freeTcpPort()), connect.success(),
                             connect.failure());
  const auto error = connect.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 8);
  EXPECT_EQ(error->message, "TCP connect failed. (mbedtls_net_connect)");
  ASSERT_TRUE(recorder->waitFor("close:8"));
  // Without a connection there is no "connected", so the Recorder never starts a handshake and the
  // failure is reported once to the delegate and once to the completion block.
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "close:8"}));
}

TEST_F(MbedTLSTest, PeerCloseNotifyGives14ThenReceiveFailedAndIsAnswered) {
  PskTlsDevice device;
  ASSERT_EQ(connectAndHandshake(device), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  tls->startReceiveData();
  ASSERT_EQ(device.closeNotify(), 0);
  ASSERT_TRUE(recorder->waitFor("receiveFailed:14"));
  Bytes rest;
  EXPECT_EQ(device.readOnce(rest), MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY);  // our own close notification
  // -0x7880 is MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY in hex, the same code the device just got. The
  // first stored error is the one of "close:14", which comes before "receiveFailed:14".
  EXPECT_EQ(recorder->errors().at(0).message, "Read failed. (mbedtls_ssl_read returned -0x7880)");

  tls->closeAllTcpClient();
  tls->closeAllTcpClient();  // nothing left to close
  // Read without a wait, so "ending" has to be delivered before closeAllTcpClient returns. It
  // comes even though the peer's close was already reported, and the second call adds no other.
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "connected", "handshake", "close:14",
                                                          "receiveFailed:14", "ending"}));
}

TEST_F(MbedTLSTest, DroppedTcpConnectionGives14) {
  PskTlsDevice device;
  ASSERT_EQ(connectAndHandshake(device), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  tls->startReceiveData();
  device.dropConnection();
  // The last event of the failure; once it is there, "close:14" is in the list too and the
  // comparison below cannot run too early.
  ASSERT_TRUE(recorder->waitFor("receiveFailed:14"));
  EXPECT_EQ(recorder->events(),
            (std::vector<std::string>{"beginning", "connected", "handshake", "close:14", "receiveFailed:14"}));
}

TEST_F(MbedTLSTest, WriteToAGoneDeviceFailsWith13AndClosesTheSession) {
  PskTlsDevice device;
  ASSERT_EQ(connectAndHandshake(device), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  device.dropConnection();
  // More than the loopback socket buffers hold, so the write meets the reset.
  const Bytes big = pattern(8 << 20, 3);
  Completion sent;
  tls->sendTLSDataWithType(20, big, sent.success(), sent.failure());
  const auto error = sent.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 13);
  // rfind from position 0 is a prefix test. The mbedTLS code after "-0x" is left open and only the
  // fixed text is compared.
  EXPECT_EQ(error->message.rfind("Write failed. (mbedtls_ssl_write returned -0x", 0), 0u);
  ASSERT_TRUE(recorder->waitFor("close:13"));
  // The size is that of the whole send, 8388608, whatever part of it had gone out before the
  // failure.
  ASSERT_TRUE(recorder->waitFor("writeFailed:" + std::to_string(big.size())));
  EXPECT_EQ(sent.calls, 1);
}

TEST_F(MbedTLSTest, CloseEndsTheWaitingReadAndTheOldSessionStaysSilent) {
  PskTlsDevice first;
  ASSERT_EQ(connectAndHandshake(first), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  // Leaves a read waiting with nothing to receive, which the close on the next line has to end.
  tls->startReceiveData();
  tls->closeAllTcpClient();
  Bytes rest;
  // Zero and any negative mbedTLS code both count as the end; only received bytes would fail this.
  EXPECT_LE(first.readOnce(rest), 0);  // the device sees the connection end

  PskTlsDevice second;
  // The same session object connects again, with the same recorder, so anything late from the
  // first connection would land in this event list.
  ASSERT_EQ(connectAndHandshake(second), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  tls->startReceiveData();
  ASSERT_EQ(second.write({1, 2, 3}), 0);
  ASSERT_TRUE(recorder->waitForBytes(3));
  // Draining the main queue once more lets any late event of the first session show up.
  vanyxsdk_dispatch_sync_on_main_thread([] {});
  // The first connection leaves just "ending": the read cut off by our own close reports neither
  // "close:14" nor "receiveFailed:14".
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "connected", "handshake", "ending",
                                                          "beginning", "connected", "handshake"}));
}

TEST_F(MbedTLSTest, SendWithoutDataOrSessionFailsWith13AndTellsTheDelegateNothing) {
  Completion noData;
  tls->sendTLSDataWithType(20, std::nullopt, noData.success(), noData.failure());
  // Checked before get() has waited for anything, so the failure block must have run inside the
  // send call.
  EXPECT_EQ(noData.calls, 1);  // at once
  EXPECT_EQ(noData.get()->code, 13);

  Completion noSession;
  tls->sendTLSDataWithType(20, Bytes{1, 2}, noSession.success(), noSession.failure());
  EXPECT_EQ(noSession.get()->code, 13);
  vanyxsdk_dispatch_sync_on_main_thread([] {});
  // Only the completion block hears of these failures. A write that fails on an open session also
  // gives "close:13" and "writeFailed".
  EXPECT_TRUE(recorder->events().empty());
}

TEST_F(MbedTLSTest, CertificatesAreInstalledOnlyWhenProvided) {
  auto& pki = testbed::TestPki::shared();
  const auto files = pki.issue("device-hotspot");
  tls->setEnableCertificates(true);

  // Nothing provided: the step is skipped and the PSK handshake goes on.
  {
    PskTlsDevice device;
    ASSERT_EQ(connectAndHandshake(device), 0);
    ASSERT_TRUE(recorder->waitFor("handshake"));
    // Ends this connection so that the same session, with certificates still enabled, can connect
    // to the second device.
    tls->closeAllTcpClient();
  }
  // Provided: the device verifies the certificate the phone presents.
  {
    // A copy: the changes count only once setSettings hands them back, which is done before the
    // connection starts.
    auto settings = tls->settings();
    settings.certificateChainPem = readFile(files.certPath);
    settings.privateKeyPem = readFile(files.keyPath);
    tls->setSettings(settings);
    PskTlsDevice::Options options;
    options.caPem = readFile(pki.caCertPath());
    PskTlsDevice device(options);
    ASSERT_EQ(connectAndHandshake(device), 0);
  }
}

TEST_F(MbedTLSTest, CertificatesThatDoNotParseFailTheStart) {
  auto& pki = testbed::TestPki::shared();
  const auto files = pki.issue("device-hotspot");
  struct Case {
    std::string chain, key;
    int64_t code;
  };
  // The second case has a readable chain so that the key is what fails. The two codes, 9 and 16,
  // tell the caller which of the two inputs was bad.
  for (const Case& c : {Case{"not a certificate", "", 9}, Case{readFile(files.certPath), "not a key", 16}}) {
    auto owner = std::make_shared<Recorder>();
    auto session = VanyxSmartMbedTLS::create();
    session->setDelegate(owner);
    session->setEnableCertificates(true);
    auto settings = session->settings();
    settings.certificateChainPem = c.chain;
    settings.privateKeyPem = c.key;
    session->setSettings(settings);
    Completion connect;
    // Only gives the phone a port to connect to. The device never accepts or answers, as the start
    // fails on the phone's own input.
    PskTlsDevice device;
    session->initTcpClientWithHost("127.0.0.1", device.portText(), connect.success(), connect.failure());
    const auto error = connect.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_TRUE(owner->waitFor("close:" + std::to_string(c.code)));
  }
}

TEST(MbedTLSTimeouts, ReadAndHandshakeEndOnTheClock) {
  ManualClock clock;
  for (const bool duringHandshake : {true, false}) {
    auto recorder = std::make_shared<Recorder>();
    auto tls = VanyxSmartMbedTLS::create();
    tls->setDelegate(recorder);
    PskTlsDevice device;
    tls->initTcpClientWithHost("127.0.0.1", device.portText(), nullptr, nullptr);
    ASSERT_TRUE(device.accept());
    // Needed before timers are counted below: a connect timer still armed would be taken for the
    // one under test.
    ASSERT_TRUE(recorder->waitFor("connected"));  // the connect timer is gone by then
    // In the handshake case the device accepts and then stays silent, so the phone waits for an
    // answer that never comes. In the read case the handshake completes and no data follows.
    if (!duringHandshake) {
      ASSERT_EQ(device.handshake(), 0);
      ASSERT_TRUE(recorder->waitFor("handshake"));
      tls->startReceiveData();
    }
    // Wait (bounded) until the phone's wait has armed its timer, then let the clock run past it.
    for (int i = 0; i < 1000 && TimerService::shared().armedCount() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(TimerService::shared().armedCount(), 0u);
    const auto settings = tls->settings();
    // Moving the clock by exactly the configured timeout has to be enough, so the test does not
    // wait that long in real time.
    clock.advance(duringHandshake ? settings.handshakeTimeout : settings.readTimeout);
    if (duringHandshake) {
      ASSERT_TRUE(recorder->waitFor("close:12"));
    } else {
      ASSERT_TRUE(recorder->waitFor("receiveFailed:14"));
      // -0x6800 is MBEDTLS_ERR_SSL_TIMEOUT, which tells this apart from the closed connections
      // that also end in 14.
      EXPECT_EQ(recorder->errors().at(0).message, "Read failed. (mbedtls_ssl_read returned -0x6800)");
    }
    // There is no fixture here to do it, and the next round starts with a session of its own.
    tls->closeAllTcpClient();
  }
}

TEST(MbedTLSPsk, GenPskKeyIsPbkdf2HmacSha256) {
  const auto key = VanyxSmartMbedTLS::genPSKKeyWithPwd("password", "salt", 1, 32);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  // These are the ends of the well-known result for this password and salt with one iteration. 32
  // bytes are a single SHA-256 output block, so a wrong hash, salt or count would change them.
  EXPECT_EQ((*key)[0], 0x12);
  EXPECT_EQ(key->back(), 0x7b);
  // An iteration count of zero gives no key at all, rather than a weak or empty one.
  EXPECT_FALSE(VanyxSmartMbedTLS::genPSKKeyWithPwd("password", "salt", 0, 32));
}

}  // namespace
}  // namespace vanyx
