// Feeds arbitrary bytes to the readers of quick-beacon adverts. Mode byte (first byte):
//   0: the rest, two bytes a UUID, is a service-UUID list read as a device frame or pairing advert and
//      decrypted under the fuzzer's fixed keys both ways (addressed frame, pairing response payload);
//   1: the rest fills a command (sub-command, serial, plaintext of up to 16 bytes) sealed under the fixed
//      keys; the frame its thirteen UUIDs carry must parse and decrypt back to the plaintext.
// Any crash, sanitizer report or broken round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "beacon/command/b_adv_quick_command.h"
#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/command/b_cloud_upload_decoding.h"
#include "mesh/sig/mesh_beacon_crc8.h"

using namespace vanyx;

namespace {

constexpr const char* kFuzzKey = "00112233445566778899aabbccddeeff";
constexpr const char* kFuzzBeaconKey = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  if (data[0] % 2 == 0) {
    std::vector<BleUuid> uuids;
    for (size_t i = 0; i + 1 < rest.size(); i += 2) uuids.push_back(BleUuid::from16(static_cast<uint16_t>(rest[i] | rest[i + 1] << 8)));
    (void)VanyxBAdverstingQuickFrame::advStrWithServices(uuids);
    auto frame = VanyxBAdverstingQuickFrame::frameWithAdverstingData(uuids);
    if (!frame) return 0;
    (void)frame->isQuickBeacon();
    VanyxError error;
    const bool opened = frame->decryptDataWithKey(kFuzzKey, kFuzzBeaconKey, &error, frame->check);
    if (opened != frame->decryptDataWithKey(kFuzzKey, kFuzzBeaconKey, &error, frame->check)) std::abort();
    if (opened) (void)VanyxBCloudUploadDecoding::dpsOfdecodeDpStr(hexStringFromData(*frame->decryptedPayload), "");
    (void)VanyxBAdverstingQuickFrame::decryptDataWithKey(kFuzzBeaconKey, frame->encryptionPayload);
    return 0;
  }
  if (rest.size() < 3) return 0;
  // An activation command always uses its own header command: with "0001" it would read as a pairing advert.
  const bool activation = rest[0] & 1;
  VanyxBAdvQuickCommand command(activation, (activation || (rest[0] & 2)) ? "0010" : "0001",
                                static_cast<uint8_t>(rest[0] >> 2), "8001", "1234");
  command.sn = static_cast<uint16_t>(rest[1] << 8 | rest[2]);
  command.beaconKey = kFuzzBeaconKey;
  Bytes plain(rest.begin() + 3, rest.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(rest.size(), 19)));
  command.fillWithEncryptPlainPayload(plain, kFuzzKey);
  auto advert = command.assembledAdverstingDict();
  if (!advert) std::abort();
  auto frame = VanyxBAdverstingQuickFrame::frameWithAdverstingData(advert->serviceUuids);
  if (!frame || !frame->decryptDataWithKey(kFuzzKey, kFuzzBeaconKey, nullptr, frame->check)) std::abort();
  plain.resize(16, 0);
  if (*frame->decryptedPayload != plain || frame->sn != command.sn) std::abort();
  return 0;
}
