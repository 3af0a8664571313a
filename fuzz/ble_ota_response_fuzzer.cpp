// Feeds device answers to the firmware update's reply parsers and notifications to the Security notify
// reassembler. Input: a mode byte, an OTA type byte, then the bytes. Mode % 6: 0 the Classic request answer,
// 1 the Security request answer, 2 the accessory request answer, 3 the standard file-information answer,
// 4 the Security (5: accessory) file-information answer; the reassembler takes the bytes, cut into
// notifications by the OTA type byte (1 to 32 bytes each), in every mode. Any crash or sanitizer report is a
// finding.
#include <cstddef>
#include <cstdint>

#include "ble/extras/firmware/ota_response.h"
#include "ble/extras/firmware/security_notify_service.h"
#include "foundation/dispatch.h"

using namespace vanyx;

namespace {

class OtaFuzzSink : public VanyxBLESecurityNotifyServiceDelegate {
 public:
  void didNotifyData(const Bytes& data) override { frames += data.size(); }
  size_t frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 6;
  const uint8_t otaType = data[1];
  const Bytes bytes(data + 2, data + size);
  switch (mode) {
    case 0: (void)VanyxBLEOTAResponse::modelWithReqData(bytes); break;
    case 1: (void)VanyxBLEOTAResponse::secretModelWithReqData(bytes, otaType, false); break;
    case 2: (void)VanyxBLEOTAResponse::secretModelWithReqData(bytes, otaType, true); break;
    case 3: (void)VanyxBLEOTAResponse::modelWithFileInfoData(bytes); break;
    default: (void)VanyxBLEOTAResponse::secretModelWithFileInfoData(bytes, mode == 5); break;
  }
  // One reassembler for every input (each would otherwise start a thread); it is reset after each input.
  static auto* sink = new std::shared_ptr<OtaFuzzSink>(std::make_shared<OtaFuzzSink>());
  static auto* shared = [] {
    auto* made = new std::shared_ptr<VanyxBLESecurityNotifyService>(VanyxBLESecurityNotifyService::create());
    (*made)->setDelegate(*sink);
    return made;
  }();
  const auto& service = *shared;
  const size_t cut = 1 + otaType % 32;
  for (size_t at = 0; at < bytes.size(); at += cut) {
    service->addNotifyData(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + cut))));
  }
  // With the list worked off, one more turn resets the receiver.
  service->notifyQueue()->sync([&] { service->handleNotifyRequest(); });
  return 0;
}
