// Feeds arbitrary bytes to the readers of version 1 beacon adverts. Mode byte (first byte):
//   0: the rest is a device's manufacturer data, parsed and decrypted under the fuzzer's fixed key;
//   1: the rest is the 14 plaintext bytes of an answer (serial, parameters), sealed into a 29-byte frame
//      under the fixed key with a valid CRC and the serial also in clear, so that the readers behind the
//      decryption are reached;
//   2: the rest is a run of 29-byte adverts handed to the activation packet assembly.
// Any crash, sanitizer report or broken invariant (a decrypted frame whose CRC does not hold, a sealed frame
// that does not open, an assembly holding more than three packets) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "beacon/command/b_adversting_frame.h"
#include "beacon/command/b_cloud_upload_decoding.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/receiver/b_scan_device.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/xxtea.h"

using namespace vanyx;

namespace {

constexpr const char* kFuzzKey = "0123456789abcdef";

void readFrame(const Bytes& data) {
  auto frame = VanyxBAdverstingFrame::frameWithAdverstingData(data);
  (void)isVanyxCompanyAdvertisementData(data);
  if (!frame) {
    if (data.size() >= 29) std::abort();
    return;
  }
  VanyxError error;
  if (frame->decryptDataWithKey(kFuzzKey, &error)) {
    if (frame->decryptedData.size() != 16 || VanyxBCRC8(frame->decryptedData.data(), 14) != frame->crc8 ||
        frame->decryptedSN != frame->sn) {
      std::abort();
    }
    VanyxSmartDeviceModel device;
    (void)VanyxBCloudUploadDecoding::convertDpsData(frame->params, device);
    (void)groupAddressListFromParams(frame->params);
  }
  (void)frame->isValidActivationData();
  (void)frame->description();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  switch (data[0] % 3) {
    case 0:
      readFrame(rest);
      break;
    case 1: {
      Bytes block(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(rest.size(), 14)));
      block.resize(14, 0);
      block.push_back(VanyxBCRC8(block.data(), 14));
      block.push_back(rest.size() > 14 ? rest[14] : 0);
      // The clear serial is the sealed one, as a device writes both.
      Bytes frame{0x07, 0xD0, rest.empty() ? uint8_t{6} : rest[0], 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
      frame.insert(frame.end(), block.begin(), block.begin() + 4);
      const auto key = *vanyxbKeyBytes(kFuzzKey);
      vanyx_xxtea_u8(block.data(), 16, key.data());
      frame.insert(frame.end(), block.begin(), block.end());
      auto parsed = VanyxBAdverstingFrame::frameWithAdverstingData(frame);
      if (!parsed || !parsed->decryptDataWithKey(kFuzzKey)) std::abort();
      readFrame(frame);
      break;
    }
    default: {
      VanyxBScanDevice device;
      for (size_t at = 0; at < rest.size(); at += 29) {
        const size_t end = std::min(rest.size(), at + 29);
        std::shared_ptr<const VanyxBAdverstingFrame> frame =
            VanyxBAdverstingFrame::frameWithAdverstingData(Bytes(rest.begin() + static_cast<std::ptrdiff_t>(at),
                                                                 rest.begin() + static_cast<std::ptrdiff_t>(end)));
        device.putFrame(frame);
        if (frame && frame->sn < 3 && !device.containFrame(frame)) std::abort();
        if (device.getAdverstingPackages().size() > 3) std::abort();
      }
      (void)device.isReady();
      break;
    }
  }
  return 0;
}
