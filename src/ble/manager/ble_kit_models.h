// Value models of the BLE kit that pairing and firmware code pass around: Wi-Fi credentials of one
// BLE-assisted pairing, a Wi-Fi-list query, a pairing-stage report and one entry of a device's Wi-Fi list.
// Plain property bags (the write request of the firmware update is VanyxBLERequest, ble/frame/ble_request.h).
#pragma once

#include <cstdint>
#include <string>

namespace vanyx {

struct VanyxBLEWifiConfigModel {
  std::string uuid;
  std::string productId;
  std::string ssid;
  std::string password;
  int64_t homeId = 0;
  double timeOut = 0;
};

struct VanyxBLETransportRequest {
  std::string uuid;
  double queryWifiListTimeout = 0;
  int32_t maxWifiListCount = 0;
};

struct VanyxBLEConfigStateModel {
  std::string uuid;
  int32_t configStage = 0;
  int32_t status = 0;
};

struct VanyxBLEWifiModel {
  std::string ssid;
  std::string sec;
  int32_t rssi = 0;
};

}  // namespace vanyx
