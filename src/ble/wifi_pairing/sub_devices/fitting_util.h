// The sub-device list report a BLE device sends of its followers or its plugged-in accessories (config type
// 0x8021): its header, its records with their firmware entries, the sorting of the records into online,
// offline and not-activated sub-devices of the reporting device, and the node-info block that names a
// sub-device inside DP queries and reports. Reading is a pure function of the bytes; the sorting asks the
// current home's devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/core/device_info_protocol.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// One record of the report.
struct VanyxBLEFittingSourceDeviceInfo {
  uint64_t uuid_len = 0;
  std::string uuid;
  int64_t status = 0;  // 0: absent or offline
  uint64_t id_type = 0;
  uint64_t id_len = 0;
  std::string product_id;
  std::string short_id;  // 4 lower-case hex digits
  uint64_t fwInfo_len = 0;
  Bytes fw_info;
  // {"otaChannel": number, "softVer": "a.b.c", "hardVer": "a.b.c"} per 7-byte entry; null without entries.
  Value fwInfoDictArray;
  uint64_t encryptedType = 0;
  std::string encryptedData;  // hex text
  // The home device the record names (set by the sorting).
  std::string devId;
};

struct VanyxBLEFittingSourceModel {
  std::string version;  // hex text of the version byte
  uint64_t attach_len = 0;
  std::string attach_data;  // hex text
  uint64_t accessory_num = 0;
  // Records, not ids, despite the names.
  std::vector<VanyxBLEFittingSourceDeviceInfo> activedOnlineDeviceIdArray;
  std::vector<VanyxBLEFittingSourceDeviceInfo> activedOfflineDeviceIdArray;
  std::vector<VanyxBLEFittingSourceDeviceInfo> unActiveDeviceIdArray;
};

// The report as read, before sorting: the header and every record that could be read, in order.
struct VanyxBLEFittingReport {
  VanyxBLEFittingSourceModel header;  // the three classes left empty
  std::vector<VanyxBLEFittingSourceDeviceInfo> records;
  // A record was cut off (or its uuid is not UTF-8): it and everything after it were dropped.
  bool truncated = false;
};

// The node-info block: id type, node id length, node id.
class VanyxBLEFittingHardwareModel {
 public:
  // Reads as much of the block as there is: a missing node id leaves the text empty.
  static VanyxBLEFittingHardwareModel initWithFittingData(const Bytes& data);
  // The block of a node id (id type 0).
  static Bytes blockWithNodeId(const Bytes& nodeId);

  uint64_t id_type = 0;
  uint64_t id_len = 0;
  std::string communicationNode;  // hex text of the node id
};

class VanyxBLEFittingUtil {
 public:
  // Finds the home device under a short id of the reporting device (none when no device matches).
  using DeviceLookup =
      std::function<std::shared_ptr<VanyxSmartDeviceModel>(const std::string& mainDevId, const std::string& shortId)>;

  // Reads the report; none when the header is cut off or the sub-device count is 0.
  static std::optional<VanyxBLEFittingReport> readReport(const Bytes& payload);
  // The firmware entries of a firmware info field (null when it holds no whole entry).
  static Value firmwareEntries(const Bytes& fwInfo);
  // Sorts the read records into the three classes by status, short id and `lookup`.
  static VanyxBLEFittingSourceModel classify(const VanyxBLEFittingReport& report, const std::string& mainDevId,
                                             const DeviceLookup& lookup);

  // The report of `device` read and sorted against the current home; none when it holds no sub-devices.
  std::shared_ptr<VanyxBLEFittingSourceModel> setupFittingSourceWithBusinessData(const Bytes& payload,
                                                                                 const VanyxBLEDevicePtr& device) const;
  // The first current-home device linked to the session's device under `shortId` (its local node id).
  static std::shared_ptr<VanyxSmartDeviceModel> fittignModelWithDevInfo(const VanyxBLEDevicePtr& device,
                                                                        const std::string& shortId);
  static std::shared_ptr<VanyxSmartDeviceModel> fittingModelOf(const std::string& mainDevId,
                                                               const std::string& shortId);
};

}  // namespace vanyx
