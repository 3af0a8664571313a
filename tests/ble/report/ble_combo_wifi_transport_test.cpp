// The packet dispatcher's reading of Wi-Fi transport data: the network list and the configuration state a
// dual-mode device sends, posted on the main queue under the device's uuid; everything else posts nothing.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ble/report/config_package_notify_handler.h"
#include "ble/session/device_info.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "ble/session/secret_new_config.h"
#include "foundation/notification_center.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

struct ComboPosted {
  std::string name;
  Value object;
};

class BleComboWifiTransportTest : public ::testing::Test {
 protected:
  BleComboWifiTransportTest() {
    for (auto name : {kNotificationBLENotificationWifiList, kNotificationBLENotificationConfigStateReport}) {
      observers_.push_back(NotificationCenter::defaultCenter().addObserver(
          std::string(name), [this, name](const Notification& n) {
            std::lock_guard lock(mutex_);
            posted_.push_back({std::string(name), n.object});
          }));
    }
    device = VanyxBLEDeviceInfo::initWithUUID("combo-uuid-1", "");
  }
  std::vector<ComboPosted> posted() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return posted_;
  }
  static Bytes body(uint16_t command, const std::string& text) {
    Bytes out{static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }

  VanyxBLEDevicePtr device;

 private:
  std::mutex mutex_;
  std::vector<ComboPosted> posted_;
  std::vector<ObserverToken> observers_;
};

TEST_F(BleComboWifiTransportTest, ListAndStateArePostedWithTheDevicesUuid) {
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  // Text around the object (a length, a terminator) is not part of it.
  handler->handleComboWifiTransportTotalData(
      body(3, "x{\"wifi_list\":[{\"ssid\":\"home\",\"rssi\":-40},{\"ssid\":\"home\"}]}\n"), device);
  handler->handleComboWifiTransportTotalData(body(4, "{\"stage\":2,\"status\":1,\"type\":0}"), device);
  const auto got = posted();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, kNotificationBLENotificationWifiList);
  EXPECT_EQ(got[0].object, Value::parse(R"({"uuid":"combo-uuid-1","wifiList":[{"ssid":"home","rssi":-40},{"ssid":"home"}]})"));
  EXPECT_EQ(got[1].name, kNotificationBLENotificationConfigStateReport);
  EXPECT_EQ(got[1].object, Value::parse(R"({"uuid":"combo-uuid-1","configState":{"stage":2,"status":1,"type":0}})"));
}

TEST_F(BleComboWifiTransportTest, AnswersThatCarryNoListOrStatePostNothing) {
  struct Case {
    const char* what;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"two bytes only", Bytes{0x00, 0x03}},
      {"list null", body(3, "{\"wifi_list\":null}")},
      {"list missing", body(3, "{\"cnt\":10}")},
      {"list not an array", body(3, "{\"wifi_list\":{\"ssid\":\"a\"}}")},
      {"list not JSON", body(3, "{wifi_list:[]}")},
      {"state not JSON", body(4, "{\"stage\":2,")},
      {"closing brace before the opening one", body(4, "}{")},
      {"no braces", body(4, "stage 2")},
      {"another sub-command", body(5, "{\"stage\":2}")},
      {"sub-command in the high byte", body(0x0400, "{\"stage\":2}")},
  };
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  for (const auto& c : cases) {
    const size_t before = posted().size();
    handler->handleComboWifiTransportTotalData(c.data, device);
    EXPECT_EQ(posted().size(), before) << c.what;
  }
  handler->handleComboWifiTransportTotalData(body(4, "{\"stage\":0}"), nullptr);
  EXPECT_TRUE(posted().empty()) << "no session";
}

TEST_F(BleComboWifiTransportTest, SingleFrameWifiTransportPacketsReachTheReader) {
  auto config = VanyxBLESecretNewConfig::create();
  device->setConfigManager(config);
  config->setDeviceInfo(device);
  auto packet = [](Bytes head, Bytes data) {
    VanyxSmartBLEConfigNotifyItem item;
    item.frameSecType = 0x801E;
    item.configType = 0x801E;
    head.insert(head.end(), data.begin(), data.end());
    item.businessData = head;
    return item;
  };
  auto handler = VanyxBLEConfigPackageNotifyHandler::sharedInstance();
  handler->secretConfigPackageWithDeviceInfo(device, packet({0x00, 0x00}, body(4, "{\"stage\":3,\"status\":8}")));
  // Sub-packaged data (head 00 03) is not a whole answer.
  handler->secretConfigPackageWithDeviceInfo(device, packet({0x00, 0x03}, body(4, "{\"stage\":1}")));
  const auto got = posted();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].object["configState"], Value::parse(R"({"stage":3,"status":8})"));
}

}  // namespace
}  // namespace vanyx
