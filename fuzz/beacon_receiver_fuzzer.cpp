// Feeds whole advertisements to the beacon advert receiver over a small cached world (a version 1 device
// a1b2c3d4e5f6 under the fuzzer's key, a quick beacon of node 8001). The input is a run of records, each
// one advertisement: a kind byte, a length byte and that many bytes:
//   kind % 4 == 0: manufacturer data; 1: 16-bit service UUIDs (two bytes each, low byte first);
//   2: 128-bit service UUIDs (16 bytes each); 3: manufacturer data and, after it, the same bytes as UUIDs.
// The seen-advert list is kept small so that its eviction is reached. Any crash, sanitizer report or cache
// past its bound is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "beacon/core/device_model_beacon_query.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "device_model/records/device_model.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/system/keychain.h"

using namespace vanyx;

namespace {

VanyxBDeviceList& world() {
  static VanyxBDeviceList devices = [] {
    auto v1 = std::make_shared<VanyxSmartDeviceModel>();
    v1->setDevId("fuzz-v1");
    v1->setMac("a1:b2:c3:d4:e5:f6");
    v1->setLocalKey("0123456789abcdef");
    auto quick = std::make_shared<VanyxSmartDeviceModel>();
    quick->setDevId("fuzz-quick");
    quick->setLocalKey("0123456789abcdef");
    quick->setMeta(Value{{"beaconData", R"({"beaconVer":"2","beaconNodeId":"8001"})"}});
    return VanyxBDeviceList{v1, quick};
  }();
  return devices;
}

// A keychain without secrets: the receiver's replay windows then live in memory only, so that no input
// touches the disk.
class NoSecrets : public VanyxKeychain {
 public:
  Bytes secret(std::string_view) override { return {}; }
};

std::vector<BleUuid> uuids16(const uint8_t* data, size_t size) {
  std::vector<BleUuid> out;
  for (size_t i = 0; i + 1 < size; i += 2) out.push_back(BleUuid::from16(static_cast<uint16_t>(data[i + 1] << 8 | data[i])));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    VanyxKeychain::install(std::make_shared<NoSecrets>());
    vanyxbSetDeviceListProvider([] { return world(); });
    return true;
  }();
  (void)installed;
  auto receiver = VanyxBAdverstingReceiver::create();
  receiver->setSeenAdvertLimit(4);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t kind = data[at] % 4;
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    const uint8_t* body = data + at + 2;
    at += 2 + length;
    BleAdvertisementData advert;
    switch (kind) {
      case 0:
        advert.manufacturerData = Bytes(body, body + length);
        break;
      case 1:
        advert.serviceUuids = uuids16(body, length);
        break;
      case 2:
        for (size_t i = 0; i + 16 <= length; i += 16) {
          std::array<uint8_t, 16> uuid{};
          std::copy(body + i, body + i + 16, uuid.begin());
          advert.serviceUuids.push_back(BleUuid::from128(uuid));
        }
        break;
      default:
        advert.manufacturerData = Bytes(body, body + length);
        advert.serviceUuids = uuids16(body, length);
        break;
    }
    receiver->didReceivedAdverstingData(advert);
    if (receiver->pendingAnnouncementCount() > VanyxBAdverstingReceiver::kPendingAnnouncementLimit ||
        receiver->quickAnnouncedCount() > VanyxBAdverstingReceiver::kQuickAnnouncedLimit ||
        receiver->sharedRefusalCount() > VanyxBAdverstingReceiver::kSharedRefusalLimit) {
      std::abort();
    }
  }
  receiver->resetCache();
  return 0;
}
