// The vendor mesh DP codecs' common ground: the decoded content of one report (VanyxBLEMeshDPModel) and the
// codec base (VanyxBLEMeshBaseDeviceDP), which owns the DPs every vendor mesh product shares (1, switch all;
// 2, time) and the online-state entry. A codec keeps no state: the dictionary it accepted is handed to the
// encoder with each call, so sends through one codec on several threads never mix. Values that do not fit
// their field produce no command and a logged reason, never a cut or wrapped byte.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEMeshCommand;
using VanyxBLEMeshCommandPtr = std::shared_ptr<VanyxBLEMeshCommand>;

// Product types: the low byte of a command's pcc field and byte 9 of a report.
inline constexpr uint32_t kVanyxBLEMeshProductLight = 1;
inline constexpr uint32_t kVanyxBLEMeshProductElectrician = 2;
inline constexpr uint32_t kVanyxBLEMeshProductSensor = 4;
inline constexpr uint32_t kVanyxBLEMeshProductBase = 8;
inline constexpr uint32_t kVanyxBLEMeshProductActuator = 16;

struct VanyxBLEMeshDPModel {
  Value dps = Value::object();  // DP id text to value
  uint32_t address = 0;         // the node byte times 256
  bool isOnline = false;
};

class VanyxBLEMeshBaseDeviceDP {
 public:
  VanyxBLEMeshBaseDeviceDP();
  virtual ~VanyxBLEMeshBaseDeviceDP() = default;
  VanyxBLEMeshBaseDeviceDP(const VanyxBLEMeshBaseDeviceDP&) = delete;
  VanyxBLEMeshBaseDeviceDP& operator=(const VanyxBLEMeshBaseDeviceDP&) = delete;

  virtual uint32_t product() const { return kVanyxBLEMeshProductBase; }
  // The DP ids this codec encodes.
  const std::vector<std::string>& dps() const { return dps_; }
  // True when a key of the dictionary is one of dps().
  bool validateDP(const Value& dps) const;
  // One command for an accepted dictionary: its keys of dps() are tried in ascending DP id order and the
  // first encoder that yields a command decides. None when none does.
  VanyxBLEMeshCommandPtr toCommand(const Value& dps) const;
  // The DPs of a DB or EB report; none for another opcode, a short frame or this base codec.
  virtual std::optional<VanyxBLEMeshDPModel> parseDataToDP(const Bytes& frame) const;
  // One entry of an online-state report (0xDC): the first at byte 10, the second at byte 14.
  virtual std::optional<VanyxBLEMeshDPModel> parseOnlineStateDataToDP(const Bytes& frame, bool isFirst) const;

  static int64_t getDecimalByBinary(std::string_view binary);
  static std::string decimalToBinary(int64_t value, size_t length);

 protected:
  using Encoder = std::function<VanyxBLEMeshCommandPtr(const Value& dps)>;
  void setDps(std::vector<std::string> dps) { dps_ = std::move(dps); }
  void setEncoder(int dpId, Encoder encoder) { encoders_[dpId] = std::move(encoder); }
  // The DB/EB split every family shares.
  std::optional<VanyxBLEMeshDPModel> parseReport(const Bytes& frame) const;
  virtual std::optional<VanyxBLEMeshDPModel> parseDB(const Bytes&) const { return std::nullopt; }
  virtual std::optional<VanyxBLEMeshDPModel> parseEB(const Bytes&) const { return std::nullopt; }
  // A report's model: the sender's address, online.
  static VanyxBLEMeshDPModel reportModel(const Bytes& frame);

  static VanyxBLEMeshCommandPtr makeCommand(uint64_t commandType, std::vector<std::string> params,
                                            std::string logDescription);
  static std::string byteText(uint32_t value);
  // Logs why a DP produced no command; answers none.
  static VanyxBLEMeshCommandPtr refuse(std::string_view dpId, std::string_view reason);

 private:
  VanyxBLEMeshCommandPtr encodeSwitchAll(const Value& dps) const;
  VanyxBLEMeshCommandPtr encodeTime(const Value& dps) const;

  std::vector<std::string> dps_;
  std::map<int, Encoder> encoders_;
};

// Reading DP values the codecs share. A missing key reads as 0 / false / empty; a value of the wrong kind
// (or a fraction, for integers) answers none.
std::optional<int64_t> vanyxsdk_vmeshIntegerDp(const Value& dps, const std::string& key);
std::optional<bool> vanyxsdk_vmeshBoolDp(const Value& dps, const std::string& key);
std::optional<std::string> vanyxsdk_vmeshTextDp(const Value& dps, const std::string& key);
// The dictionary's DP ids (decimal keys) in ascending order; other keys are left out.
std::vector<int> vanyxsdk_vmeshSortedDpIds(const Value& dps);

}  // namespace vanyx
