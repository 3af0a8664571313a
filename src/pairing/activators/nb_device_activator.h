// VanyxSmartNBDeviceActivator: binds an NB-IoT device, which registers with the cloud over the mobile network,
// to the user's home by its hardware id. One cloud call; blocks run on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxActivatorApiService;

// Filled by the app.
struct VanyxSmartNBDeviceBindRequestData {
  std::string hid;       // the device's hardware id
  std::string timeZone;  // stored with the device
  int64_t gid = 0;       // the home id
};

// The cloud's answer, member by member; `raw` is the whole answer when it is a dictionary, else null.
struct VanyxSmartNBDeviceBindResponseData {
  std::string errorCode;
  bool relyCloud = false;
  std::string iconUrl;
  std::string errorMsg;
  std::string devId;
  bool changeSpace = false;
  std::string uuid;
  std::string name;
  std::string icon;
  Value raw;

  static VanyxSmartNBDeviceBindResponseData modelWithJSON(const Value& answer);
};

class VanyxSmartNBDeviceActivator {
 public:
  using BindSuccess = std::function<void(const VanyxSmartNBDeviceBindResponseData&)>;

  VanyxSmartNBDeviceActivator();
  ~VanyxSmartNBDeviceActivator();

  // "vanyx.m.nb.device.user.bind" 1.0 with {"hid", "timeZone"} (each only when not empty) and the query
  // {"gid"}. Request failures pass through unchanged.
  void requestNBDeviceBindWithParam(const VanyxSmartNBDeviceBindRequestData& param, BindSuccess success,
                                    VanyxFailureError failure);

  VanyxActivatorApiService& request();

 private:
  std::shared_ptr<VanyxActivatorApiService> request_;
};

}  // namespace vanyx
