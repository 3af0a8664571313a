// The records of the do-not-disturb and privacy settings: the rule and authorisation requests the app fills,
// and the split rule list and authorisation state the cloud's answers become.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

// The repeat pattern of a one-time rule.
inline constexpr std::string_view kVanyxDNDOnceLoops = "0000000";

// A repeating rule. loops: seven "0"/"1" characters, one per weekday.
struct VanyxSmartMessageSettingDNDRequestModel {
  std::string startTime;
  std::string endTime;
  std::vector<std::string> devIDs;
  std::string loops;
  bool isAllDevIDs = false;  // the rule covers every device
};

// A one-time rule.
struct VanyxSmartMessageOnceDNDRequestModel {
  std::string startTime;
  std::string endTime;
  std::vector<std::string> devIDs;
  bool isAllDevIDs = false;
};

struct VanyxSmartMessageAuthorizationRequestModel {
  bool marketingPush = false;
  bool dataAuthorization = false;
};

// The full rule list, split by kind; each entry is the cloud's rule dictionary as it came.
struct VanyxSmartMessageDNDListEntity {
  Value periodDNDList = Value::array();
  Value onceDNDList = Value::array();
};

struct VanyxSmartMessageAuthorizationModel {
  bool marketingPush = false;
  bool dataAuthorization = false;
  bool alreadySet = false;  // the cloud holds a data-authorisation entry for the user
};

}  // namespace vanyx
