// A DP publish round trip of a Security session (publish, the device's acknowledgement, success on the main
// queue) over the virtual radio, against a bare write-and-notify round trip of a frame of the same size
// through the agent to an echo device. "ratio" = publish time / bare round-trip time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/time_against.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/manager/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/ble_factory.h"
#include "ble/session/device_info.h"
#include "ble/session/secret_new_config.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/gatt_echo_peripheral.h"
#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/test_cloud_work_delegate.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

std::shared_ptr<VanyxBLEPeripheral> sessionBenchScan(const std::shared_ptr<VanyxBLEAgent>& agent,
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

void BM_BleSecretDpPublishRoundTrip(benchmark::State& state) {
  testbed::TempDir data{"vanyx-blesession-bench"};
  VanyxSDKPaths::setDataDirectory(data.path());
  auto air = VirtualAir::create();
  air->setPhoneMaximumMtu(247);
  installBleRadio(air);
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
  VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);

  testbed::SecurityDeviceKeys keys;
  keys.uuid = "benchuuid00000000001";
  keys.devId = "benchdev";
  keys.localKey = "LocalKey0123abcd";
  keys.secretKey = "SecretKey0123456";
  keys.signHex = "a1b2c3d4";
  keys.authKey = Bytes(16, 0x21);
  keys.srand = Bytes{1, 2, 3, 4, 5, 6};
  keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
  testbed::SecurityDeviceProfile profile;
  profile.maximumMtu = 247;
  auto device = testbed::SecurityBleDevice::create(*air, profile, keys);
  auto peripheral = sessionBenchScan(agent, device->identifier());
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
  session->configSchemaDict(Value::parse(R"([{"id":"1","type":"obj","property":{"type":"bool"}}])"));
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

  auto echo = testbed::GattEchoPeripheral::create(*air, "echo", kBlePropertyWriteWithoutResponse, 247);
  echo->setScript([](const Bytes& written) { return std::vector<Bytes>{written}; });
  auto echoPeripheral = sessionBenchScan(agent, echo->identifier());
  std::atomic<int> echoConnected{0};
  agent->connectPeripheral(echoPeripheral, "00000001-0000-1001-8001-00805f9b07d0", "fd50", -1,
                           [&](const auto&, const std::optional<VanyxError>& e) { echoConnected = e ? -1 : 1; });
  testbed::waitUntil([&] { return echoConnected.load() != 0; });
  std::atomic<uint64_t> echoes{0};
  agent->notifyData(true, echoPeripheral, "00000002-0000-1001-8001-00805f9b07d0", "fd50",
                    [&](const Bytes& value, const std::optional<VanyxError>&) {
                      if (!value.empty()) ++echoes;
                    });
  // An encrypted DP frame of one bool: flag, IV and two cipher blocks, plus the sub-packet header.
  const Bytes frame(52, 0x5A);
  std::atomic<uint64_t> published{0};
  auto perCall = bench::timeAgainst(
      state,
      [&] {
        const uint64_t target = echoes.load() + 1;
        agent->writeData(frame, echoPeripheral, "00000001-0000-1001-8001-00805f9b07d0", "fd50", nullptr);
        while (echoes.load() < target) std::this_thread::yield();
      },
      [&] {
        const uint64_t target = published.load() + 1;
        config->publishDpsWithDeviceInfo(session, Value{{"1", true}}, [&] { ++published; },
                                         [&](const VanyxError&) { ++published; });
        while (published.load() < target) std::this_thread::yield();
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  installBleRadio(nullptr);
}
BENCHMARK(BM_BleSecretDpPublishRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace vanyx
