// The stage of a hotspot pairing test: the phone on a device's hotspot (its Wi-Fi address from a test
// interface list), the configuration port and TLS port on loopback, the phone's broadcasts routed to a
// simulated hotspot device, and the log lines collected to look for secrets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "lan/socket_channel.h"
#include "lan/socket_channel_config.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "platform/net/network_interfaces.h"
#include "testbed/pairing/loopback_datagram_router.h"
#include "testbed/pairing/simulated_hotspot_device.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"

namespace vanyx::hotspottest {

inline const Bytes kHotspotTestSendKey = {'h', 'o', 't', 's', 'p', 'o', 't', '-', 's', 'e', 'n', 'd', 'k', 'e', 'y', '1'};
inline const std::string kHotspotTestPassword = "router-pass-9431";
inline const std::string kHotspotTestRegisterString = "EUab12cd34ef56";

// Every log line's message while it lives.
class HotspotLogCollector {
 public:
  HotspotLogCollector() {
    VanyxLogSettings::setForwardingEnabled(true);
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartLogNotification), [this](const Notification& n) {
          if (!n.userInfo.is_object() || !n.userInfo.contains("message")) return;
          std::lock_guard lock(mutex_);
          lines_.push_back(n.userInfo["message"].get<std::string>());
        });
  }
  ~HotspotLogCollector() { VanyxLogSettings::setForwardingEnabled(false); }
  std::vector<std::string> linesContaining(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  ObserverToken token_;
};

class HotspotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSendKey_ = config().sendKey();
    config().setSendKey(kHotspotTestSendKey);
    channel().setUdpBindAddress("127.0.0.1");
    settings.configPort = testbed::freeUdpPort();
    settings.appEntryPort = testbed::freeUdpPort();
    vanyxsdk_setApPairingSettings(settings);
    setPhoneAddress("192.168.175.23");
  }
  void TearDown() override {
    testbed::drainMainQueue();
    for (auto& device : devices_) device->stop();
    channel().closeUdpServerWithPort(settings.configPort);
    channel().closeUdpServerWithPort(settings.appEntryPort);
    channel().closeAllTcpClient();
    channel().removeAllInactiveDevice();
    vanyxsdk_setApPairingSettings({});
    vanyxsdk_setInterfaceLister({});
    vanyxsdk_setWifiInterfaceName("");
    config().setSendKey(savedSendKey_);
  }
  static VanyxSmartSocketChannel& channel() { return VanyxSmartSocketChannel::sharedInstance(); }
  static VanyxSmartSocketChannelConfig& config() { return VanyxSmartSocketChannelConfig::sharedInstance(); }
  static void onMain(const std::function<void()>& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }

  // The phone's Wi-Fi address (empty: none); broadcasts to its subnet reach the devices made after.
  void setPhoneAddress(const std::string& ip) {
    vanyxsdk_setWifiInterfaceName("wlan7");
    vanyxsdk_setInterfaceLister([ip] {
      if (ip.empty()) return std::vector<VanyxInterfaceInfo>{};
      return std::vector<VanyxInterfaceInfo>{{"wlan7", VanyxInterfaceKind::WiFi, true, ip, std::nullopt, false}};
    });
  }
  // A started device whose TLS port the phone will use, reached by the broadcasts to `subnetBroadcast`.
  testbed::SimulatedHotspotDevice& makeDevice(testbed::SimulatedHotspotDeviceOptions options,
                                              const std::string& subnetBroadcast = "192.168.175.255") {
    options.sendKey = kHotspotTestSendKey;
    devices_.push_back(std::make_unique<testbed::SimulatedHotspotDevice>(options));
    auto& device = *devices_.back();
    EXPECT_TRUE(device.start());
    router->map(subnetBroadcast, settings.configPort, "127.0.0.1", device.udpPort());
    router->map(settings.limitedBroadcastAddress, settings.configPort, "127.0.0.1", device.udpPort());
    settings.tlsPort = device.tlsPortText();
    vanyxsdk_setApPairingSettings(settings);
    return device;
  }
  // Where the phone hears announcements (its configuration port's server, once open).
  uint16_t phoneUdpPort() const { return channel().boundUdpPort(settings.configPort); }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }

  ManualClock clock;
  VanyxAPPairingSettings settings;
  std::shared_ptr<testbed::LoopbackDatagramRouter> router = testbed::LoopbackDatagramRouter::install();
  HotspotLogCollector logs;

 private:
  std::vector<std::unique_ptr<testbed::SimulatedHotspotDevice>> devices_;
  Bytes savedSendKey_;
};

}  // namespace vanyx::hotspottest
