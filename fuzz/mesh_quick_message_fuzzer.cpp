// Feeds arbitrary bytes, as a device's quick-provisioning message (source address, opcode, parameters), to
// the reader of every quick step: the current-address answer, the address acknowledgement, the key
// confirmation and the group address result. A reader accepts only messages of its catalogue length and
// shape. Any crash, sanitizer report or accepted message outside its entry is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh/sig_manager/quick/quick_messages.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes message(data, data + size);
  const auto opcode = quickMessageOpcode(message);
  if (opcode.has_value() != (size >= 5)) std::abort();

  const auto local = parseQuickLocalAddressAnswer(message);
  if (local.has_value() != (size >= 13)) std::abort();
  if (local && (local->localAddress.size() != 4 || local->mac.size() != 12)) std::abort();

  if (const auto ack = parseQuickAddressAck(message)) {
    if (size < 18 || *opcode != kQuickOpAddressAck || ack->method > 1) std::abort();
    if (ack->nodeId.size() != 4 || ack->productId.size() != 16 || ack->versionHex.size() != 4) std::abort();
    if (ack->categoryExt.has_value() != (size >= 20) || ack->categoryHex().size() != 4) std::abort();
    if (quickVersionFromHex(ack->versionHex) != ack->firmwareVersion) std::abort();
  }
  if (const auto confirm = parseQuickConfirmStatus(message)) {
    if (*opcode != kQuickOpConfirmStatus || confirm->recoverResult.has_value() != (size >= 7)) std::abort();
  }
  if (const auto group = parseQuickGroupAddressStatus(message)) {
    if (size < 8 || *opcode != kQuickOpGroupAddressStatus || data[5] != 0x86 || data[6] != 0x01) std::abort();
    if (group->result != data[7]) std::abort();
  }
  return 0;
}
