#include "beacon/cloud/beacon_cloud_request.h"

#include <memory>

#include "cloud_api/smart_request.h"
#include "foundation/value.h"

namespace vanyx {

void VanyxBeaconCloudRequest::queryDeviceBindingStatus(const std::optional<std::string>& uuid,
                                                       const std::optional<std::string>& mac,
                                                       const std::optional<std::string>& encryptValue,
                                                       BindingStatusResult result) {
  Value postData = Value::object();
  if (uuid) postData["uuid"] = *uuid;
  if (mac) postData["mac"] = *mac;
  if (encryptValue) postData["encryptValue"] = *encryptValue;
  // The request object may go: its call runs to its end and calls one of the blocks.
  auto request = std::make_shared<VanyxSmartRequest>();
  auto shared = std::make_shared<BindingStatusResult>(std::move(result));
  request->requestWithApiName(
      VanyxBDeviceQueryBindingStatus, postData, kVanyxBDeviceQueryBindingStatusVersion,
      [shared](const Value& answer) {
        if (!*shared) return;
        // The cloud answers a number; a boolean is the same answer in JSON's own type.
        bool isBound = false;
        if (answer.is_boolean()) {
          isBound = answer.get<bool>();
        } else if (answer.is_number()) {
          isBound = answer.get<double>() != 0;
        }
        (*shared)(true, isBound, std::nullopt);
      },
      [shared](const VanyxError& error) {
        if (*shared) (*shared)(false, false, error);
      });
}

}  // namespace vanyx
