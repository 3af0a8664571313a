#include "ble/wifi_pairing/sub_devices/fitting_util.h"

#include <fmt/format.h>

#include "ble/manager/ble_manager_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/byte_reader.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/hex.h"
#include "foundation/text_util.h"

namespace vanyx {

namespace {

constexpr size_t kFittingFirmwareEntrySize = 7;
constexpr const char* kFittingUnassignedShortId = "0000";

std::string fittingVersionText(const Bytes& bytes, size_t at) {
  return fmt::format("{}.{}.{}", bytes[at], bytes[at + 1], bytes[at + 2]);
}

// One record from the reader's position; none when its uuid or short id cannot be read. The fields after
// the short id are read as far as they go: a record cut off there keeps what it has and ends the report.
std::optional<VanyxBLEFittingSourceDeviceInfo> fittingReadRecord(ByteReader& reader, bool* cutAfterShortId) {
  VanyxBLEFittingSourceDeviceInfo record;
  auto uuidLen = reader.u8();
  if (!uuidLen) return std::nullopt;
  record.uuid_len = *uuidLen;
  auto uuid = reader.string(*uuidLen);
  if (!uuid || !vanyxsdk_isUtf8Text(*uuid)) return std::nullopt;
  record.uuid = std::move(*uuid);
  auto status = reader.u8();
  auto idType = reader.u8();
  auto idLen = reader.u8();
  if (!idLen) return std::nullopt;
  record.status = *status;
  record.id_type = *idType;
  record.id_len = *idLen;
  auto productId = reader.string(*idLen);
  auto shortId = reader.bytes(2);
  if (!shortId) return std::nullopt;
  record.product_id = std::move(*productId);
  record.short_id = vanyxsdk_hexString(*shortId);
  auto fwLen = reader.u8();
  auto fwInfo = fwLen ? reader.bytes(*fwLen) : std::nullopt;
  auto encType = reader.u8();
  auto encLen = reader.u8();
  auto encData = encLen ? reader.bytes(*encLen) : std::nullopt;
  if (fwLen) record.fwInfo_len = *fwLen;
  if (fwInfo) {
    record.fw_info = *fwInfo;
    record.fwInfoDictArray = VanyxBLEFittingUtil::firmwareEntries(*fwInfo);
  }
  if (encType) record.encryptedType = *encType;
  if (encData) record.encryptedData = vanyxsdk_hexString(*encData);
  *cutAfterShortId = !encData;
  return record;
}

}  // namespace

VanyxBLEFittingHardwareModel VanyxBLEFittingHardwareModel::initWithFittingData(const Bytes& data) {
  VanyxBLEFittingHardwareModel model;
  ByteReader reader(data);
  if (auto type = reader.u8()) model.id_type = *type;
  if (auto len = reader.u8()) {
    model.id_len = *len;
    if (auto node = reader.bytes(*len)) model.communicationNode = vanyxsdk_hexString(*node);
  }
  return model;
}

Bytes VanyxBLEFittingHardwareModel::blockWithNodeId(const Bytes& nodeId) {
  Bytes block{0x00, static_cast<uint8_t>(nodeId.size())};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  block.insert(block.end(), nodeId.begin(), nodeId.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  return block;
}

Value VanyxBLEFittingUtil::firmwareEntries(const Bytes& fwInfo) {
  Value entries = Value::array();
  for (size_t at = 0; at + kFittingFirmwareEntrySize <= fwInfo.size(); at += kFittingFirmwareEntrySize) {
    entries.push_back(Value{{"otaChannel", fwInfo[at]},
                            {"softVer", fittingVersionText(fwInfo, at + 1)},
                            {"hardVer", fittingVersionText(fwInfo, at + 4)}});
  }
  return entries.empty() ? Value() : entries;
}

std::optional<VanyxBLEFittingReport> VanyxBLEFittingUtil::readReport(const Bytes& payload) {
  ByteReader reader(payload);
  auto version = reader.u8();
  auto attachLen = reader.u8();
  auto attach = attachLen ? reader.bytes(*attachLen) : std::nullopt;
  auto count = reader.u8();
  // The header's bytes are plain values: a count of 0x10 is sixteen sub-devices.
  if (!count || *count == 0) return std::nullopt;
  VanyxBLEFittingReport report;
  report.header.version = vanyxsdk_hexString(Bytes{*version});
  report.header.attach_len = *attachLen;
  report.header.attach_data = vanyxsdk_hexString(*attach);
  report.header.accessory_num = *count;
  while (!reader.atEnd()) {
    bool cut = false;
    auto record = fittingReadRecord(reader, &cut);
    if (!record) {
      report.truncated = true;
      break;
    }
    report.records.push_back(std::move(*record));
    if (cut) {
      report.truncated = true;
      break;
    }
  }
  return report;
}

VanyxBLEFittingSourceModel VanyxBLEFittingUtil::classify(const VanyxBLEFittingReport& report,
                                                         const std::string& mainDevId, const DeviceLookup& lookup) {
  VanyxBLEFittingSourceModel model = report.header;
  for (auto record : report.records) {
    const bool present = record.status != 0;
    if (present && record.short_id == kFittingUnassignedShortId) {
      model.unActiveDeviceIdArray.push_back(std::move(record));
      continue;
    }
    auto found = lookup ? lookup(mainDevId, record.short_id) : nullptr;
    if (found) record.devId = found->devId();
    if (present) {
      (found ? model.activedOnlineDeviceIdArray : model.unActiveDeviceIdArray).push_back(std::move(record));
    } else if (found) {
      model.activedOfflineDeviceIdArray.push_back(std::move(record));
    }
  }
  return model;
}

std::shared_ptr<VanyxBLEFittingSourceModel> VanyxBLEFittingUtil::setupFittingSourceWithBusinessData(
    const Bytes& payload, const VanyxBLEDevicePtr& device) const {
  auto report = readReport(payload);
  if (!report) return nullptr;
  const std::string mainDevId = device ? device->fields().devId : std::string();
  return std::make_shared<VanyxBLEFittingSourceModel>(classify(*report, mainDevId, fittingModelOf));
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxBLEFittingUtil::fittingModelOf(const std::string& mainDevId,
                                                                           const std::string& shortId) {
  if (mainDevId.empty()) return nullptr;
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (!model || model->localNodeId().empty()) continue;
    if (model->localNodeId() == shortId && model->localCommunicationNode() == mainDevId) return model;
  }
  return nullptr;
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxBLEFittingUtil::fittignModelWithDevInfo(const VanyxBLEDevicePtr& device,
                                                                                    const std::string& shortId) {
  return fittingModelOf(device ? device->fields().devId : std::string(), shortId);
}

}  // namespace vanyx
