// Feeds arbitrary bytes to the relay frame decoder. The first byte picks the mode:
// - even: the rest is a received frame, decoded under the fixed relay key;
// - odd: the rest is the plaintext body; it is sealed with the fixed key (through the coder's own encoder
//   on a message it maps, and as raw bytes under a fixed IV) so that the JSON mapping behind the tag check
//   is reached.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/crypto/gcm.h"
#include "foundation/json.h"
#include "mqtt/relay/qel_net_coder.h"

namespace {

constexpr std::string_view kRelayFuzzKey = "0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vanyx;
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  if (data[0] % 2 == 0) {
    VanyxQelNetCoder::zv_qelNetReponseDataWithData(rest, kRelayFuzzKey);
    return 0;
  }
  const Bytes iv(kVanyxQelNetIVLength, 0x5a);
  auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData(rest, Bytes(kRelayFuzzKey.begin(), kRelayFuzzKey.end()), iv, {});
  if (!sealed) return 0;
  Bytes frame = iv;
  frame.insert(frame.end(), sealed->begin(), sealed->end());
  auto message = VanyxQelNetCoder::zv_qelNetReponseDataWithData(frame, kRelayFuzzKey);
  if (message) VanyxQelNetCoder::zv_qelNetPublishDataWithMessage(*message, kRelayFuzzKey);
  return 0;
}
