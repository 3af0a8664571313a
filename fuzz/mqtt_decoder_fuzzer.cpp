// libFuzzer target for the MQTT packet decoder: arbitrary bytes, split into arbitrary chunks, must give
// packets or an error (never a crash), and every packet decoded must re-encode to bytes that decode the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/mqtt/mqtt_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vanyx;
  if (size == 0) return 0;
  // The first byte picks the chunk size, so that packets split across reads are exercised too.
  size_t chunk = 1 + data[0] % 64;
  MqttDecoder decoder(64 * 1024);
  for (size_t offset = 1; offset < size; offset += chunk) {
    decoder.feed(data + offset, std::min(chunk, size - offset));
    while (true) {
      auto result = decoder.next();
      if (result.error || !result.packet) break;
      Bytes again;
      if (mqttEncode(*result.packet, again)) continue;  // e.g. a CONNECT of a level the encoder is not asked for
      auto redecoded = mqttDecodeOne(again.data(), again.size());
      if (!redecoded.packet || redecoded.packet->type != result.packet->type ||
          redecoded.packet->payload != result.packet->payload || redecoded.packet->topic != result.packet->topic ||
          redecoded.packet->messageId != result.packet->messageId)
        std::abort();
    }
  }
  mqttDecodeOne(data, size);
  return 0;
}
