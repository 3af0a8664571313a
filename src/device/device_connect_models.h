// The parameter models of connecting to a kit device (BLE, mesh, beacon) and of the remote controls a
// BLE-family device can pair with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxDeviceConnectParams {
 public:
  // Milliseconds; a stored value of 0 or below reads as 1500.
  int64_t connectTimeoutMills() const { return connectTimeoutMills_ > 0 ? connectTimeoutMills_ : 1500; }
  void setConnectTimeoutMills(int64_t ms) { connectTimeoutMills_ = ms; }
  // The kits give the two type fields their meaning.
  int64_t sourceType = 0;
  int64_t connectType = 0;

 private:
  int64_t connectTimeoutMills_ = 0;
};

struct VanyxDeviceDisconnectParams {
  int64_t connectType = 0;
};

// One remote control. isSuccess stays false until the cloud's answer to an authorisation sets it.
struct VanyxSmartRemoteControlModel {
  int64_t type = 0;
  std::string authDeviceS1;
  std::string mac;
  int64_t groupId = 0;
  std::string devId;  // the remote control's own device id
  bool isSuccess = false;
};

// Handle types: authorise the listed remote controls, remove the first one's group.
inline constexpr int64_t kVanyxRemoteControlHandleAuth = 0;
inline constexpr int64_t kVanyxRemoteControlHandleRemoveGroup = 2;

struct VanyxSmartRemoteControlAuthParams {
  int64_t remoteControlHandleType = 0;
  // Shared with the kit: the authorisation marks isSuccess in place before the kit reads the list.
  std::vector<std::shared_ptr<VanyxSmartRemoteControlModel>> remoteControlList;
  std::string deviceId;  // the device the remote controls belong to
};

// One entry of the cloud's answer to an authorisation.
struct VanyxSmartRemoteResponseModel {
  uint64_t flag = 0;
  bool success = false;
  uint64_t type = 0;
  std::string mac;
  // The entries of an answer list (non-dictionaries skipped); empty for a non-list.
  static std::vector<VanyxSmartRemoteResponseModel> listFromJSON(const Value& list);
};

}  // namespace vanyx
