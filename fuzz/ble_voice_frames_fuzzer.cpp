// Feeds the readers of the voice channel's device replies: the alarm clock and common command replies, the
// token request reply and the reassembled token report; a reply's decoded parts must hold together (a
// digest of at most 16 bytes in lower-case hex, a token no longer than the payload). Input: a mode byte
// (0 alarm reply, 1 common command reply, 2 token reply, 3 token report), then the payload. Any crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ble/frame/voice/voice_frame_decoder.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes payload(data + 1, data + size);
  switch (data[0] % 4) {
    case 0: {
      const auto r = vanyxBLEDecodeVoiceAlarmReply(payload);
      if (r.succeeded() && !r.carriesOutcome()) std::abort();
      break;
    }
    case 1: {
      const auto r = vanyxBLEDecodeVoiceCommonReply(payload);
      if (r.succeeded() && !r.carriesOutcome()) std::abort();
      break;
    }
    case 2: {
      const auto r = vanyxBLEDecodeVoiceTokenReply(payload);
      if (r.md5Token.size() > 32 || r.md5Token.size() % 2 != 0) std::abort();
      for (char c : r.md5Token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
      }
      break;
    }
    default: {
      const auto r = vanyxBLEDecodeVoiceTokenReport(payload);
      if (r.token && (r.status != 0 || r.token->size() + 3 > payload.size())) std::abort();
      break;
    }
  }
  return 0;
}
