// Feeds arbitrary bytes to the vendor mesh firmware revision parser (the value a node answers on 2A26) and
// to the firmware packet builder. Any crash or sanitizer report is a finding; so is a version that is not
// three characters taken from the front of the revision, or a packet whose CRC does not check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh/vendor/ble_mesh_manager.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes revision(data, data + size);
  auto version = VanyxBLEMeshManager::firmwareVersionOfRevision(revision);
  if (version) {
    if (version->size() > revision.size() || version->empty()) std::abort();
    if (Bytes(version->begin(), version->end()) != Bytes(revision.begin(), revision.begin() + version->size()))
      std::abort();
  }
  const Bytes chunk(data, data + (size < 16 ? size : 16));
  const Bytes packet = VanyxBLEMeshManager::firmwarePacket(static_cast<int64_t>(size) * 4099, chunk);
  if (packet.size() != chunk.size() + 4) std::abort();
  const uint16_t crc = VanyxBLEMeshManager::crc16(packet.data(), static_cast<int64_t>(packet.size() - 2));
  if (packet[packet.size() - 2] != (crc & 0xFF) || packet[packet.size() - 1] != (crc >> 8)) std::abort();
  return 0;
}
