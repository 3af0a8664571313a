// Feeds arbitrary bytes to the SIG mesh access message parser. The first byte picks the opcode: one of the
// configuration statuses the parser knows (Composition Data among them), a control or vendor opcode, or
// (past the table) the next one or two input bytes as the opcode itself; the rest is the payload. Any crash
// or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "foundation/hex.h"
#include "mesh/sig/access_message_parser.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kOpcodes[] = {"02", "8003", "803e", "802c", "8019", "801f", "804a",
                                         "8025", "8048", "8204", "cdd0", "cbd0", "ced0"};
  constexpr size_t kCount = sizeof(kOpcodes) / sizeof(kOpcodes[0]);
  const uint8_t pick = data[0];
  size_t at = 1;
  Bytes opcode;
  if (pick < kCount) {
    opcode = vanyxsdk_dataFromHexString(kOpcodes[pick]);
  } else {
    const size_t length = (pick & 1) ? 2 : 1;
    if (size < at + length) return 0;
    opcode.assign(data + at, data + at + length);
    at += length;
  }
  const Bytes payload(data + at, data + size);
  const auto message = AccessMessageParser().parseData(payload, opcode, Bytes{0x00, 0x05});
  if (auto composition = std::dynamic_pointer_cast<CompositionStatusMessage>(message)) {
    for (const auto& element : composition->elements) (void)element.allSigAndVendorModels();
  }
  CompositionElement element(payload);
  (void)element.allSigAndVendorModels();
  return 0;
}
