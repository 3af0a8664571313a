// The models of a local linkage rule that SIG mesh nodes run among themselves: the rule, its conditions (a
// watched DP, a week timer, a date timer), its actions, one entry of a node's rule hash list, and a node's
// decoded answer to a linkage message.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// What every condition kind has. A plain instance of this class is of no kind and cannot be encoded.
class VanyxSIGMeshDCSConditionModel {
 public:
  virtual ~VanyxSIGMeshDCSConditionModel() = default;
  int32_t dpType = 0;     // carried for the caller; the encoder reads the schema instead
  std::string devId;      // the device whose DP a DP condition watches
  int32_t pubAddress = 0;  // that device's mesh address (0 to 65535)
};

// A condition on a DP of another device: `paramsList` holds the operands (numbers or numeric texts; the
// enum value as text).
class VanyxSIGMeshDCSConditionDPModel : public VanyxSIGMeshDCSConditionModel {
 public:
  std::string dpId;  // decimal DP id, 0 to 255
  bool isEdgeFlag = false;
  int64_t operatorType = 0;  // comparison code, 0 to 15
  Value paramsList = Value::array();
};

// Both timer kinds read their minute of the day clamped to 0..1440; any value is stored.
class VanyxSIGMeshDCSTimerMinutes {
 public:
  int64_t minutes() const { return std::clamp<int64_t>(minutes_, 0, 1440); }
  void setMinutes(int64_t minutes) { minutes_ = minutes; }

 private:
  int64_t minutes_ = 0;
};

class VanyxSIGMeshDCSConditionWeekTimerModel : public VanyxSIGMeshDCSConditionModel, public VanyxSIGMeshDCSTimerMinutes {
 public:
  bool repeat = false;
  int64_t type = 0;   // 0 to 9
  int64_t weeks = 0;  // bit set, bits 0 to 6 used
};

class VanyxSIGMeshDCSConditionDateTimerModel : public VanyxSIGMeshDCSConditionModel,
                                               public VanyxSIGMeshDCSTimerMinutes {};

inline constexpr int64_t kVanyxSIGMeshDCSActionDp = 0;
inline constexpr int64_t kVanyxSIGMeshDCSActionDelay = 1;
inline constexpr int64_t kVanyxSIGMeshDCSActionOperateRule = 2;

class VanyxSIGMeshDCSActionModel {
 public:
  int32_t dpType = 0;       // carried; never read by the encoder
  int64_t actionType = 0;   // kVanyxSIGMeshDCSAction...
  std::string dpId;         // decimal DP id of a DP action
  int64_t operatorType = 0;  // 0 to 15
  Value paramsList = Value::array();
  int32_t delayInterval = 0;  // a delay action's delay, 0 to 65535
  int32_t autoId = 0;         // the rule an operation action targets, 0 to 65535
  int64_t automationType = 0;  // the operation applied to that rule, 0 to 255
};

class VanyxSIGMeshDCSLinkageModel {
 public:
  int32_t automationId = 0;  // 0 to 65535
  int64_t autoProperty = 0;  // one attribute byte, 0 to 255
  bool isEdgeFlag = false;
  bool isAllFlag = false;
  std::vector<std::shared_ptr<VanyxSIGMeshDCSConditionModel>> conditionList;  // at most 63
  std::vector<VanyxSIGMeshDCSActionModel> actionList;                         // at most 255
};

// One rule of a node's hash list.
class VanyxSIGMeshDCSHashModel {
 public:
  Bytes automationId;  // 2 bytes
  Bytes headHashData;  // 1 byte
  Bytes bodyHashData;  // 2 bytes: CRC-8, checksum
  bool isLinkageOpen = false;  // bit 0 of the head byte: the rule is switched on

  // automationId then bodyHashData (4 bytes), comparable with a local rule's computed hash.
  Bytes getHashData() const {
    Bytes out = automationId;
    out.insert(out.end(), bodyHashData.begin(), bodyHashData.end());
    return out;
  }
};

// A node's answer to a linkage message: sub-command, its own length byte, result (0 success), and the
// parameters after the result (none when the answer ends there).
class VanyxSIGMeshDCSLinkageResponse {
 public:
  int32_t subCmd = 0;
  int32_t length = 0;
  int32_t result = 0;
  std::optional<Bytes> params;

  // None for fewer than 3 bytes. The length byte is kept as sent, not compared with the data's size.
  static std::optional<VanyxSIGMeshDCSLinkageResponse> initWithData(const Bytes& data) {
    if (data.size() < 3) return std::nullopt;
    VanyxSIGMeshDCSLinkageResponse r;
    r.subCmd = data[0];
    r.length = data[1];
    r.result = data[2];
    if (data.size() > 3) r.params = Bytes(data.begin() + 3, data.end());
    return r;
  }
};

}  // namespace vanyx
