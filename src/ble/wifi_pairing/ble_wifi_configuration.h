// VanyxSmartBLEWifiConfiguration: the parameters of a multi-device or batch BLE-assisted Wi-Fi pairing: the
// register string, the network and its password, the time-out in seconds, the home and extra analytics
// entries. It stands in for the single-device configuration but carries no device (uuid, product, BLE
// activation answer their neutral values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ble/manager/smart_ble_pair_configuration.h"

namespace vanyx {

class VanyxSmartBLEWifiConfiguration : public VanyxSmartBLEPairConfigurationProtocol {
 public:
  std::string token() const override { return token_; }
  void setToken(std::string v) override { token_ = std::move(v); }
  std::string ssid() const override { return ssid_; }
  void setSsid(std::string v) override { ssid_ = std::move(v); }
  std::string pwd() const override { return pwd_; }
  void setPwd(std::string v) override { pwd_ = std::move(v); }
  uint64_t timeout() const override { return timeout_; }
  void setTimeout(uint64_t v) override { timeout_ = v; }
  // Added to the attributes of the pairing's analytics.
  Value extendParams() const override { return extendParams_; }
  void setExtendParams(Value v) override { extendParams_ = std::move(v); }
  std::optional<int64_t> homeId() const override { return homeId_; }
  void setHomeId(std::optional<int64_t> v) override { homeId_ = v; }

 private:
  std::string token_, ssid_, pwd_;
  uint64_t timeout_ = 0;
  Value extendParams_;
  std::optional<int64_t> homeId_;
};

}  // namespace vanyx
