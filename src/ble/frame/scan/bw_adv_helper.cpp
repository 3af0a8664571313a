#include "ble/frame/scan/bw_adv_helper.h"

#include <algorithm>
#include <memory>

#include "ble/frame/scan/beacon_wifi_adv_frame.h"
#include "ble/platform/advertise_request.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "foundation/crypto/aes.h"
#include "foundation/hex.h"

namespace vanyx {

std::optional<Bytes> VanyxBWAdvHelper::breathFrameWithMac(const Bytes& mac) {
  if (mac.size() != kVanyxBeaconWiFiMacLength) return std::nullopt;
  const Bytes sn{0x00, 0x00};
  const Bytes cmd{kVanyxBeaconWiFiCmdBreath};
  Bytes params(10, 0x00);
  vanyxsdk_appendBytes(params, Bytes{static_cast<uint8_t>(mac[5] & 0x0F), 0x00, 0x00, 0x03});
  auto encrypted = vanyxsdk_encryptAESCFBWithKey(params, vanyxBeaconWiFiParamKey(), Bytes(16, 0x00));
  if (!encrypted) return std::nullopt;
  Bytes frame = mac;
  vanyxsdk_appendBytes(frame, sn);
  vanyxsdk_appendBytes(frame, cmd);
  vanyxsdk_appendBytes(frame, *encrypted);
  frame.push_back(computeSumWithMac(mac, *encrypted, cmd, sn));
  return frame;
}

std::vector<std::string> VanyxBWAdvHelper::serviceUUIDsOfFrame(const Bytes& frame) {
  std::vector<std::string> uuids;
  for (size_t at = 0; at < frame.size(); at += 4) {
    const size_t end = std::min(frame.size(), at + 4);
    Bytes group(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(end));
    std::reverse(group.begin(), group.end());
    uuids.push_back(vanyxsdk_hexString(group));
  }
  return uuids;
}

void VanyxBWAdvHelper::sendBreathAdvWithMac(const std::optional<Bytes>& mac) {
  if (!mac) return;
  auto frame = breathFrameWithMac(*mac);
  if (!frame) return;
  sendAdvWithDatas(serviceUUIDsOfFrame(*frame));
}

void VanyxBWAdvHelper::sendAdvWithDatas(const std::vector<std::string>& serviceUUIDs) {
  auto request = std::make_shared<VanyxBaseBLEPeripheralAdvertiseRequest>();
  for (const std::string& uuid : serviceUUIDs) request->serviceUUIDs.emplace_back(uuid);
  request->powerLevel = "high";
  request->deviceName = std::string(kVanyxBeaconWiFiBreathDeviceName);
  request->identifier = std::string(kVanyxBeaconWiFiBreathIdentifier);
  auto& scheduler = VanyxSmartPeripheralAdvertisingManager::sharedInstance();
  if (scheduler.checkRequestWillAdvertising(*request)) return;
  scheduler.startAdvertise(request, kVanyxBeaconWiFiBreathLevel, kVanyxBeaconWiFiBreathSeconds);
}

uint8_t VanyxBWAdvHelper::computeSumWithMac(const Bytes& mac, const Bytes& params, const Bytes& cmd, const Bytes& sn) {
  return VanyxBLEBeaconWiFiAdvFrame::computeSum(mac, params, cmd, sn);
}

}  // namespace vanyx
