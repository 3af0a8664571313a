#include "ble/frame/classic_new_write_notify.h"

#include "ble/frame/cryptology_protocol.h"
#include "ble/core/config_protocol.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {
// The frame type a command travels as, by the table of the device's codec.
uint32_t classicWriteNotifyFrameType(const VanyxBLEDevicePtr& device, uint64_t type) {
  auto config = device->configManager();
  auto codec = config ? config->cryptologyManager() : nullptr;
  return codec ? codec->configCharType2ProtocolType(static_cast<uint32_t>(type)) : 0;
}
}  // namespace

std::shared_ptr<VanyxBLEClassicNewWriteNotify> VanyxBLEClassicNewWriteNotify::create() {
  std::shared_ptr<VanyxBLEClassicNewWriteNotify> layer(new VanyxBLEClassicNewWriteNotify("ClassicNewWriteNotify"));
  layer->attach();
  return layer;
}

std::shared_ptr<VanyxBLEPlusNewWriteNotify> VanyxBLEPlusNewWriteNotify::create() {
  std::shared_ptr<VanyxBLEPlusNewWriteNotify> layer(new VanyxBLEPlusNewWriteNotify());
  layer->attach();
  return layer;
}

uint8_t VanyxBLEPlusNewWriteNotify::plusKeySelector(uint32_t frameType, bool bound) {
  if (frameType == 1) return bound ? 5 : 2;
  if (frameType == 0) return bound ? 4 : 9;
  return 5;
}

void VanyxBLEClassicNewWriteNotify::writeDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type,
                                                            const Bytes& frame, VanyxBLEDataSuccess, VanyxFailureError) {
  if (!device) return;
  const auto fields = device->fields();
  const uint8_t nibble = headerNibble(fields, classicWriteNotifyFrameType(device, type));
  enqueueFrame(fields.writeCharacteristic, [this, nibble, frame] {
    std::vector<SubpacketWrite> packets;
    trsmitr_init(writeTrsmitrProc_.get());
    uint32_t result = VanyxFrameResultContinue;
    while (result == VanyxFrameResultContinue) {
      result = trsmitr_send_pkg_encode(writeTrsmitrProc_.get(), nibble, frame);
      if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) return std::vector<SubpacketWrite>{};
      const auto& context = *writeTrsmitrProc_;
      packets.push_back({Bytes(context.subpkg, context.subpkg + context.subpkg_len)});
    }
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "BLE_LOG_BASE WriteData: {} sub-packets of a {}-byte frame",
               packets.size(), frame.size());
    return packets;
  });
}

void VanyxBLEClassicNewWriteNotify::reassemble(const Bytes& notification) {
  auto* context = notifyTrsmitrProc_.get();
  const uint32_t result = trsmitr_recv_pkg_decode(context, notification, vanyxBLEMaxFrameLength());
  if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) {
    trsmitr_init(context);
    packagingData_.clear();
    return;
  }
  if (context->subpkg_num == 0) packagingData_.clear();  // a first sub-packet starts a new frame
  packagingData_.insert(packagingData_.end(), context->subpkg, context->subpkg + context->subpkg_len);
  if (result == VanyxFrameResultContinue) return;
  const uint8_t type = get_trsmitr_frame_type(*context);
  const uint8_t seq = get_trsmitr_frame_seq(*context);
  Bytes frame = std::move(packagingData_);
  packagingData_.clear();
  trsmitr_init(context);
  if (auto receiver = delegate()) receiver->didPackagedNotifyTypeWithSeq(type, seq, frame);
}

}  // namespace vanyx
