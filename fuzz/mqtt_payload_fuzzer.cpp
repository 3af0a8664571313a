// Feeds arbitrary bytes to the MQTT payload decoders: as received data on a device, group and other topic
// for every device version, as text and as bytes to the version decoder, and as data-channel frames. Any
// crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mqtt/codec/core_mq_model.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  const Value key = "0123456789abcdef";
  for (const char* topic : {"smart/mb/in/dev1", "m/dg/g1", "m/ug/h1"}) {
    for (double pv : {0.0, 2.0, 2.1, 2.2, 2.3}) {
      VanyxCoreMQModel::decodePayloadData(input, topic, pv, key);
    }
    VanyxCoreMQModel::decodePayloadObject(std::string(input.begin(), input.end()), topic, 0, key);
    VanyxCoreMQModel::decodePayloadObject(input, topic, 0, key);
  }
  VanyxCoreMQModel::decodeDataChannelFrame(input, "m/m/i/dev1", key);
  VanyxCoreMQModel::decodeEncryptedFrame(input, "m/m/i/dev1", key);
  return 0;
}
