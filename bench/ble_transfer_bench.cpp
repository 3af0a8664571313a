// App transparent data of 4 KB to a Security device over the virtual radio through the split-package
// transport (acknowledged sub-packages, each a command the device answers), against one frame of the same
// bytes handed to the packet layer. The one frame is timed until the device holds the whole payload (a whole
// app transparent frame is not answered); the split transport until its success block, which follows the
// device's answer to the last sub-package. "ratio" = split transport time / one-frame time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/ble_factory.h"
#include "ble/session/device_info.h"
#include "ble/session/secret_new_config.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/test_cloud_work_delegate.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

constexpr size_t kTransferBenchBytes = 4096;
constexpr int kTransferBenchBaselineCalls = 50;

std::shared_ptr<VanyxBLEPeripheral> transferBenchScan(const std::shared_ptr<VanyxBLEAgent>& agent,
                                                      const std::string& identifier) {
  auto found = std::make_shared<std::shared_ptr<VanyxBLEPeripheral>>();
  auto mutex = std::make_shared<std::mutex>();
  agent->discoverWithScanFilter(nullptr, [found, mutex, identifier](const std::shared_ptr<VanyxBLEPeripheral>& p,
                                                                    const auto&) {
    std::lock_guard lock(*mutex);
    if (p->UUIDString() == identifier) *found = p;
  });
  testbed::waitUntil([&] {
    std::lock_guard lock(*mutex);
    return *found != nullptr;
  });
  agent->stopDiscovering();
  std::lock_guard lock(*mutex);
  return *found;
}

void BM_BleSecretTransparentDataSplitTransport(benchmark::State& state) {
  testbed::TempDir data{"vanyx-bletransfer-bench"};
  VanyxSDKPaths::setDataDirectory(data.path());
  auto air = VirtualAir::create();
  air->setPhoneMaximumMtu(247);
  installBleRadio(air);
  // Agents made in an earlier repetition hold the central of that repetition's radio.
  VanyxBLEAgentHub::hub().resetForTesting();
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
  VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);

  testbed::SecurityDeviceKeys keys;
  keys.uuid = "benchuuid00000000002";
  keys.devId = "benchdev2";
  keys.localKey = "LocalKey0123abcd";
  keys.secretKey = "SecretKey0123456";
  keys.signHex = "a1b2c3d4";
  keys.authKey = Bytes(16, 0x21);
  keys.srand = Bytes{1, 2, 3, 4, 5, 6};
  keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
  testbed::SecurityDeviceProfile profile;
  profile.maximumMtu = 247;
  auto device = testbed::SecurityBleDevice::create(*air, profile, keys);
  // Bursts of writes without response must not be dropped for want of credits: both paths send a 4 KB frame
  // in bursts, and the comparison is of the protocol, not of the link's flow control.
  device->device().setWriteWithoutResponseCredits(1024);
  auto peripheral = transferBenchScan(agent, device->identifier());
  auto session = VanyxBLEDeviceInfo::initWithUUID(keys.uuid, "");
  session->updateFields([&](VanyxBLEDeviceFields& f) {
    auto model = std::make_shared<VanyxBLEAdvModel>();
    model->bleType = VanyxBLETypeSecurity;
    model->isActive = true;
    f.advModel = model;
    f.agent = agent;
    f.peripheral = peripheral;
    f.devId = keys.devId;
    f.pairUuid = keys.uuid;
    f.bleProtocolV = 4;
    f.bondState = true;
    f.state = VanyxBLEDeviceStateKnown;
  });
  VanyxBLEFactory::distributionMgr(session);
  auto config = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(session->configManager());
  config->cryptologyManager()->setSecretKey1(keys.registeredKey1Hex);
  config->setPackageNotify(VanyxBLEConfigPackageNotifyHandler::sharedInstance());
  auto cloud = std::make_shared<testbed::TestCloudWorkDelegate>();
  config->setHandlerDelegate(cloud);
  VanyxBLEStatusService::sharedInstance().addDeviceInfo(session);
  std::atomic<int64_t> connected{0};
  config->connectWithDeviceInfo(session, keys.localKey, keys.secretKey, keys.signHex, [&] { connected = 1; },
                                [&](const VanyxError& e) { connected = -e.code; });
  testbed::waitUntil([&] { return connected.load() != 0; });
  if (connected.load() != 1) {
    state.SkipWithError(("the simulated device did not connect: " + std::to_string(connected.load())).c_str());
    return;
  }

  Bytes payload(kTransferBenchBytes);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
  Bytes oneFrame{0x00, 0x00};
  oneFrame.insert(oneFrame.end(), payload.begin(), payload.end());
  // A count, not a copy of every payload so far: the poll takes the device's lock on each turn, and copying a
  // growing list of 4 KB payloads under it would slow the device the baseline is waiting for.
  auto received = [&] { return device->receivedPayloadCount(0x801B); };

  using Clock = std::chrono::steady_clock;
  const auto b0 = Clock::now();
  for (int i = 0; i < kTransferBenchBaselineCalls; ++i) {
    const size_t target = received() + 1;
    config->publishCommandWithDeviceInfo(session, 0x801B, oneFrame, 0, false, nullptr, nullptr);
    while (received() < target) std::this_thread::yield();
  }
  const double baselineNs =
      std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kTransferBenchBaselineCalls;

  const size_t payloadsBefore = received();
  const size_t subpackagesBefore = device->receivedSubpackages(0x801B);
  std::atomic<int64_t> outcomes{0};
  std::atomic<int64_t> failures{0};
  const auto t0 = Clock::now();
  for (auto _ : state) {
    const int64_t target = outcomes.load() + 1;
    config->publishTransparentDataWithDeviceInfo(session, payload, [&] { ++outcomes; },
                                                 [&](const VanyxError&) {
                                                   ++failures;
                                                   ++outcomes;
                                                 });
    while (outcomes.load() < target) std::this_thread::yield();
  }
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  if (failures.load() > 0) state.SkipWithError("a transfer failed");
  const auto payloads = device->receivedPayloads(0x801B);
  if (payloads.size() != payloadsBefore + static_cast<size_t>(state.iterations()) || payloads.back() != payload) {
    state.SkipWithError("the device did not receive every payload whole");
  }
  state.counters["subpackages"] = static_cast<double>(device->receivedSubpackages(0x801B) - subpackagesBefore) /
                                  static_cast<double>(state.iterations());
  state.counters["ratio"] = baselineNs > 0 ? opNs / baselineNs : 0;
  state.counters["baseline_ns"] = baselineNs;
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  VanyxBLEAgentHub::hub().resetForTesting();
  installBleRadio(nullptr);
}
BENCHMARK(BM_BleSecretTransparentDataSplitTransport)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace vanyx
