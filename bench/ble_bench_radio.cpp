/*
 * Runs the SDK's Bluetooth stack against simulated devices for the benchmarks, one radio and one
 * data folder per fixture object. Construction redirects the process-wide data directory and
 * radio, then makes fresh agents; destruction puts the directory back and takes the radio out, so
 * two such objects must not overlap. Connecting a device scans for it first, fills a session with
 * the peripheral found, and blocks until the connect callbacks answer. The write helper stands
 * apart from that state and works on one characteristic, turning a refused write into a wait.
 */
#include "bench/ble_bench_radio.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_core_error.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/ble_factory.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx::bench {

namespace {

constexpr size_t kBleBenchMtu = 247;

}  // namespace

BleBenchRadio::BleBenchRadio(std::string_view dataPrefix, testbed::RadioKind kind)
    : previousData_(VanyxSDKPaths::dataDirectory()), data_(dataPrefix), air_(VirtualAir::create()), bench_(kind, air_) {
  VanyxSDKPaths::setDataDirectory(data_.path());
  air_->setPhoneMaximumMtu(kBleBenchMtu);
  // The radio has to be in place before the hub is asked for agents below, since an agent holds on
  // to the central of the radio it was made with.
  installBleRadio(bench_.radio());
  // Agents made in an earlier repetition hold the central of that repetition's radio.
  VanyxBLEAgentHub::hub().resetForTesting();
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
  // The registry asks this agent whether Bluetooth is on.
  VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);
}

BleBenchRadio::~BleBenchRadio() {
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  VanyxBLEAgentHub::hub().resetForTesting();
  // This object's own share of the agent outlives the hub's reset, so it is dropped here, before
  // the radio goes.
  agent_.reset();
  installBleRadio(nullptr);
  // What the queues still write (stores, caches) lands in this run's folder before it is removed, and later
  // writes go to the folder of before: a write after the removal would make the folder again and leave it.
  vanyxsdk_settleTaskLines();
  VanyxSDKPaths::setDataDirectory(previousData_);
  // Work queued before the directory switch may still hold a path in the scratch folder. That
  // folder is a member and is removed only after this body ends, so the second settling lets such
  // work finish first.
  vanyxsdk_settleTaskLines();
}

// Blocks until the advert of the given device is heard, and returns null if the wait ends without
// it.
std::shared_ptr<VanyxBLEPeripheral> BleBenchRadio::scan(const std::string& deviceIdentifier) {
  const std::string identifier = bench_.identifierOf(deviceIdentifier);
  // The result and its mutex are shared with the callback because a late advert may still call it
  // after this method has returned.
  auto found = std::make_shared<std::shared_ptr<VanyxBLEPeripheral>>();
  auto mutex = std::make_shared<std::mutex>();
  agent_->discoverWithScanFilter(nullptr, [found, mutex, identifier](const std::shared_ptr<VanyxBLEPeripheral>& p,
                                                                     const auto&) {
    std::lock_guard lock(*mutex);
    if (p->UUIDString() == identifier) *found = p;
  });
  testbed::waitUntil([&] {
    std::lock_guard lock(*mutex);
    return *found != nullptr;
  });
  agent_->stopDiscovering();
  std::lock_guard lock(*mutex);
  return *found;
}

BleBenchSecuritySession BleBenchRadio::connectSecurityDevice(const BleBenchSecurityOptions& options) {
  testbed::SecurityDeviceKeys keys;
  keys.uuid = options.uuid;
  keys.devId = options.devId;
  keys.localKey = "LocalKey0123abcd";
  keys.secretKey = "SecretKey0123456";
  keys.signHex = "a1b2c3d4";
  keys.authKey = Bytes(16, 0x21);
  keys.srand = Bytes{1, 2, 3, 4, 5, 6};
  keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
  testbed::SecurityDeviceProfile profile;
  // Zero or less falls back to 247, the phone's own limit; an option of 100 makes the device the
  // smaller side.
  profile.maximumMtu = options.maximumMtu > 0 ? options.maximumMtu : kBleBenchMtu;

  BleBenchSecuritySession link;
  link.device = testbed::SecurityBleDevice::create(*air_, profile, keys);
  if (options.writeWithoutResponseCredits > 0) {
    link.device->device().setWriteWithoutResponseCredits(options.writeWithoutResponseCredits);
  }
  auto peripheral = scan(link.device->identifier());
  link.session = VanyxBLEDeviceInfo::initWithUUID(keys.uuid, "");
  link.session->updateFields([&](VanyxBLEDeviceFields& f) {
    auto model = std::make_shared<VanyxBLEAdvModel>();
    model->bleType = VanyxBLETypeSecurity;
    model->isActive = true;
    f.advModel = model;
    f.agent = agent_;
    f.peripheral = peripheral;
    f.devId = keys.devId;
    f.pairUuid = keys.uuid;
    f.bleProtocolV = 4;
    f.bondState = true;
    f.state = VanyxBLEDeviceStateKnown;
  });
  if (!options.schema.is_null()) link.session->configSchemaDict(options.schema);
  VanyxBLEFactory::distributionMgr(link.session);
  link.config = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(link.session->configManager());
  // The same key is given to the simulated device through its keys, so both ends of the link agree
  // on it.
  link.config->cryptologyManager()->setSecretKey1(keys.registeredKey1Hex);
  link.config->setPackageNotify(VanyxBLEConfigPackageNotifyHandler::sharedInstance());
  link.cloud = std::make_shared<testbed::TestCloudWorkDelegate>();
  link.config->setHandlerDelegate(link.cloud);
  VanyxBLEStatusService::sharedInstance().addDeviceInfo(link.session);
  // Shared with the blocks: an answer later than the wait's bound must find it still there.
  auto connected = std::make_shared<std::atomic<int64_t>>(0);
  link.config->connectWithDeviceInfo(
      link.session, keys.localKey, keys.secretKey, keys.signHex, [connected] { *connected = 1; },
      [connected](const VanyxError& e) { *connected = -e.code; });
  testbed::waitUntil([&] { return connected->load() != 0; });
  // 0 means no answer within the wait, 1 connected, anything else the negated error code: a
  // failure with code 5 ends the text with -5, a timeout with 0. The link is returned in each
  // case, so callers must look at its error before using the session.
  if (connected->load() != 1) link.error = "the simulated device did not connect: " + std::to_string(connected->load());
  return link;
}

bool writeWaitingForRoom(VanyxBLECharacteristic& characteristic, const Bytes& data) {
  static const auto roomQueue = DispatchQueue::createOnSharedWorkers("bench.writeRoom");
  // A refused write is tried again after each notice of room, as the notice alone does not send
  // the data. The wait has no time limit and ends only when the callback runs, which is why the
  // callback has a queue of its own and not the caller's thread.
  while (!characteristic.writeData(data, nullptr)) {
    enum Heard { waiting, room, gone };
    // Each refusal gets a fresh flag, so an earlier notice can't end a later wait.
    auto heard = std::make_shared<std::atomic<int>>(waiting);
    characteristic.whenWritable(roomQueue, [heard](const std::optional<VanyxError>& error) {
      heard->store(error ? gone : room);
    });
    while (heard->load() == waiting) std::this_thread::yield();
    if (heard->load() == gone) return false;
  }
  return true;
}

}  // namespace vanyx::bench
