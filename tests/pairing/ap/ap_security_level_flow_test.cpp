// The second stage of a security-level device on loopback: the phone's type-37 announcement reaches a
// listener standing for the LAN broadcast address, a simulated device answers with its type-19 broadcast,
// the LAN TCP session opens and the device decrypts the type-36 PSK information with its initial key.
#include "pairing/ap/ap_security_level_flow.h"

#include <gtest/gtest.h>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "lan/socket_channel.h"
#include "lan/socket_channel_config.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "platform/net/network_interfaces.h"
#include "testbed/lan/lan_announcement_listener.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

const std::string kSLTestUuid = "sl-uuid-1";
const std::string kSLTestGwId = "sl-gw-1";
const std::string kSLTestMessageKey = "0123456789abcdef";  // the first 16 bytes the initial key spells
const Bytes kSLTestBroadcastKey = {'b', 'r', 'o', 'a', 'd', 'c', 'a', 's', 't', 'k', 'e', 'y', '0', '0', '0', '0'};

// The data source: answers at once, fails a number of times first, or holds its answers until told.
class SLTestTransfer : public VanyxAPSecurityLevelFlowDataTransfer {
 public:
  int pskFailures = 0;
  bool hold = false;
  std::string initKey = vanyxsdk_hexString(kSLTestMessageKey) + "00112233445566778899aabbccddeeff";
  Value pskInfo = Value{{"psk", "level-2-info"}};
  int pskAsks = 0;
  std::vector<std::function<void()>> held;

  void fetchPSKInfoWithSL(VanyxAPSecurityLevelFlow&, const Value& SL, VanyxSuccessDict success,
                          VanyxFailureError failure) override {
    ++pskAsks;
    EXPECT_EQ(SL, 2);
    answer([this, success, failure] {
      if (pskFailures > 0) {
        --pskFailures;
        failure(VanyxError("test", 1, "no info"));
      } else {
        success(pskInfo);
      }
    });
  }
  void fetchInitKeyWithUUID(VanyxAPSecurityLevelFlow&, const std::string& uuid, VanyxSuccessString success,
                            VanyxFailureError) override {
    EXPECT_EQ(uuid, kSLTestUuid);
    answer([this, success] { success(initKey); });
  }

 private:
  void answer(std::function<void()> reply) {
    if (hold) {
      held.push_back(std::move(reply));
    } else {
      reply();
    }
  }
};

class APSecurityLevelFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedKeys_ = {config().broadcastKey(), config().sendKey()};
    config().setKeys(Bytes{}, kSLTestBroadcastKey, Bytes(kSLTestMessageKey.begin(), kSLTestMessageKey.end()));
    channel().removeAllInactiveDevice();
    channel().setUdpBindAddress("127.0.0.1");
    discoveryPort_ = testbed::freeUdpPort();
    channel().initUdpServerWithPort(discoveryPort_);
    VanyxAPPairingSettings settings;
    settings.appEntryPort = testbed::freeUdpPort();
    vanyxsdk_setApPairingSettings(settings);
    vanyxsdk_setWifiInterfaceName("wlan7");
    vanyxsdk_setInterfaceLister([] {
      return std::vector<VanyxInterfaceInfo>{
          {"wlan7", VanyxInterfaceKind::WiFi, true, "127.0.0.1", "127.0.0.3", false}};
    });
    listener_ = std::make_unique<testbed::LanAnnouncementListener>("127.0.0.3", settings.appEntryPort,
                                                                   kSLTestBroadcastKey);
    ASSERT_TRUE(listener_->start());

    testbed::SimulatedLanDeviceOptions options;
    options.devId = kSLTestGwId;
    options.localKey = kSLTestMessageKey;
    options.unactivated = true;
    options.host = "127.0.0.4";
    options.broadcastKey = kSLTestBroadcastKey;
    device_ = std::make_unique<testbed::SimulatedLanDevice>(options);
    ASSERT_TRUE(device_->start());
    channel().setTcpPort(device_->port());
  }
  void TearDown() override {
    if (flow) {
      mainQueue()->sync([&] { flow->stopFlow(); });
      channel().removeDelegate(flow);
    }
    device_->stop();
    channel().setHKDF(kSLTestGwId, "");
    channel().closeAllTcpClient();
    channel().closeUdpServerWithPort(discoveryPort_);
    channel().closeUdpServerWithPort(vanyxsdk_apPairingSettings().appEntryPort);
    channel().removeAllInactiveDevice();
    channel().setTcpPort(6668);
    vanyxsdk_setApPairingSettings({});
    vanyxsdk_setInterfaceLister({});
    vanyxsdk_setWifiInterfaceName("");
    config().setBroadcastKey(savedKeys_.first);
    config().setSendKey(savedKeys_.second);
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  static VanyxSmartSocketChannelConfig& config() { return VanyxSmartSocketChannelConfig::sharedInstance(); }

  // The flow, continued on the main queue, hearing the channel's events as its owner would pass them on.
  void continueFlow() {
    flow = VanyxAPSecurityLevelFlow::initWithUUID(kSLTestUuid, 2);
    channel().addDelegate(flow);
    mainQueue()->sync([&] { flow->continuePSKConfigureWithTransfer(transfer, "pair-token"); });
  }
  // The device, now on the router, says it is not yet active.
  void deviceBroadcasts(const std::string& uuid = kSLTestUuid, int active = 0) {
    device_->sendDiscovery(19, "127.0.0.1", channel().boundUdpPort(discoveryPort_), "", active,
                           Value{{"uuid", uuid}});
  }
  std::vector<Value> psksReceived() const {
    std::vector<Value> bodies;
    for (const auto& [type, body] : device_->receivedRequests()) {
      if (type == 36) bodies.push_back(body);
    }
    return bodies;
  }

  ManualClock clock;
  std::shared_ptr<SLTestTransfer> transfer = std::make_shared<SLTestTransfer>();
  std::shared_ptr<VanyxAPSecurityLevelFlow> flow;
  std::unique_ptr<testbed::SimulatedLanDevice> device_;
  std::unique_ptr<testbed::LanAnnouncementListener> listener_;
  uint16_t discoveryPort_ = 0;
  std::pair<Bytes, Bytes> savedKeys_;
};

