// The request records the app fills for the message centre's calls. They are sent as given: the SDK does not
// check limits, offsets or type numbers (the numbering is the cloud's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

struct VanyxSmartMessageListRequestModel {
  int64_t msgType = 0;
  int64_t limit = 0;
  int64_t offset = 0;
};

struct VanyxSmartMessageDetailListRequestModel {
  int64_t msgType = 0;
  int64_t limit = 0;
  int64_t offset = 0;
  std::string msgSrcId;  // the message source (device); empty for all sources
};

struct VanyxSmartMessageListReadRequestModel {
  int64_t msgType = 0;
  std::vector<std::string> msgIds;  // empty: mark every message of the type read
};

struct VanyxSmartMessageListDeleteRequestModel {
  int64_t msgType = 0;
  std::vector<std::string> msgIds;
  std::vector<std::string> msgSrcIds;
};

// One business whose decryption key the app asks for.
struct VanyxSmartMessageEncryptRequestModel {
  std::string businessNo;
  std::string deviceId;
  int64_t homeId = 0;
  int64_t time = 0;

  // {"businessNo", "deviceId", "homeId", "time"}.
  Value toJson() const {
    return Value{{"businessNo", businessNo}, {"deviceId", deviceId}, {"homeId", homeId}, {"time", time}};
  }
};

}  // namespace vanyx
