// The pairing TLS-PSK helper on loopback against a simulated device that speaks TLS-PSK as the client.
#include "pairing/ap/pairing_mbedtls_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>

#include "foundation/dispatch.h"
#include "testbed/device_tls/psk_tls_device.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::PskTlsDevice;
using namespace std::chrono_literals;

// Records the helper's events (and the handshake callbacks' runs) in the order they arrive.
class HelperEventRecorder : public VanyxPairingMbedTLSHelperDelegate {
 public:
  void mbedTLSDidBeginning(VanyxSmartMbedTLS&) override { add("beginning"); }
  void mbedTLSDidEnding(VanyxSmartMbedTLS&) override { add("ending"); }
  void mbedTLSDidConnected(VanyxSmartMbedTLS&) override { add("connected"); }
  void mbedTLSDidCloseWithError(VanyxSmartMbedTLS&, const VanyxError& e) override {
    add("close:" + std::to_string(e.code));
  }
  void mbedTLSDidHandshake(VanyxSmartMbedTLS&) override { add("handshake"); }
  void mbedTLSDidWrite(VanyxSmartMbedTLS&) override { add("write"); }
  void mbedTLSDidReceiveData(VanyxSmartMbedTLS&, const Bytes& d) override {
    std::lock_guard lock(mutex_);
    received_.insert(received_.end(), d.begin(), d.end());
    ++chunks_;
    changed_.notify_all();
  }
  void mbedTLSDidReceiveFailedWithError(VanyxSmartMbedTLS&, const VanyxError& e) override {
    add("receiveFailed:" + std::to_string(e.code));
  }

  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  bool waitFor(const std::string& event, long times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return std::count(events_.begin(), events_.end(), event) >= times; });
  }
  bool waitForBytes(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  long count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return std::count(events_.begin(), events_.end(), event);
  }
  Bytes received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  Bytes received_;
  int chunks_ = 0;
};

Bytes helperTestPattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 17 + seed);
  return b;
}

class PairingMbedTLSHelperTest : public testing::Test {
 protected:
  void SetUp() override { helper->setDelegate(recorder); }
  void TearDown() override { helper->close(); }

  // Starts the helper towards the device and runs the device's side of the handshake: its result.
  int startAndHandshake(PskTlsDevice& device, VanyxSuccessHandler success = nullptr,
                        VanyxFailureError failure = nullptr) {
    auto deviceSide = std::async(std::launch::async, [&] { return device.accept() ? device.handshake() : -1; });
    helper->useTLSWithHost("127.0.0.1", "3.3", device.portText(), std::move(success), std::move(failure));
    return deviceSide.get();
  }
  void addCallback(const std::string& name) {
    helper->addTLSHandshakeCallbackBlock([recorder = recorder, name] { recorder->add(name); });
  }

  std::shared_ptr<VanyxPairingMbedTLSHelper> helper = VanyxPairingMbedTLSHelper::create();
  std::shared_ptr<HelperEventRecorder> recorder = std::make_shared<HelperEventRecorder>();
};

TEST_F(PairingMbedTLSHelperTest, DefaultKeyAndIdentityCallbacksOnceInOrderAndFramesBeyondOneRecord) {
  PskTlsDevice device;  // the default key "870219" and identity "vbo_urjfiewv"
  addCallback("callback1");
  addCallback("callback2");
  helper->addTLSHandshakeCallbackBlock(nullptr);
  std::promise<void> connected;
  ASSERT_EQ(startAndHandshake(device, [&] { connected.set_value(); }), 0);
  EXPECT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(recorder->waitFor("callback2"));
  EXPECT_TRUE(helper->isMbedtlsRunning());

  // A request larger than one TLS record arrives whole; the reply comes in several chunks, all re-armed.
  const Bytes up = helperTestPattern(40000, 3);
  helper->sendTLSDataWithTypeEncryptDatas(20, up);
  EXPECT_EQ(device.read(up.size()), up);
  const Bytes down = helperTestPattern(50000, 9);
  ASSERT_EQ(device.write(down), 0);
  ASSERT_TRUE(recorder->waitForBytes(down.size()));
  EXPECT_EQ(recorder->received(), down);
  EXPECT_GE(recorder->chunks(), 2);

  testbed::drainMainQueue();
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "connected", "handshake", "callback1",
                                                          "callback2", "write"}));
}

