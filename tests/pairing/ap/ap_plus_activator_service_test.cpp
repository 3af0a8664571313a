// The AP+ service on its own: resume refusals and what an announcement makes of the device.
#include "pairing/ap/ap_plus_activator_service.h"

#include <gtest/gtest.h>

#include "lan/socket_read_model.h"
#include "pairing/ap/ap_pairing_device.h"
#include "testbed/pairing/simulated_ap_plus_device.h"
#include "tests/pairing/ap/hotspot_test_support.h"

namespace vanyx {
namespace {

class APPlusActivatorServiceTest : public hotspottest::HotspotFixture {
 protected:
  void TearDown() override {
    onMain([&] { service->stopAPConfigure(); });
    HotspotFixture::TearDown();
  }
  // A type-17 announcement from 127.0.0.5 that configures nothing (no session is opened).
  void announce(const Value& extra) {
    VanyxSmartSocketReadModel model;
    model.type = 17;
    model.fromHost = "127.0.0.5";
    model.body = Value{{"ip", "127.0.0.5"}, {"uuid", "svc-uuid"}, {"apConfigType", 0}};
    model.body.update(extra);
    onMain([&] { service->receiveUdpData(model); });
  }
  int32_t resume(const VanyxSmartPairingResumeConfigWiFiParam* param, std::optional<VanyxError>* error) {
    int32_t code = -1;
    onMain([&] { code = service->resumeConfigWiFi(param, error); });
    return code;
  }

  std::shared_ptr<VanyxAPPlusActivatorService> service = VanyxAPPlusActivatorService::create();
};

TEST_F(APPlusActivatorServiceTest, ResumeRefusesWithoutSSIDDeviceSupportOrAddress) {
  VanyxSmartPairingResumeConfigWiFiParam param;
  param.ssid = "home";
  VanyxSmartPairingResumeConfigWiFiParam blank;
  std::optional<VanyxError> error;
  EXPECT_EQ(resume(nullptr, &error), 1);
  EXPECT_EQ(resume(&blank, &error), 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid ssid");
  EXPECT_EQ(resume(&param, &error), 6);  // no device announced yet
  EXPECT_EQ(error->message, "The current device does not support restoring AP pairing");

  announce(Value{{"CombosFlag", 0}, {"version", "3.5"}});
  EXPECT_EQ(resume(&param, &error), 6);

  // The first announcement's record stays: a later one does not replace the device.
  announce(Value{{"CombosFlag", 8}});
  EXPECT_EQ(resume(&param, &error), 6);

  auto other = VanyxAPPlusActivatorService::create();
  std::swap(service, other);
  announce(Value{{"CombosFlag", 8}});  // no protocol version
  error.reset();
  EXPECT_EQ(resume(&param, &error), 7);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Missing ip and lpv, unable to re-establish tcp connection with device");
  onMain([&] { other->stopAPConfigure(); });
}

TEST_F(APPlusActivatorServiceTest, ThePinKeyIs37BytesOfPbkdf2WithTheUuidAsIdentity) {
  onMain([&] {
    service->genPskKeyWithUUID("uuid-77", "04729113");
    ASSERT_TRUE(service->tlsHelper->pskKey);
    EXPECT_EQ(service->tlsHelper->pskKey->size(), 37u);
    // The device derives its key on its own (OpenSSL): both must agree.
    EXPECT_EQ(*service->tlsHelper->pskKey, testbed::SimulatedApPlusDevice::derivePsk("04729113", "uuid-77", 37));
    EXPECT_EQ(service->tlsHelper->uuid, "uuid-77");
  });
}

TEST_F(APPlusActivatorServiceTest, AnAnnouncementNamingAnotherAddressIsIgnored) {
  VanyxSmartSocketReadModel model;
  model.type = 17;
  model.fromHost = "127.0.0.6";
  model.body = Value{{"ip", "127.0.0.5"}, {"uuid", "svc-uuid"}, {"apConfigType", 1}, {"version", "3.5"}};
  onMain([&] { service->receiveUdpData(model); });
  onMain([&] {
    EXPECT_FALSE(service->pairingDevice());
    EXPECT_FALSE(service->isPairing());
  });
}

}  // namespace
}  // namespace vanyx
