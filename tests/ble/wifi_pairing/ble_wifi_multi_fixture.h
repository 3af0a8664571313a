// The fixture of the multi-device BLE Wi-Fi pairing suites: the activator fixture (SDK, test cloud, signed-in
// user with a home, virtual air, manual clock, simulated dual-mode devices) with the cloud's beacon-Wi-Fi
// authorisation, beacon-Wi-Fi advertisers on the air, and the batch helper reset around each test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ble/frame/scan/beacon_wifi_adv_frame.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/wifi_pairing/ble_bw_helper.h"
#include "ble/wifi_pairing/ble_wifi_configuration.h"
#include "foundation/hex.h"
#include "ble_wifi_activator_fixture.h"
#include "testbed/ble/scan_adverts.h"
#include "testbed/cloud/world_beacon_wifi.h"

namespace vanyx::blewifitest {

// One beacon-Wi-Fi device as it advertises: MAC, random (6 bytes), signature (4 bytes), security level.
struct BeaconWiFiIdentity {
  Bytes mac;
  Bytes random;
  Bytes sign{0xA1, 0xB2, 0xC3, 0xD4};
  uint8_t sl = 0;  // high four bits of parameter byte 10

  std::string macText() const { return vanyxsdk_hexString(mac); }
  std::string randomText() const { return vanyxsdk_hexString(random); }
  std::string uuid() const { return "bwuuid" + macText(); }
  Bytes frame(uint8_t cmd = kVanyxBeaconWiFiCmdHello, Bytes params = {}) const {
    if (params.empty()) {
      params = random;
      params.insert(params.end(), sign.begin(), sign.end());
      params.push_back(sl);
    }
    return testbed::beaconWiFiFrame(mac, 1, cmd, params);
  }
  std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame> parsed() const { return VanyxBLEBeaconWiFiAdvFrame::frameWithBeaconData(frame()); }
  // The advertisement model the app appends for this device.
  std::shared_ptr<VanyxBLEAdvModel> advModel() const {
    auto model = std::make_shared<VanyxBLEAdvModel>();
    model->uuid = uuid();
    model->productId = "pidtest1";
    model->isBeaconWiFi = true;
    model->bleType = 6;
    return model;
  }
};

inline BeaconWiFiIdentity beaconWiFiIdentity(int index, uint8_t sl = 0) {
  BeaconWiFiIdentity id;
  id.mac = Bytes{0xDC, 0x23, 0x4E, 0x00, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  id.random = Bytes{0x10, 0x20, 0x30, 0x40, 0x50, static_cast<uint8_t>(index)};
  id.sl = sl;
  return id;
}

class BleWifiMultiTest : public BleWifiActivatorTest {
 protected:
  void SetUp() override {
    BleWifiActivatorTest::SetUp();
    helper().resetForTesting();
  }
  void TearDown() override {
    helper().stop();
    BleWifiActivatorTest::TearDown();
    helper().resetForTesting();
  }
  VanyxBLEBWHelper& helper() { return VanyxBLEBWHelper::sharedInstance(); }

  std::shared_ptr<VanyxSmartBLEWifiConfiguration> wifiConfig(const std::string& token) {
    auto config = std::make_shared<VanyxSmartBLEWifiConfiguration>();
    config->setSsid(kSsid);
    config->setPwd(kWifiPassword);
    config->setToken(token);
    config->setHomeId(kHomeId);
    config->setTimeout(120);
    return config;
  }
  // A 14-character pairing token for the home: region, the cloud's token, its secret.
  std::string issuedRegisterString() {
    const auto t = pairing.issueToken(kHomeId);
    return "EU" + t.token + t.secret;
  }

  testbed::WorldBeaconWiFi beaconWiFi{fixture.cloud()};
};

}  // namespace vanyx::blewifitest
