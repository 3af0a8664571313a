// Feeds arbitrary bodies to the LAN firmware service against a fixed 10 KiB image. The first byte picks
// what the rest (JSON text) is: a block request (27), an end (28) or an information answer (22). Block
// requests go through the range check, whose accepted ranges must lie inside the image, and through the
// service's frame handler on an adopted transfer; information answers are written into a device record.
// Any crash, sanitizer report or abort is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "lan/socket_service.h"
#include "ota/lan_firmware_service.h"

using namespace vanyx;

namespace {

const Bytes& image() {
  static const Bytes bytes = [] {
    Bytes b(10 * 1024);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static auto channel = VanyxSmartSocketChannel::create();
  static auto socketService = VanyxSocketService::create(channel);
  const uint8_t mode = data[0] % 3;
  const auto body =
      vanyxsdk_objectFromJSONData(std::span<const uint8_t>(data + 1, size - 1)).value_or(Value());
  if (mode == 2) {
    VanyxSmartDeviceModel model;
    VanyxLanFirmwareService::applyDeviceInfo(model, body);
    return 0;
  }
  if (mode == 0) {
    if (auto range = VanyxLanFirmwareService::blockRange(body, image().size())) {
      if (range->first > image().size() || range->second > image().size() - range->first) std::abort();
      const auto begin = image().begin() + static_cast<std::ptrdiff_t>(range->first);
      volatile size_t sliced = Bytes(begin, begin + static_cast<std::ptrdiff_t>(range->second)).size();
      (void)sliced;
    }
  }
  // One service for every input: each new one would join the channel's delegates.
  static auto service = VanyxLanFirmwareService::create(socketService);
  service->adoptTransferForTesting("fuzz-dev", image());
  VanyxSmartSocketReadModel frame;
  frame.type = mode == 0 ? 27 : 28;
  frame.body = body;
  service->socketDidReceiveTcpData(*channel, frame, 0, "fuzz-dev");
  service->socketDidReceiveTcpData(*channel, frame, 0, "other-dev");
  return 0;
}
