// Feeds notification streams to the reassembly of the four packet layers. Input: a layer byte (layer % 4:
// Classic, Plus, Security, Classic dual mode), then chunks, each a length byte and that many bytes, one
// notification each. A handed-up frame must never exceed the frame-length bound; any crash or sanitizer
// report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ble/frame/classic_dual_mode_new_write_notify.h"
#include "ble/frame/classic_new_write_notify.h"
#include "ble/frame/secret_new_write_notify.h"

using namespace vanyx;

namespace {

class PacketLayerFuzzSink : public VanyxBLEWriteNotifyDelegate {
 public:
  void didPackagedNotifyData(const Bytes& frame) override { check(frame); }
  void didPackagedNotifyType(uint8_t, const Bytes& frame) override { check(frame); }

 private:
  static void check(const Bytes& frame) {
    if (frame.size() > vanyxBLEMaxFrameLength()) std::abort();
  }
};

std::shared_ptr<VanyxBLEBaseWriteNotify> packetLayerFuzzLayer(uint8_t kind) {
  switch (kind % 4) {
    case 0: return VanyxBLEClassicNewWriteNotify::create();
    case 1: return VanyxBLEPlusNewWriteNotify::create();
    case 2: return VanyxBLESecretNewWriteNotify::create();
    default: return VanyxBLEClassicDualModeNewWriteNotify::create();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool bounded = [] {
    vanyxBLESetMaxFrameLength(4096);
    return true;
  }();
  (void)bounded;
  auto sink = std::make_shared<PacketLayerFuzzSink>();
  auto layer = packetLayerFuzzLayer(data[0]);
  layer->setDelegate(sink);
  size_t offset = 1;
  while (offset < size) {
    const size_t length = std::min<size_t>(data[offset], size - offset - 1);
    layer->didNotifyData(Bytes(data + offset + 1, data + offset + 1 + length));
    offset += 1 + length;
  }
  layer->notifyQueue()->sync([] {});
  return 0;
}