TEST_F(APSecurityLevelFlowTest, AnnouncesThenSendsThePSKInfoTheDeviceDecrypts) {
  continueFlow();
  ASSERT_TRUE(testbed::waitUntil([&] { return listener_->announcements().size() >= 1; }));
  EXPECT_EQ(listener_->announcements().front(), (Value{{"ip", "127.0.0.1"}, {"from", "app"}}));
  clock.advanceSeconds(2.0);
  ASSERT_TRUE(testbed::waitUntil([&] { return listener_->announcements().size() >= 2; }));

  deviceBroadcasts("someone-else");  // another device, and an active one of ours: no effect
  deviceBroadcasts(kSLTestUuid, 1);
  testbed::drainMainQueue();
  EXPECT_FALSE(flow->isStage2Connecting());

  deviceBroadcasts();
  ASSERT_TRUE(testbed::waitUntil([&] { testbed::drainMainQueue();
    return flow->isStage2Connecting(); }));
  ASSERT_TRUE(testbed::waitUntil([&] { return psksReceived().size() == 1; }));
  EXPECT_EQ(psksReceived().front(), (Value{{"token", "pair-token"}, {"psk", "level-2-info"}}));
  EXPECT_EQ(channel().HKDF(kSLTestGwId), transfer->initKey);

  // The announcements have stopped.
  const size_t announced = listener_->announcements().size();
  clock.advanceSeconds(6.0);
  testbed::drainMainQueue();
  EXPECT_EQ(listener_->announcements().size(), announced);
}

TEST_F(APSecurityLevelFlowTest, FourRetriesThenQuiet) {
  transfer->pskFailures = 100;
  continueFlow();
  deviceBroadcasts();
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return transfer->pskAsks >= 5;
  }));
  clock.advanceSeconds(10.0);
  testbed::drainMainQueue();
  EXPECT_EQ(transfer->pskAsks, 5);
  EXPECT_EQ(flow->retryCount(), VanyxAPSecurityLevelFlow::kMaxRetries);
  EXPECT_TRUE(psksReceived().empty());
}

TEST_F(APSecurityLevelFlowTest, AnswersAfterStopAreDroppedAndAShortKeyEndsTheWork) {
  transfer->hold = true;
  continueFlow();
  deviceBroadcasts();
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return !transfer->held.empty();
  }));
  mainQueue()->sync([&] {
    flow->stopFlow();
    for (auto& reply : std::exchange(transfer->held, {})) reply();
  });
  EXPECT_TRUE(transfer->held.empty());  // no init key was asked for
  EXPECT_EQ(channel().HKDF(kSLTestGwId).value_or(""), "");

  // A key whose text spells fewer than 16 bytes is too short, even at 32 characters.
  channel().removeDelegate(flow);
  transfer->hold = false;
  transfer->initKey = std::string(32, 'z');
  continueFlow();
  deviceBroadcasts();
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return transfer->pskAsks >= 2;
  }));
  testbed::drainMainQueue();
  EXPECT_EQ(channel().HKDF(kSLTestGwId).value_or(""), "");
  EXPECT_TRUE(psksReceived().empty());
}

TEST_F(APSecurityLevelFlowTest, ABroadcastNamingAnotherCachedDeviceLeavesItsKey) {
  auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", kSLTestGwId}, {"uuid", "paired-uuid"}});
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  testbed::waitForCoreCacheWrites();
  channel().setHKDF(kSLTestGwId, "paired-device-key");

  continueFlow();
  deviceBroadcasts();
  ASSERT_TRUE(testbed::waitUntil([&] { return psksReceived().size() == 1; }));
  EXPECT_EQ(channel().HKDF(kSLTestGwId), "paired-device-key");
  VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(kSLTestGwId);
  testbed::waitForCoreCacheWrites();
}

}  // namespace
}  // namespace vanyx
