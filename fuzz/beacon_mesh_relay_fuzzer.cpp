// Feeds arbitrary bytes to the beacon-mesh advertising manager's answer handling, with three devices in
// its rotation (one of them the device of the test vectors, whose key, random and address it holds).
// The input is a sequence of records: a kind byte, a length byte and that many bytes (cut at the end).
//   even kind: the bytes, two at a time (low byte first), are the service UUIDs of a scanned advert;
//   odd kind:  the bytes are a notification of the relay's notify characteristic.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "mesh/beacon/activator/mesh_advertising_peripheral_manager.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"

using namespace vanyx;

namespace {

struct RelayFuzzWorld {
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<VanyxMeshAdvertisingPeripheralManager> manager;
  std::shared_ptr<BleCentralManager> central;
  std::shared_ptr<BleCharacteristic> notify;
  std::vector<std::shared_ptr<VanyxMeshTask>> tasks;

  RelayFuzzWorld() {
    installBleRadio(air);
    manager = VanyxMeshAdvertisingPeripheralManager::create();
    central = air->makeCentralManager(std::weak_ptr<BleCentralManagerDelegate>(), mainQueue());
    notify = std::make_shared<BleCharacteristic>(
        *BleUuid::fromString(std::string(kVanyxBeaconMeshRelayNotifyCharacteristic)), 0x10, 1, std::weak_ptr<BleService>());
    // The vectors' device, and two whose random and key differ.
    const char* macs[] = {"a1b2c3d4e5f6", "0a0b0c0d0e0f", "112233445566"};
    const char* randoms[] = {"0badcafe", "01020304", "a0b0c0d0"};
    for (int i = 0; i < 3; ++i) {
      Bytes frame = vanyxsdk_dataFromHexString(std::string("40") + macs[i] + "626d706964303031" + randoms[i] + "1122334402");
      frame.push_back(0x00);
      frame.push_back(0x00);
      auto quick = std::make_shared<VanyxMeshBeaconAdverstingQuickFrame>(frame);
      auto task = VanyxMeshTask::initWithQuickFrame(quick);
      task->pairKey = i == 0 ? "8f1e2d3c4b5a69788796a5b4c3d2e1f0" : "00112233445566778899aabbccddeef" + std::to_string(i);
      task->unicastAddr = Bytes{0x01, static_cast<uint8_t>(0x05 + i)};
      task->orginData = Bytes(44, static_cast<uint8_t>(0x30 + i));
      tasks.push_back(task);
    }
  }
};

RelayFuzzWorld& relayFuzzWorld() {
  static RelayFuzzWorld* world = new RelayFuzzWorld();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RelayFuzzWorld& world = relayFuzzWorld();
  vanyxsdk_dispatch_sync_on_main_thread([&] {
    world.manager->stopAndReset();
    for (const auto& task : world.tasks) world.manager->startAdvertising(task);
    size_t at = 0;
    while (at + 2 <= size) {
      const uint8_t kind = data[at];
      const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
      const Bytes bytes(data + at + 2, data + at + 2 + length);
      at += 2 + length;
      if (kind % 2 == 0) {
        BleAdvertisementData advert;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
          advert.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8)));
        world.manager->centralManagerDidDiscover(*world.central, nullptr, advert, -50);
      } else {
        world.manager->peripheralDidUpdateValue(nullptr, world.notify, bytes);
      }
    }
    world.manager->stopAndReset();
  });
  return 0;
}
