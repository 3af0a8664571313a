#include "ble/extras/firmware/ota_response.h"

#include <algorithm>

#include "ble/frame/scan/ble_common_method.h"
#include "foundation/byte_range.h"
#include "foundation/hex.h"

namespace vanyx {

namespace {

std::optional<uint8_t> otaByteAt(const Bytes& data, size_t at) {
  if (at >= data.size()) return std::nullopt;
  return data[at];
}

// `length` bytes from `at` as lower-case hex; absent when they do not all fit or there are none.
std::optional<std::string> otaHexRange(const Bytes& data, size_t at, size_t length) {
  if (length == 0) return std::nullopt;
  auto range = vanyxsdk_subdataWithRange(data, at, length);
  if (!range) return std::nullopt;
  return vanyxsdk_hexString(*range);
}

std::optional<std::string> otaHexFrom(const Bytes& data, size_t at) {
  if (at >= data.size()) return std::nullopt;
  return otaHexRange(data, at, data.size() - at);
}

uint64_t otaUnsigned(const Bytes& data, size_t at, size_t length, bool bigEndian) {
  auto range = vanyxsdk_subdataWithRange(data, at, length);
  if (!range) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bigEndian ? (*range)[i] : (*range)[length - 1 - i];
    value = (value << 8) | b;
  }
  return value;
}

std::optional<std::string> otaHex32(const Bytes& data, size_t at, bool bigEndian) {
  auto range = vanyxsdk_subdataWithRange(data, at, 4);
  if (!range) return std::nullopt;
  if (!bigEndian) std::reverse(range->begin(), range->end());
  return vanyxsdk_hexString(*range);
}

// The answer proper of an accessory: after node type, node length n and n node bytes.
Bytes otaAfterNodePrefix(const Bytes& data) {
  const size_t n = otaByteAt(data, 1).value_or(0);
  if (data.size() <= n + 2) return {};
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(n + 2), data.end());
}

}  // namespace

uint32_t VanyxBLEOTAReqModel::otaVersionValue() const {
  const Bytes b = vanyxsdk_dataFromHexString(otaVersion);
  return b.empty() ? 0 : b[0];
}

VanyxBLEOTAReqModel VanyxBLEOTAResponse::modelWithReqData(const Bytes& data) {
  VanyxBLEOTAReqModel model;
  model.isAllowUpdate = otaByteAt(data, 0) == uint8_t{0x00};
  model.otaVersion = otaHexRange(data, 1, 1).value_or("");
  model.packetSize = static_cast<int32_t>(otaUnsigned(data, 2, 2, false));
  // A missing byte reads as 0, like every missing number of these answers.
  if (auto encryption = otaByteAt(data, 4)) model.otaEncryption = *encryption <= 2 ? *encryption : 3;
  if (auto id = otaByteAt(data, 5); id && *id <= 2) model.otaEncryptId = *id;
  return model;
}

VanyxBLEOTAReqModel VanyxBLEOTAResponse::secretModelWithReqData(const Bytes& data, uint32_t otaType,
                                                                bool isFittingOTA) {
  const Bytes proper = isFittingOTA ? otaAfterNodePrefix(data) : data;
  VanyxBLEOTAReqModel model;
  model.isAllowUpdate = otaByteAt(proper, 0) == uint8_t{0x00};
  model.otaVersion = otaHexRange(proper, 1, 1).value_or("");
  if (otaByteAt(proper, 2) == VanyxBLECommonMethod::otaTypeUint8(otaType)) {
    model.packetSize = static_cast<int32_t>(otaUnsigned(proper, 7, 2, true));
  }
  return model;
}

VanyxBLEOTAFileInfoAckModel VanyxBLEOTAResponse::modelWithFileInfoData(const Bytes& data) {
  VanyxBLEOTAFileInfoAckModel model;
  model.state = getOTAState(otaHexRange(data, 0, 1).value_or(""));
  model.fileInfoLength = static_cast<int64_t>(otaUnsigned(data, 1, 4, false));
  model.fileInfoCRC32 = otaHex32(data, 5, false);
  model.fileInfoString = otaHexFrom(data, 9);
  model.storageFileMd5 = otaHexRange(data, 9, 16);
  model.storageFileLength = static_cast<int64_t>(otaUnsigned(data, 25, 4, false));
  model.storageFileCRC32 = otaHex32(data, 29, false);
  return model;
}

VanyxBLEOTAFileInfoAckModel VanyxBLEOTAResponse::secretModelWithFileInfoData(const Bytes& data, bool isFittingOTA) {
  VanyxBLEOTAFileInfoAckModel model;
  Bytes proper = data;
  if (isFittingOTA) {
    model.id_type = otaByteAt(data, 0).value_or(0);
    model.communicationNode = otaHexRange(data, 2, otaByteAt(data, 1).value_or(0));
    proper = otaAfterNodePrefix(data);
  }
  model.fileInfoString = otaHexFrom(proper, 0);
  model.state = getOTAState(otaHexRange(proper, 1, 1).value_or(""));
  model.storageFileLength = static_cast<int64_t>(otaUnsigned(proper, 2, 4, true));
  // The stored CRC-32 comes least significant byte first: its bytes reversed give the digits of its value.
  model.storageFileCRC32 = otaHex32(proper, 6, false);
  model.storageFileMd5 = otaHexRange(proper, 10, 16);
  return model;
}

uint32_t VanyxBLEOTAResponse::getOTAState(std::string_view hex) {
  const Bytes b = vanyxsdk_dataFromHexString(hex);
  if (b.empty()) return 0;
  return std::min<uint32_t>(b[0], 5);
}

}  // namespace vanyx
