// The main of every test executable: runs the tests, stops the SDK's workers as leaving the process does,
// checks for leaks, then leaves without running static destructors. A test's last sign-out may still be
// cleaned up when the tests return, and the SDK's singletons are not built to be torn down.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ble/report/config_package_notify_handler.h"
#include "ble/scanner/pairing_scan.h"
#include "foundation/file_durability.h"
#include "foundation/process_exit.h"
#include "mesh/vendor/smart_ble_mesh_sig.h"
#include "platform/bluetooth/ble_radio.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANYX_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANYX_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef VANYX_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The SDK's keychain keeps its secrets below $XDG_CONFIG_HOME: each test program gets a folder of its own,
// so no test reads or writes the secrets of the user running it.
// The same for the default data directory (below $XDG_DATA_HOME), which one process holds at a time: test
// programs that run side by side never share one.
std::filesystem::path useScratchConfigHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vanyx-test-config-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (std::filesystem::path(pattern) / "data-home").c_str(), 1);
  return pattern;
}

// The SDK finds the host's services (NetworkManager, GeoClue, a Secret Service keyring) on the system and
// session buses: a test program sees neither, so no test joins or reads the host's networks or keyring.
// Tests of those backends start a private bus and name it.
void hideHostBuses() {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vanyx-test-no-system-bus", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vanyx-test-no-session-bus", 1);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const std::filesystem::path configHome = useScratchConfigHome();
  hideHostBuses();
  // The settings store, the caches and every other stored file are written without waiting for the disk:
  // on a machine whose disk is busy a flush took seconds, and a test's queues then stood still past what its
  // waits allow. Nothing here can lose power, so readers see the same files; a test of durability itself
  // turns the flush on for its own run.
  vanyx::vanyxsdk_setFileWritesWaitForDisk(false);
  // A test never reaches the host's Bluetooth stack: a radio a test does not install is a virtual one.
  vanyx::useVirtualBleRadioByDefault();
  // Tests run the BLE manager, sessions and scanner, and the SIG mesh managers, without their modules'
  // start-up. What the lower layers reach upward for on every path (the frame dispatcher as each session's
  // receiver, the scanner's pairing scan, the SIG mesh managers' mesh objects) is installed here as the
  // modules install it, so every suite sees a running SDK's wiring.
  vanyx::vanyxInstallBLEConfigPackageNotifyHandler();
  vanyx::vanyxInstallBLEPairingScanHooks();
  vanyx::vanyxInstallSmartBleMeshObjectHooks();
  int result = RUN_ALL_TESTS();
  // The leak check looks once the queues, pools and network threads are stopped: a worker still running a
  // task holds what it works on where the check cannot see it (its task list, its thread's TLS state).
  vanyx::vanyxsdk_runProcessExitSteps();
#ifdef VANYX_TEST_LEAK_CHECK
  // quick_exit skips LeakSanitizer's check at exit, so it runs here: a leak fails the program (unless
  // ASAN_OPTIONS sets detect_leaks=0).
  if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
  std::error_code ignored;
  if (!configHome.empty()) std::filesystem::remove_all(configHome, ignored);
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(result);
}
