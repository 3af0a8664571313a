/*
 * Sets a device's icon by cloud key, by URL and by uploading bytes, against a cloud whose answers
 * the tests supply. The first test follows the value into the update request and back onto the
 * cached device model, including what the model holds after the cloud refuses. The second stops an
 * upload at its signing step and then at its storage step, and checks what the caller hears. In
 * both, the device record is cached before the device object is looked up by its id.
 */
#include "device/device_test_support.h"
#include "device/smart_device.h"
#include "sdk/smart_sdk.h"
#include "testbed/support/free_port.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

class IconTest : public DeviceTest {};

TEST_F(IconTest, CloudKeysAndUrlsBecomeTheIconAfterTheCloudAgrees) {
  cacheDevice(wifiDeviceJson("w1"));
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  bool accepted = true;
  // The handler holds `accepted` by reference, so setting it to false further down turns the same
  // registration into a refusal.
  cloud().on("vanyx.m.device.update", "1.3.1", [&accepted](const CloudCall&) { return CloudReply::ok(accepted); });

  VoidProbe byUrlKey;
  device->updateIconWithCloudKey("https://img.example/a.png", byUrlKey.done(), byUrlKey.failure());
  ASSERT_TRUE(byUrlKey.wait());
  EXPECT_EQ(device->deviceModel()->iconUrl(), "https://img.example/a.png");
  auto call = cloud().callsTo("vanyx.m.device.update").back();
  // The request names the icon by the last part of the URL, "a.png", while the model keeps the
  // whole URL.
  EXPECT_EQ(call.postData, (Value{{"devId", "w1"}, {"icon", "a.png"}, {"name", "lamp"}}));

  VoidProbe byKey;
  device->updateIconWithCloudKey("smart/icon/b.png", byKey.done(), byKey.failure());
  ASSERT_TRUE(byKey.wait());
  const std::string host = VanyxSmartSDK::sharedInstance().domain().vanyxImagesUrl;
  EXPECT_EQ(device->deviceModel()->iconUrl(), host.empty() ? "https://img.example/a.png" : "https://" + host + "/smart/icon/b.png");

  accepted = false;
  VoidProbe refused;
  device->updateIconWithURL("https://img.example/c.png", refused.done(), refused.failure());
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.error());  // success in every case, the icon unchanged
  EXPECT_NE(device->deviceModel()->iconUrl(), "https://img.example/c.png");
}

TEST_F(IconTest, UploadFailuresReachTheCaller) {
  cacheDevice(wifiDeviceJson("w1"));
  auto device = VanyxSmartDevice::deviceWithDeviceId("w1");
  cloud().on("vanyx.m.storage.upload.sign", "3.0", [](const CloudCall&) { return CloudReply::fail("NO_SLOT", "none"); });
  VoidProbe signFailed;
  device->updateIcon(Bytes{0x89, 'P', 'N', 'G'}, signFailed.done(), signFailed.failure());
  ASSERT_TRUE(signFailed.wait());
  ASSERT_TRUE(signFailed.error());
  EXPECT_EQ(signFailed.error()->message, "none");
  auto sign = cloud().callsTo("vanyx.m.storage.upload.sign").at(0);
  EXPECT_EQ(sign.postData["biz"], "DEVICE_ICON");
  EXPECT_EQ(sign.postData["type"], "image");
  EXPECT_EQ(sign.postData["method"], "PUT");

  // A slot whose storage host does not answer: the PUT fails and no icon is set.
  const std::string url = "https://127.0.0.1:" + std::to_string(testbed::freeTcpPort()) + "/bucket/icon.png";
  // Registering the same call and version again replaces the failing answer, so this upload gets
  // past signing and reaches the PUT.
  cloud().on("vanyx.m.storage.upload.sign", "3.0", [url](const CloudCall&) {
    return CloudReply::ok(Value{{"url", url}, {"headers", {{"Content-Type", "image/png"}}}});
  });
  VoidProbe putFailed;
  device->updateIcon(Bytes{0x89, 'P', 'N', 'G'}, putFailed.done(), putFailed.failure());
  ASSERT_TRUE(putFailed.wait());
  EXPECT_TRUE(putFailed.error());
  EXPECT_EQ(putFailed.calls(), 1);
  // Covers both uploads of this test: neither the refused signing nor the failed PUT may lead to
  // an update of the device.
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.update").empty());
}

}  // namespace
}  // namespace vanyx
