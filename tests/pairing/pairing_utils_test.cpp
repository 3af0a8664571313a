// The phone's network as the pairing modes read it, over a fixed interface list; the hotspot-range check;
// the local-network probe through the loopback router; the pairing layer's value types.
#include <gtest/gtest.h>

#include "foundation/dispatch.h"
#include "pairing/local_network_auther.h"
#include "pairing/pairing_models.h"
#include "pairing/pairing_utils.h"
#include "platform/net/network_interfaces.h"
#include "testbed/pairing/loopback_datagram_router.h"

namespace vanyx {
namespace {

// The interface lister and the Wi-Fi name are set through free functions, not on an object of the
// test, so TearDown puts both back to empty; otherwise the next test would read this one's
// interfaces.
class PairingUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { vanyxsdk_setWifiInterfaceName("wlan7"); }
  void TearDown() override {
    vanyxsdk_setInterfaceLister({});
    vanyxsdk_setWifiInterfaceName("");
  }
  void useInterfaces(std::vector<VanyxInterfaceInfo> list) {
    // The lambda holds its own copy of the list, because the SDK calls it after this function has
    // returned.
    vanyxsdk_setInterfaceLister([list] { return list; });
  }
  // Leaving out `ip` gives an interface that exists but has no address, which is a different case
  // from an interface missing from the list.
  static VanyxInterfaceInfo utilsInterface(std::string name, VanyxInterfaceKind kind, std::optional<std::string> ip,
                                           std::optional<std::string> dst = std::nullopt) {
    return {std::move(name), kind, true, std::move(ip), std::move(dst), false};
  }
};

TEST_F(PairingUtilsTest, WifiAndWiredAddressesAndTheHotspotAddress) {
  useInterfaces({utilsInterface("lo", VanyxInterfaceKind::Loopback, "127.0.0.1"),
                 utilsInterface("wlan7", VanyxInterfaceKind::WiFi, "192.168.175.23", "192.168.175.255"),
                 utilsInterface("enp2s0", VanyxInterfaceKind::Wired, "169.254.3.4"),
                 utilsInterface("tun0", VanyxInterfaceKind::Other, "10.8.0.2")});
  EXPECT_EQ(VanyxPairingUtils::getWLANAddressInfo(), (Value{{"ip", "192.168.175.23"}, {"dst", "192.168.175.255"}}));
  EXPECT_EQ(VanyxPairingUtils::getIpAddress(), "192.168.175.23");
  // The wired link-local address counts as well and list order is kept; loopback and the tunnel
  // are left out.
  EXPECT_EQ(VanyxPairingUtils::getAllENAddressInfo(), (std::vector<std::string>{"192.168.175.23", "169.254.3.4"}));
  EXPECT_EQ(VanyxPairingUtils::getDeviceIp(), "192.168.175.1");
  EXPECT_TRUE(VanyxSmartPairUtil::validIPSegment());

  // No Wi-Fi address: empty answers, and the hotspot range is looked for on the other interfaces.
  useInterfaces({utilsInterface("wlan7", VanyxInterfaceKind::WiFi, std::nullopt),
                 utilsInterface("enp2s0", VanyxInterfaceKind::Wired, "192.168.176.9")});
  // An interface without an address gives an empty object, not null and not an object with empty
  // fields.
  EXPECT_EQ(VanyxPairingUtils::getWLANAddressInfo(), Value::object());
  EXPECT_EQ(VanyxPairingUtils::getDeviceIp(), "");
  EXPECT_TRUE(VanyxSmartPairUtil::validIPSegment());
  useInterfaces({});
  EXPECT_FALSE(VanyxSmartPairUtil::validIPSegment());
}

TEST_F(PairingUtilsTest, HotspotRangeTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"192.168.175.1", true}, {"10.0.176.9", true},   {"192.168.1.175", false},
      {"192.168.175", false},  {"1.2.175.4.5", false}, {"", false},
  };
  for (const auto& [ip, expected] : cases) EXPECT_EQ(VanyxSmartPairUtil::valid175176WithIP(ip), expected) << ip;
}

TEST_F(PairingUtilsTest, PermissionIsGrantedAtOnceAndTheProbeStaysOnTheRouter) {
  // Starting from 0 shows that the handler ran before the call returned, as nothing here waits for
  // it.
  int status = 0;
  VanyxSmartLocalNetworkAuther::checkLocalNetWorkPermissionWithHandler([&](int s) { status = s; });
  EXPECT_EQ(status, 1);

  auto router = testbed::LoopbackDatagramRouter::install();
  useInterfaces({utilsInterface("lo", VanyxInterfaceKind::Loopback, "127.0.0.1"),
                 utilsInterface("wlan7", VanyxInterfaceKind::WiFi, "192.168.1.5", "192.168.1.255"),
                 utilsInterface("tun0", VanyxInterfaceKind::Other, "10.8.0.2")});
  triggerLocalNetworkPrivacyAlert();
  auto sent = router->datagrams();
  // Three interfaces give one datagram, sent to the Wi-Fi interface's own address and not to its
  // broadcast address 192.168.1.255.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].host, "192.168.1.5");
  EXPECT_EQ(sent[0].port, 65519);
  EXPECT_EQ(sent[0].payload, Bytes{'!'});
  EXPECT_EQ(router->forwardedCount(), 0u);

  useInterfaces({utilsInterface("lo", VanyxInterfaceKind::Loopback, "127.0.0.1")});
  // Without the clear, the first probe's datagram would still be counted below.
  router->clear();
  triggerLocalNetworkPrivacyAlert();
  EXPECT_EQ(router->count(), 0u);
}

TEST(PairingModels, ErrorsAndWifiListEntries) {
  auto error = vanyxsdk_pcErrorWithCode(2, "");
  EXPECT_EQ(error.domain, "com.vanyx.activator");
  // An empty message still gets its entry; `at` would throw if the key were absent.
  EXPECT_EQ(error.userInfo.at("NSLocalizedDescription"), "");
  EXPECT_EQ(vanyxsdk_pcErrorWithCode(3, "Only AP pairing is supported").message, "Only AP pairing is supported");

  auto info = VanyxSmartPairingWiFiInfo::fromJson(Value{{"ssid", "Home"}, {"rssi", -40}, {"sec", 3}});
  EXPECT_EQ(info.ssid, "Home");
  EXPECT_EQ(info.rssi, -40);
  EXPECT_EQ(VanyxSmartPairingWiFiInfo::fromJson(info.toJson()), info);
  // A value of the wrong type reads as empty and does not throw.
  EXPECT_EQ(VanyxSmartPairingWiFiInfo::fromJson(Value{{"ssid", 5}}).ssid, "");
}

}  // namespace
}  // namespace vanyx
