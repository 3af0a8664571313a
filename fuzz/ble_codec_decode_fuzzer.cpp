// Feeds received frames to the decoders of the three frame codecs, which hold fixed keys so that the
// decryption succeeds for frames built under them. Input: a mode byte (mode % 3: 0 Security, 1 Classic, 2
// Plus), a type byte (Classic config char type, Plus key selector), then the frame. Any crash or sanitizer
// report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/secret_new_cryptology.h"

using namespace vanyx;

namespace {

const std::string kCodecFuzzKey(32, '5');

template <typename Codec>
Codec& codecFuzzInstance() {
  static Codec* codec = [] {
    auto* made = new Codec();
    made->setSessionKey(kCodecFuzzKey);
    made->setSecretKey1(std::string(32, '1'));
    made->setSecretKey2(std::string(32, '2'));
    made->setSecretKey4(std::string(32, '4'));
    made->setSessionKeyHex("00112233445566778899aabbccddeeff");
    made->setLocalKey("abcdefgh");
    made->setRandomHex("0a0b0c0d");
    made->setPlusSecretKey1(std::string(32, '7'));
    return made;
  }();
  return *codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Bytes frame(data + 2, data + size);
  switch (data[0] % 3) {
    case 0:
      codecFuzzInstance<VanyxBLESecretNewCryptology>().decodeWithData(frame);
      break;
    case 1:
      codecFuzzInstance<VanyxBLEClassicNewCryptology>().decodeWithConfigType(data[1], frame);
      break;
    default:
      codecFuzzInstance<VanyxBLEPlusNewCryptology>().decodeWithPlusType(data[1], frame);
      break;
  }
  return 0;
}
