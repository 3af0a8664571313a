// VanyxSmartBLEPairConfiguration: the parameters of one BLE-assisted Wi-Fi pairing (the device, the network
// and its password, the pairing token, the product, the home, whether the BLE side activates, the time-out in
// seconds and extra parameters). Filled by the BLE-assisted Wi-Fi pairing and the beacon-Wi-Fi helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/value.h"

namespace vanyx {

// The protocol of the same name: every accessor optional, so other parameter objects may stand in for it.
class VanyxSmartBLEPairConfigurationProtocol {
 public:
  virtual ~VanyxSmartBLEPairConfigurationProtocol() = default;
  virtual std::string uuid() const { return {}; }
  virtual void setUuid(std::string) {}
  virtual std::string ssid() const { return {}; }
  virtual void setSsid(std::string) {}
  virtual std::string pwd() const { return {}; }
  virtual void setPwd(std::string) {}
  virtual std::string token() const { return {}; }
  virtual void setToken(std::string) {}
  virtual std::string pid() const { return {}; }
  virtual void setPid(std::string) {}
  virtual std::optional<int64_t> homeId() const { return std::nullopt; }
  virtual void setHomeId(std::optional<int64_t>) {}
  virtual bool bleActive() const { return false; }
  virtual void setBleActive(bool) {}
  virtual uint64_t timeout() const { return 0; }
  virtual void setTimeout(uint64_t) {}
  virtual Value extendParams() const { return nullptr; }
  virtual void setExtendParams(Value) {}
};

class VanyxSmartBLEPairConfiguration : public VanyxSmartBLEPairConfigurationProtocol {
 public:
  std::string uuid() const override { return uuid_; }
  void setUuid(std::string v) override { uuid_ = std::move(v); }
  std::string ssid() const override { return ssid_; }
  void setSsid(std::string v) override { ssid_ = std::move(v); }
  std::string pwd() const override { return pwd_; }
  void setPwd(std::string v) override { pwd_ = std::move(v); }
  std::string token() const override { return token_; }
  void setToken(std::string v) override { token_ = std::move(v); }
  std::string pid() const override { return pid_; }
  void setPid(std::string v) override { pid_ = std::move(v); }
  std::optional<int64_t> homeId() const override { return homeId_; }
  void setHomeId(std::optional<int64_t> v) override { homeId_ = v; }
  bool bleActive() const override { return bleActive_; }
  void setBleActive(bool v) override { bleActive_ = v; }
  uint64_t timeout() const override { return timeout_; }
  void setTimeout(uint64_t v) override { timeout_ = v; }
  Value extendParams() const override { return extendParams_; }
  void setExtendParams(Value v) override { extendParams_ = std::move(v); }

 private:
  std::string uuid_, ssid_, pwd_, token_, pid_;
  std::optional<int64_t> homeId_;
  bool bleActive_ = false;
  uint64_t timeout_ = 0;
  Value extendParams_;
};

}  // namespace vanyx
