// The mode table the pairing layer installs at start-up: which modes make which driver.
#include <gtest/gtest.h>

#include "foundation/dispatch.h"
#include "pairing/drivers/ap_4g_gateway_pairinger.h"
#include "pairing/drivers/ap_pairinger.h"
#include "pairing/drivers/ap_plus_pairinger.h"
#include "pairing/drivers/elink_pairinger.h"
#include "pairing/drivers/ez_pairinger.h"
#include "pairing/drivers/qr_code_pairinger.h"
#include "pairing/drivers/wired_gateway_pairinger.h"
#include "pairing/pairing_manager.h"
#include "pairing/pairing_module.h"
#include "platform/net/network_interfaces.h"
#include "testbed/pairing/loopback_datagram_router.h"
#include "tests/pairing/drivers/pairing_test_handler.h"

namespace vanyx {
namespace {

// Starts a manager in the given mode and tells whether the driver it made is a Driver. The cast
// also accepts a class derived from Driver, so a true result does not prove the exact type.
template <typename Driver>
bool moduleTestMakes(uint64_t mode) {
  auto manager = std::make_shared<VanyxPairingManager>();
  auto handler = std::make_shared<pairingtest::PairingTestHandler>();
  handler->served.clear();  // a silent front: no search, no report
  bool made = false;
  // Start, look-up and stop share one main-thread task, so nothing queued on that thread can run
  // in between. The driver is read before the stop, while the manager is sure to be running it.
  vanyxsdk_dispatch_sync_on_main_thread([&] {
    VanyxSmartPairConfiguration config;
    config.token = "EUab12cd34ef56";
    manager->startPairingWithConfiguration(config, mode, handler);
    made = std::dynamic_pointer_cast<Driver>(manager->pairinger()) != nullptr;
    manager->stopConfigWiFi();
  });
  return made;
}

TEST(PairingModuleTest, ModesMakeTheirDrivers) {
  // The drivers start for a moment: nothing of theirs may reach a real network.
  auto router = testbed::LoopbackDatagramRouter::install();
  // With no interface listed, a driver that needs a local address, such as the ELink one, has none
  // to send to.
  vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });
  // Fills the mode table, so it has to come before the first manager is started.
  vanyxsdk_registerPairingModule();
  EXPECT_TRUE(moduleTestMakes<VanyxEZPairinger>(VanyxActivatorModeEZ));
  EXPECT_TRUE(moduleTestMakes<VanyxMultiPairinger>(VanyxActivatorModeEZMulti));
  EXPECT_TRUE(moduleTestMakes<VanyxQRCodePairinger>(VanyxActivatorModeQRCode));
  EXPECT_TRUE(moduleTestMakes<VanyxQRCodePairinger>(VanyxActivatorModeQRCodeScanned));
  EXPECT_TRUE(moduleTestMakes<VanyxWiredGatewayPairinger>(VanyxActivatorModeWired));
  EXPECT_TRUE(moduleTestMakes<VanyxELinkPairinger>(VanyxActivatorModeELink));
  EXPECT_TRUE(moduleTestMakes<VanyxAPPairinger>(VanyxActivatorModeAP));
  EXPECT_TRUE(moduleTestMakes<VanyxAP4GGatewayPairinger>(VanyxActivatorModeAP4GGateway));
  EXPECT_TRUE(moduleTestMakes<VanyxAPPlusPairinger>(VanyxActivatorModeAPPlus));
  // A mode outside the table has no driver, which shows that the look-up does not fall back to a
  // default one.
  EXPECT_FALSE(VanyxPairingManager::hasDriverForMode(3));
  // The lister is a process-wide setting; an empty one ends the override for later tests.
  vanyxsdk_setInterfaceLister({});
}

}  // namespace
}  // namespace vanyx
