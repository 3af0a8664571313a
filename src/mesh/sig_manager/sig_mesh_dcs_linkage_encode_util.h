// VanyxSIGMeshDCSLinkageEncodeUtil: the byte form of the four local linkage messages (add, delete, switch,
// query hash) that travel as the parameters of the vendor message D0 D0 07, the rule hash a node keeps,
// and the reading of the nodes' answers (D1 D0 07). Pure functions: no state, any thread.
//
// Every builder answers none, with a logged reason, when a value does not fit its field (an id above
// 65535, a DP id above 255, an operand out of its range, an enum value outside the schema's range, more
// than 63 conditions or 255 actions, a body over 255 bytes) rather than writing a cut byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_model/records/schema_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"
#include "mesh/sig_manager/sig_mesh_dcs_linkage_model.h"

namespace vanyx {

inline constexpr uint8_t kVanyxDCSSubCmdAdd = 0xA0;
inline constexpr uint8_t kVanyxDCSSubCmdDelete = 0xA1;
inline constexpr uint8_t kVanyxDCSSubCmdSwitch = 0xA3;
inline constexpr uint8_t kVanyxDCSSubCmdQueryHash = 0xA4;

// DP type codes of the linkage format (they differ from the scene records' codes).
inline constexpr int64_t kVanyxDCSDpTypeValue = 0;
inline constexpr int64_t kVanyxDCSDpTypeBool = 1;
inline constexpr int64_t kVanyxDCSDpTypeEnum = 2;
inline constexpr int64_t kVanyxDCSDpTypeRaw = 3;
inline constexpr int64_t kVanyxDCSDpTypeString = 4;
inline constexpr int64_t kVanyxDCSDpTypeUnsupported = 100;

class VanyxSIGMeshDCSLinkageEncodeUtil {
 public:
  // The add message A0, the body length, then the rule body; none when any condition or action cannot be
  // encoded. `scheme` is the schema of the node that stores the rule (its DP actions are read with it).
  static std::optional<Bytes> createAddLinkageDataWithModel(const VanyxSIGMeshDCSLinkageModel& model,
                                                            const VanyxSmartSchemaModelList& scheme);
  static std::optional<Bytes> createDeleteLinkageDataWithAutoId(int64_t autoId);
  static std::optional<Bytes> createOperateLinkageDataWithAutoId(int64_t autoId, int64_t operatorType);
  static std::optional<Bytes> createQuetyHashDataWithAutoId(int64_t autoId);

  // True when the data starts with the sub-command of a linkage answer (A0, A1, A3, A4).
  static bool isLinkageResponseWithData(const Bytes& data);
  // The entries of a successful hash answer; none for another answer or a parameter length that disagrees
  // with the length byte. Trailing bytes that fill no entry are ignored.
  static std::optional<std::vector<VanyxSIGMeshDCSHashModel>> analyseHashListWithResponse(
      const VanyxSIGMeshDCSLinkageResponse& response);
  // automationId, then the CRC-8 and the checksum of the add message from its flag byte on; none when the
  // rule cannot be encoded.
  static std::optional<Bytes> computeHashWithLinkageModel(const VanyxSIGMeshDCSLinkageModel& model,
                                                          const VanyxSmartSchemaModelList& scheme);

  // The records of the conditions in list order; none when any cannot be encoded.
  static std::optional<Bytes> createDCSConditionDataWithList(
      const std::vector<std::shared_ptr<VanyxSIGMeshDCSConditionModel>>& list);
  static std::optional<Bytes> createDCSConditionDPData(const VanyxSIGMeshDCSConditionDPModel& condition);
  static std::optional<Bytes> createDCSConditionWeekTimerData(const VanyxSIGMeshDCSConditionWeekTimerModel& condition);
  static std::optional<Bytes> createDCSConditionDateTimerData(const VanyxSIGMeshDCSConditionDateTimerModel& condition);
  static std::optional<Bytes> createDCSActionDataWithList(const std::vector<VanyxSIGMeshDCSActionModel>& list,
                                                          const VanyxSmartSchemaModelList& scheme);

  // The schema of the first cached device with that id, or none.
  static std::optional<VanyxSmartSchemaModelList> getSchemaArrayWithDeviceId(const std::string& devId);
  static std::shared_ptr<const VanyxSmartSchemaModel> getSchemaModelWithDPId(const std::string& dpId,
                                                                             const VanyxSmartSchemaModelList& scheme);
  static int64_t getDPTypeWithSchemaModel(const VanyxSmartSchemaModel& schema);
  // The value's position in the enum's range as one byte; none when the entry is no enum or the value is
  // not in its range.
  static std::optional<Bytes> getDataWithEnumDPValue(const Value& value, const VanyxSmartSchemaModel& schema);

  // CRC-8/SMBUS (polynomial 07, initial 00, no reflection, no final XOR) of the first `len` bytes.
  static uint8_t crc8(const uint8_t* data, uint32_t len);
  // The sum of the first `length` bytes modulo 256.
  static uint8_t checkSum(const uint8_t* data, int64_t length);
};

}  // namespace vanyx
