// The framing module's self-check: a frame through the plain transmitter and back, and a KLV list through
// the serialiser and the parser, with a code that names the first step that went wrong. Nothing in the SDK
// runs it, so it is compiled only into the program that asks for it (a test, a host's diagnostics).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ble/frame/klv_list.h"
#include "ble/frame/transmitter.h"
#include "foundation/bytes.h"

namespace vanyx {

// testTsf's answers.
enum VanyxTsfCheckResult : int {
  VanyxTsfCheckPassed = 0,
  VanyxTsfCheckNoContext = -1,      // a transmitter context could not be made
  VanyxTsfCheckEncodeFailed = -2,   // the encoder refused the frame
  VanyxTsfCheckDecodeFailed = -3,   // the decoder refused a sub-packet, or the frame did not come back whole
  VanyxTsfCheckEntryFailed = -4,    // a KLV entry could not be made
  VanyxTsfCheckSerialiseFailed = -5,
  VanyxTsfCheckParseFailed = -6,    // the parser refused the bytes, or the entries did not come back
};

namespace framing_self_check {

inline constexpr size_t kCheckFrameLength = 500;
inline constexpr uint8_t kCheckFrameType = 1;

inline int checkTransmitter() {
  auto encoder = create_trsmitr_init();
  auto decoder = create_trsmitr_init();
  if (!encoder || !decoder) return VanyxTsfCheckNoContext;
  Bytes frame(kCheckFrameLength);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  Bytes received;
  uint32_t encoded = VanyxFrameResultContinue;
  uint32_t decoded = VanyxFrameResultContinue;
  while (encoded == VanyxFrameResultContinue) {
    encoded = trsmitr_send_pkg_encode(encoder.get(), kCheckFrameType, frame);
    if (encoded != VanyxFrameResultDone && encoded != VanyxFrameResultContinue) return VanyxTsfCheckEncodeFailed;
    decoded = trsmitr_recv_pkg_decode(
        decoder.get(), std::span<const uint8_t>(encoder->subpkg, get_trsmitr_subpkg_len(*encoder)),
        static_cast<uint32_t>(kCheckFrameLength));
    if (decoded != VanyxFrameResultDone && decoded != VanyxFrameResultContinue) return VanyxTsfCheckDecodeFailed;
    const uint8_t* payload = get_trsmitr_subpkg(*decoder);
    received.insert(received.end(), payload, payload + get_trsmitr_subpkg_len(*decoder));
  }
  // The decoder must finish with the encoder's last sub-packet, on the frame sent, of the type sent.
  if (decoded != VanyxFrameResultDone || received != frame || get_trsmitr_frame_type(*decoder) != kCheckFrameType) {
    return VanyxTsfCheckDecodeFailed;
  }
  return VanyxTsfCheckPassed;
}

inline int checkKlvList() {
  VanyxKlvList list;
  const uint32_t value = static_cast<uint32_t>(int32_t{-100});
  const uint8_t on = 1;
  const uint8_t raw[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  if (!make_klv_list(list, 1, VanyxKlvTypeValue, &value, sizeof value) ||
      !make_klv_list(list, 2, VanyxKlvTypeBool, &on, sizeof on) ||
      !make_klv_list(list, 3, VanyxKlvTypeRaw, raw, sizeof raw)) {
    return VanyxTsfCheckEntryFailed;
  }
  Bytes data;
  if (klvlist_2_data(list, data) != VanyxFrameResultDone) return VanyxTsfCheckSerialiseFailed;
  VanyxKlvList parsed;
  if (data_2_klvlist(data, parsed) != VanyxFrameResultDone || parsed.size() != list.size()) {
    return VanyxTsfCheckParseFailed;
  }
  // Both the making and the parsing put each entry in front, so the parsed list is the made one reversed.
  for (size_t i = 0; i < list.size(); ++i) {
    const VanyxKlvEntry& made = list[i];
    const VanyxKlvEntry& back = parsed[parsed.size() - 1 - i];
    if (made.id != back.id || made.type != back.type || made.value != back.value) return VanyxTsfCheckParseFailed;
  }
  return VanyxTsfCheckPassed;
}

}  // namespace framing_self_check

// Passes 500 bytes (0, 1, 2, ... modulo 256) of frame type 1 through the plain encoder and back through the
// decoder, then the three-entry KLV list (id 1 value -100 as type 2, id 2 bool 1, id 3 raw 01 02 03 04 05)
// through serialising and parsing. Like every plain frame, its frame takes the next number of the plain
// family's sequence counter.
inline int testTsf() {
  if (const int transmitter = framing_self_check::checkTransmitter(); transmitter != VanyxTsfCheckPassed) {
    return transmitter;
  }
  return framing_self_check::checkKlvList();
}

}  // namespace vanyx