TEST_F(PairingMbedTLSHelperTest, ABodyGoesOutAsOneLanFrameOfTheStartVersion) {
  PskTlsDevice device;
  ASSERT_EQ(startAndHandshake(device), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  std::promise<void> sent;
  helper->sendTLSDataWithType(1, Value{{"ssid", "home"}}, [&] { sent.set_value(); }, nullptr);
  const Bytes head = device.read(16);
  ASSERT_GE(head.size(), 16u);
  EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), (Bytes{0x00, 0x00, 0x55, 0xAA}));  // the 3.3 frame prefix
  EXPECT_EQ(head[11], 1);                                                            // the command type
  EXPECT_EQ(sent.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(PairingMbedTLSHelperTest, AWrongIdentityFailsAndItsCallbacksNeverRunLater) {
  PskTlsDevice::Options options;
  options.identity = "someone-else";
  PskTlsDevice stranger(options);
  addCallback("stale");
  EXPECT_NE(startAndHandshake(stranger), 0);
  ASSERT_TRUE(recorder->waitFor("close:12"));
  testbed::drainMainQueue();
  EXPECT_FALSE(helper->isMbedtlsRunning());
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "connected", "ending", "close:12"}));

  // The same helper starts afresh; only the callback added for this attempt runs.
  PskTlsDevice device;
  addCallback("fresh");
  ASSERT_EQ(startAndHandshake(device), 0);
  ASSERT_TRUE(recorder->waitFor("fresh"));
  testbed::drainMainQueue();
  EXPECT_EQ(recorder->count("stale"), 0);
}

TEST_F(PairingMbedTLSHelperTest, ASecondStartHasNoEffectAndLaterCallbacksRunAtTheFirstHandshake) {
  PskTlsDevice device;
  PskTlsDevice other;
  auto deviceSide = std::async(std::launch::async, [&] { return device.accept() ? device.handshake() : -1; });
  helper->useTLSWithHost("127.0.0.1", "3.3", device.portText(), nullptr, nullptr);
  std::atomic<int> secondBlocks{0};
  helper->useTLSWithHost("127.0.0.1", "3.3", other.portText(), [&] { ++secondBlocks; },
                         [&](const VanyxError&) { ++secondBlocks; });
  addCallback("afterSecond");
  ASSERT_EQ(deviceSide.get(), 0);
  ASSERT_TRUE(recorder->waitFor("afterSecond"));
  testbed::drainMainQueue();
  EXPECT_EQ(secondBlocks, 0);
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "connected", "handshake", "afterSecond"}));
}

TEST_F(PairingMbedTLSHelperTest, CloseEndsAtOnceDropsCallbacksAndIsIdleWhenNotRunning) {
  helper->close();
  EXPECT_TRUE(recorder->events().empty());

  PskTlsDevice device;
  ASSERT_EQ(startAndHandshake(device), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  addCallback("dropped");
  helper->close();
  EXPECT_FALSE(helper->isMbedtlsRunning());
  EXPECT_EQ(recorder->events().back(), "ending");

  // The next handshake of the same helper does not run the dropped callback.
  PskTlsDevice next;
  ASSERT_EQ(startAndHandshake(next), 0);
  ASSERT_TRUE(recorder->waitFor("handshake", 2));
  testbed::drainMainQueue();
  EXPECT_EQ(recorder->count("dropped"), 0);
  helper->close();
  helper->close();
  EXPECT_EQ(recorder->count("ending"), 2);
}

TEST_F(PairingMbedTLSHelperTest, ADeviceDropGivesEndingCloseAndReceiveFailureInOrder) {
  PskTlsDevice device;
  ASSERT_EQ(startAndHandshake(device), 0);
  ASSERT_TRUE(recorder->waitFor("handshake"));
  device.dropConnection();
  ASSERT_TRUE(recorder->waitFor("receiveFailed:14"));
  testbed::drainMainQueue();
  EXPECT_FALSE(helper->isMbedtlsRunning());
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"beginning", "connected", "handshake", "ending",
                                                          "close:14", "receiveFailed:14"}));
}

}  // namespace
}  // namespace vanyx
