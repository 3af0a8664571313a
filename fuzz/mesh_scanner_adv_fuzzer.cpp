// Feeds arbitrary advertisements to the SIG mesh scanner's classification: the maker's BLE device filter,
// the unprovisioned device's UUID reading and the mesh state's classification of the advertisement's
// dictionary form against a sample network (node identity, network identity, the RSSI rule). Layout:
//   RSSI (signed byte), manufacturer data length and bytes, service-UUID count and 16-bit UUIDs
//   (little-endian), then service data: a 16-bit UUID and the rest.
// Any crash or sanitizer report is a finding; so is a classification that names no node for a wanted
// proxy, or a device UUID read from fewer than 16 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ble/platform/bluetooth_util.h"
#include "foundation/hex.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_search.h"

using namespace vanyx;

namespace {

std::shared_ptr<MeshStateManager> fuzzState() {
  static auto state = [] {
    auto s = MeshStateManager::create();
    s->setNetKey(vanyxsdk_dataFromHexString("7dd7364cd842ad18c17c2b820c84c3d6"));
    return s;
  }();
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto take = [&](size_t n) -> Bytes {
    n = std::min(n, size - at);
    Bytes out(data + at, data + at + n);
    at += n;
    return out;
  };
  if (size < 2) return 0;
  const int rssi = static_cast<int8_t>(data[at++]);
  BleAdvertisementData adv;
  const size_t manufacturerLength = data[at++];
  if (manufacturerLength) adv.manufacturerData = take(manufacturerLength);
  const size_t uuids = at < size ? data[at++] : 0;
  for (size_t i = 0; i < uuids && at + 1 < size; ++i, at += 2)
    adv.serviceUuids.push_back(BleUuid::from16(static_cast<uint16_t>(data[at] | data[at + 1] << 8)));
  if (at + 1 < size) {
    const auto uuid = BleUuid::from16(static_cast<uint16_t>(data[at] | data[at + 1] << 8));
    at += 2;
    adv.setServiceData(uuid, take(size - at));
  }

  (void)VanyxSmartSIGMeshSearch::isBLEDevice(adv.manufacturerData.value_or(Bytes{}));
  if (const Bytes* uuid = adv.serviceDataFor(BleUuid::from16(0x1827))) {
    const auto advert = VanyxSmartSIGMeshSearch::readUnprovisionedServiceData(*uuid);
    if (advert && (uuid->size() < 16 || advert->mac.size() != 12 || advert->type.size() != 4)) std::abort();
  }
  std::string nodeId;
  const uint32_t kind = fuzzState()->SIGMeshFilter(VanyxBluetoothUtil::storedFormOfAdvertisement(adv), rssi, &nodeId,
                                                   {Bytes{0x00, 0x05}, Bytes{0x01, 0x00}});
  if (kind > 3 || (kind == 2 && nodeId.size() != 4)) std::abort();
  VanyxSmartSIGMeshDiscoverDeviceInfo record;
  record.nodeId = nodeId;
  (void)VanyxSmartSIGMeshSearch::summaryOfDevice(record);
  return 0;
}
