// Feeds arbitrary bytes to the readers of beacon-mesh adverts. Mode byte (first byte):
//   even: the next byte gives a body length n, the n bytes after it are a decrypted body, and the rest, two
//         bytes a UUID (low byte first), is a service-UUID list read as a device frame; a frame must classify
//         consistently with its header, then takes the body and its own bytes 7 to 24 decrypted under the
//         fuzzer's fixed key and IV (updateFrameWithUncrptyData);
//   odd:  the next byte splits key and IV lengths (high and low nibble), and the rest is key, IV and an
//         answer to decrypt: the result has the answer's length when key and IV hold 16 bytes, else is empty.
//         The version text and category bits of the answer are read as well.
// Any crash, sanitizer report or broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/hex.h"
#include "mesh/beacon/service/mesh_beacon_packages.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"

using namespace vanyx;

namespace {

const Bytes kFuzzKey = vanyxsdk_dataFromHexString("8f1e2d3c4b5a69788796a5b4c3d2e1f0");
const Bytes kFuzzIV = vanyxsdk_dataFromHexString("0badcafe000000000000000000000000");

void readFrame(const Bytes& rest) {
  if (rest.empty()) return;
  const size_t bodyLength = std::min<size_t>(rest[0], rest.size() - 1);
  const Bytes body(rest.begin() + 1, rest.begin() + 1 + static_cast<std::ptrdiff_t>(bodyLength));
  std::vector<BleUuid> uuids;
  for (size_t i = 1 + bodyLength; i + 1 < rest.size(); i += 2) {
    uuids.push_back(BleUuid::from16(static_cast<uint16_t>(rest[i] | rest[i + 1] << 8)));
  }
  BleAdvertisementData advert;
  advert.serviceUuids = uuids;
  (void)VanyxMeshBeaconAdverstingQuickFrame::validateQuickBeaconformatData(advert);
  auto frame = VanyxMeshBeaconAdverstingQuickFrame::frameWithAdverstingData(uuids);
  if (!frame) return;
  const Bytes& data = frame->advertiseingData;
  if (data.size() != 26) std::abort();
  const uint64_t expected = VanyxMeshBeaconAdverstingQuickFrame::isValidBeaconMeshAdvertising(data)    ? 1
                            : VanyxMeshBeaconAdverstingQuickFrame::isDevicePiredBeaconAdvertising(data) ? 2
                            : data[7] == 0x02                                                          ? 4
                                                                                                       : 3;
  if (frame->type != expected || frame->mac.size() != 12) std::abort();
  if (frame->type == 1 && (!frame->device_rand || frame->device_rand->size() != 8)) std::abort();
  (void)frame->needPublishAddr();
  (void)frame->supportRecovery();
  frame->updateFrameWithUncrptyData(body);
  frame->updateFrameWithUncrptyData(vanyxMeshBeaconDecryptData(Bytes(data.begin() + 7, data.begin() + 25), kFuzzKey, kFuzzIV));
  if (frame->version) (void)innerHexStrToVersion(vanyxsdk_hexString(*frame->version));
  (void)vanyxMeshBeaconIsFK(frame->mesh_category_ext);
}

void decryptAnswer(const Bytes& rest) {
  if (rest.empty()) return;
  size_t keyLength = rest[0] >> 4;
  size_t ivLength = rest[0] & 0x0F;
  // Nibbles 14 and 15 stand for the real lengths, 16 and 17 bytes.
  if (keyLength >= 14) keyLength += 2;
  if (ivLength >= 14) ivLength += 2;
  if (rest.size() < 1 + keyLength + ivLength) return;
  const auto at = [&](size_t offset) { return rest.begin() + static_cast<std::ptrdiff_t>(offset); };
  const Bytes key(at(1), at(1 + keyLength));
  const Bytes iv(at(1 + keyLength), at(1 + keyLength + ivLength));
  const Bytes answer(at(1 + keyLength + ivLength), rest.end());
  const Bytes plain = vanyxMeshBeaconDecryptData(answer, key, iv);
  const bool usable = key.size() >= 16 && iv.size() >= 16;
  if (plain.size() != (usable ? answer.size() : 0)) std::abort();
  if (usable && vanyxMeshBeaconDecryptData(answer, key, iv) != plain) std::abort();
  (void)innerHexStrToVersion(vanyxsdk_hexString(answer));
  for (uint64_t pos = 0; pos < 10; ++pos) (void)getAbliltyForCatagory(answer, pos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  if (data[0] % 2 == 0) {
    readFrame(rest);
  } else {
    decryptAnswer(rest);
  }
  return 0;
}
