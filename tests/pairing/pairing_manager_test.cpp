// The pairing manager's own rules: the mode table, the register string it takes apart, the requests it
// refuses for want of a fitting driver, and the publish targets it refuses before any channel is reached.
#include <gtest/gtest.h>

#include <future>

#include "pairing/pairing_manager.h"
#include "pairing_test_support.h"
#include "testbed/pairing/fake_pairing_driver.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using testbed::FakePairingDriver;

TEST(PairingManagerTest, AStartMakesTheModesDriverAndTakesTheRegisterStringApart) {
  auto installed = FakePairingDriver::install({VanyxActivatorModeAP});
  EXPECT_TRUE(VanyxPairingManager::hasDriverForMode(VanyxActivatorModeAP));
  EXPECT_FALSE(VanyxPairingManager::hasDriverForMode(3));
  auto manager = std::make_shared<VanyxPairingManager>();
  manager->setMiniPairId("mini-1");
  manager->setType("wifi_config_ap_3");
  VanyxSmartPairConfiguration config;
  onMain([&] {
    // The token is what remains once two leading and four trailing characters are cut: the 14
    // characters "EUabcd1234wxyz" split into "EU", "abcd1234" and "wxyz". The manager and the
    // driver must both report the middle part, while registerString() keeps the whole.
    config.token = "EUabcd1234wxyz";
    manager->startPairingWithConfiguration(config, VanyxActivatorModeAP, {});
  });
  auto driver = installed->last();
  ASSERT_TRUE(driver);
  EXPECT_EQ(manager->token(), "abcd1234");
  EXPECT_EQ(manager->registerString(), "EUabcd1234wxyz");
  EXPECT_EQ(driver->token(), "abcd1234");
  EXPECT_EQ(driver->miniPairId(), "mini-1");
  EXPECT_TRUE(manager->isPairing());
  EXPECT_EQ(manager->type(), "wifi_config_ap_3");  // the driver has no log-track type
  EXPECT_EQ(manager->pairStep(), "token");
  EXPECT_EQ(manager->dataExt(), Value::object());

  // A 13-character string gives empty strings; a mode without a driver makes none.
  onMain([&] {
    // Set by hand so that the check after the second start proves a start clears the flag left by
    // the run before.
    manager->setHasSuccess(true);
    config.token = "EUabcd1234wxy";
    manager->startPairingWithConfiguration(config, 3, {});
  });
  // The second start stops the earlier run's driver exactly once, even though its own mode
  // supplies no replacement.
  EXPECT_EQ(driver->stopCount(), 1u);
  EXPECT_FALSE(manager->hasSuccess());
  EXPECT_EQ(manager->token(), "");
  EXPECT_EQ(manager->registerString(), "");
  EXPECT_EQ(manager->pairinger(), nullptr);
  // A missing driver does not end the run: pairinger() is null, yet the manager still counts as
  // pairing.
  EXPECT_TRUE(manager->isPairing());
}

TEST(PairingManagerTest, RequestsForAnotherKindOfDriverAreRefusedWithCodesTwoAndThree) {
  auto installed = FakePairingDriver::install({VanyxActivatorModeEZMulti});
  auto manager = std::make_shared<VanyxPairingManager>();
  std::optional<VanyxError> error;
  std::optional<VanyxError> listError;
  auto listFailure = [&](const VanyxError& e) { listError = e; };
  onMain([&] {
    // Nothing has been started yet, so there is no driver to ask and both requests give 2. After
    // the EZ multi start below a driver exists but is of the wrong kind, which gives 3.
    EXPECT_EQ(manager->resumeConfigWiFi({}, &error), 2);
    manager->scanConnectableWiFiList({20, 10.0}, nullptr, listFailure);
  });
  ASSERT_TRUE(error && listError);
  EXPECT_EQ(error->domain, kVanyxActivatorErrorDomain);
  EXPECT_EQ(error->message, "Can only be called during AP pairing");
  EXPECT_EQ(listError->code, 2);
  onMain([&] {
    manager->startPairingWithConfiguration({}, VanyxActivatorModeEZMulti, {});
    EXPECT_EQ(manager->resumeConfigWiFi({}, &error), 3);
    manager->scanConnectableWiFiList({20, 10.0}, nullptr, listFailure);
    manager->scanConnectableWiFiList({20, 10.0}, nullptr, nullptr);  // no failure block: no effect
  });
  // Both variables still held the first round's refusal, so the new text and code show that the
  // second round overwrote them.
  EXPECT_EQ(error->message, "Only AP pairing is supported");
  EXPECT_EQ(listError->code, 3);
}

TEST(PairingManagerTest, UnsafeOrKeylessPublishTargetsFailWith1501OnMain) {
  auto manager = std::make_shared<VanyxPairingManager>();
  // In MQTT topics "/" separates levels and "#" is a wildcard, so neither may appear in a device
  // id. The last id is well formed and fails only for its key.
  for (const std::string& devId : {std::string(""), std::string("gw/1"), std::string("gw#"), std::string("ok")}) {
    // A promise takes one value only, hence a new one each turn. Success stores 0, so an accepted
    // target fails the 1501 check instead of leaving get() waiting.
    std::promise<std::pair<int64_t, bool>> outcome;
    manager->publishMqttMsg(
        Value{{"type", 0}}, 200, devId, devId == "ok" ? "" : "0123456789abcdef", 2.2,
        [&] { outcome.set_value({0, isMainThread()}); },
        [&](const VanyxError& e) { outcome.set_value({e.code, isMainThread()}); });
    auto [code, onMainThread] = outcome.get_future().get();
    EXPECT_EQ(code, 1501) << devId;
    EXPECT_TRUE(onMainThread) << devId;
  }
}

}  // namespace
}  // namespace vanyx
