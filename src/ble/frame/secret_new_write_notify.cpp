#include "ble/frame/secret_new_write_notify.h"

#include <algorithm>

#include "ble/frame/ble_device_error.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {
// Posted when an unbound device is sent the unbind command.
constexpr std::string_view kSecretWriteNotifyUnbindEvent = "vanyx_npkbkuqu8gvoeim85l1rxx57y59umtnk";
constexpr uint64_t kSecretWriteNotifyUnbindType = 5;
constexpr int32_t kSecretWriteNotifySizedLinkVersion = 4;
}  // namespace

std::shared_ptr<VanyxBLESecretNewWriteNotify> VanyxBLESecretNewWriteNotify::create() {
  std::shared_ptr<VanyxBLESecretNewWriteNotify> layer(new VanyxBLESecretNewWriteNotify());
  layer->attach();
  return layer;
}

uint32_t VanyxBLESecretNewWriteNotify::linkPacketSize(const VanyxBLEDeviceFields& device) {
  if (device.bleProtocolV >= kSecretWriteNotifySizedLinkVersion && device.maxMtuLen != 0) {
    return static_cast<uint32_t>(std::min<uint64_t>(device.maxMtuLen, UINT32_MAX));
  }
  return kVanyxTrsmitrPlainPacketSize;
}

void VanyxBLESecretNewWriteNotify::setLinkDevice(const VanyxBLEDevicePtr& device) {
  std::lock_guard lock(linkMutex_);
  linkDevice_ = device;
}

void VanyxBLESecretNewWriteNotify::writeDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type,
                                                           const Bytes& frame, VanyxBLEDataSuccess,
                                                           VanyxFailureError failure) {
  if (!device) return;
  setLinkDevice(device);
  const auto fields = device->fields();
  const uint32_t packetSize = linkPacketSize(fields);
  const auto version = static_cast<uint8_t>(fields.bleProtocolV);
  const WriteMode mode = type == kVanyxBLESecretUnansweredWriteType || fields.isSIGMesh ? WriteMode::WithoutResponse
                                                                                         : WriteMode::ByProperty;
  auto cut = [this, packetSize, version, mode, frame] {
    maxMtuLen_ = packetSize;
    std::vector<SubpacketWrite> packets;
    sec_trsmitr_init(secWriteTrsmitrProc_.get());
    uint32_t result = VanyxFrameResultContinue;
    while (result == VanyxFrameResultContinue) {
      result = sec_trsmitr_send_pkg_encode(secWriteTrsmitrProc_.get(), version, frame, packetSize);
      if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) return std::vector<SubpacketWrite>{};
      const auto& context = *secWriteTrsmitrProc_;
      packets.push_back({Bytes(context.subpkg, context.subpkg + context.subpkg_len), mode});
    }
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "BLE_LOG_SEC WriteData: {} sub-packets of {} bytes, frame {} bytes",
               packets.size(), packetSize, frame.size());
    return packets;
  };
  std::function<void()> afterLast;
  if (!fields.bondState && type == kSecretWriteNotifyUnbindType) {
    afterLast = [uuid = fields.uuid] {
      VanyxSDKLogUtils::vanyxsdk_eventWithType(kSecretWriteNotifyUnbindEvent, Value{{"uuid", uuid}});
    };
  }
  // A frame the device refused or never confirmed cannot have reached it whole: the sender hears so at once
  // instead of waiting for an answer that cannot come.
  std::function<void()> onFailed;
  if (failure) {
    onFailed = [failure, uuid = fields.uuid, type] {
      VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> command {} -> write not confirmed, frame dropped", uuid, type);
      failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorCommandFailed, "device did not take the write"));
    };
  }
  enqueueFrame(fields.writeCharacteristic, std::move(cut), std::move(afterLast), std::move(onFailed));
}

void VanyxBLESecretNewWriteNotify::reassemble(const Bytes& notification) {
  // Sub-packets as long as the link allows are accepted from the start, not only after this side wrote.
  uint32_t allowed = maxMtuLen_.load();
  {
    std::lock_guard lock(linkMutex_);
    if (auto device = linkDevice_.lock()) allowed = std::max(allowed, linkPacketSize(device->fields()));
  }
  if (allowed == 0) allowed = kVanyxTrsmitrPlainPacketSize;
  auto* context = secNotifyTrsmitrProc_.get();
  const uint32_t result = sec_trsmitr_recv_pkg_decode(context, notification, allowed, vanyxBLEMaxFrameLength());
  if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) {
    sec_trsmitr_init(context);
    packagingData_.clear();
    return;
  }
  if (context->subpkg_num == 0) packagingData_.clear();
  packagingData_.insert(packagingData_.end(), context->subpkg, context->subpkg + context->subpkg_len);
  if (result == VanyxFrameResultContinue) return;
  Bytes frame = std::move(packagingData_);
  packagingData_.clear();
  sec_trsmitr_init(context);
  if (auto receiver = delegate()) receiver->didPackagedNotifyData(frame);
}

}  // namespace vanyx
