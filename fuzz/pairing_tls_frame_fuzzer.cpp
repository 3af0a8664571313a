// Feeds arbitrary bytes to the pairing TLS frame reader as a device's TLS stream. The first byte picks the
// mode and the second the chunk size:
// - even mode: the rest is the received stream itself, cut into chunks of that size;
// - odd mode: the rest is a device answer's plaintext (return code, then payload), sealed as a 3.5 frame
//   with the channel's send key and surrounded by the input's own bytes, so that the decoding and the body
//   parsing behind the frame cutter are reached.
// Every decoded body also goes through the hotspot services' readings of a device's reports and of a 4G
// gateway's answer, and through the AP+ readings: the pairing state and its error, the LAN reports with
// their log records, the device information and the repair of a Wi-Fi list with bare backslashes.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "lan/socket_channel_config.h"
#include "lan/socket_write_model.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_settings.h"
#include "pairing/ap/ap_plus_reports.h"
#include "pairing/ap/ap_report_parsing.h"
#include "pairing/ap/pairing_tls_frame_reader.h"

using namespace vanyx;

namespace {

const Bytes kPairingFuzzSendKey(16, 5);
const Bytes kPairingFuzzNonce(12, 9);

void readApPlusReports(const Value& body, const Value& data, const Bytes& payload) {
  const auto state = vanyxsdk_apPlusPairingState(data);
  (void)vanyxsdk_apPlusStateError(state.stage, state.status);
  (void)vanyxsdk_apPlusLanReport(body, VanyxAPPairingSettings().cloudRegionPatterns);
  if (auto device = VanyxAPPairingDevice::deviceWithUdpBody(data)) {
    (void)device->isQueryWiFiListSupported();
    device->updateWithUdpBody(body);
  }
  if (auto repaired = vanyxsdk_apPlusRepairedWiFiListBody(payload)) {
    (void)vanyxsdk_apWiFiListFromReport(repaired->contains("data") ? (*repaired)["data"] : Value());
  }
}

void readReports(const Value& body, const Bytes& payload) {
  const Value data = body.is_object() && body.contains("data") ? body["data"] : Value();
  readApPlusReports(body, data, payload);
  (void)vanyxsdk_apWiFiListFromReport(data);
  (void)vanyxsdk_apDeviceLogFromReport(data);
  (void)vanyxsdk_apPairingStateFromReport(data);
  (void)vanyxsdk_ap4GGatewayAnswer(body);
  if (body.is_object() && body.contains("timeZone") && body["timeZone"].is_string()) {
    (void)vanyxsdk_apTimeZoneValue(body["timeZone"].get<std::string>());
  }
}

void feedInChunks(const Bytes& stream, size_t chunkSize) {
  VanyxPairingTLSFrameReader reader;
  for (size_t at = 0; at < stream.size(); at += chunkSize) {
    const size_t end = std::min(stream.size(), at + chunkSize);
    for (const auto& model : reader.append(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                 stream.begin() + static_cast<std::ptrdiff_t>(end)))) {
      readReports(model.body, model.data);
    }
  }
  reader.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool keysSet = [] {
    VanyxSmartSocketChannelConfig::sharedInstance().setSendKey(kPairingFuzzSendKey);
    return true;
  }();
  (void)keysSet;
  const uint8_t mode = data[0];
  const size_t chunkSize = size_t{data[1]} + 1;
  const Bytes rest(data + 2, data + size);
  if (mode % 2 == 0) {
    feedInChunks(rest, chunkSize);
    return 0;
  }
  if (rest.empty()) return 0;
  const auto frame = VanyxSmartSocketWriteModel::frame35WithNonce(rest[0], 1, Bytes(rest.begin() + 1, rest.end()),
                                                                 kPairingFuzzSendKey, kPairingFuzzNonce);
  if (!frame) return 0;
  Bytes stream(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(rest.size(), 7)));
  stream.insert(stream.end(), frame->begin(), frame->end());
  stream.insert(stream.end(), frame->begin(), frame->end());
  feedInChunks(stream, chunkSize);
  return 0;
}
