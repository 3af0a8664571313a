// VanyxSIGMeshSceneCompressUtil: the compact forms in which light scenes and music colours travel to SIG
// mesh nodes (and back from them), the vendor DP record of one DP value, and the scene vendor message
// carried in D0 D0 07; VanyxSIGMeshSceneModel is the scene such a message describes. Pure functions: no
// state, any thread. Hex text produced here is lower-case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_model/records/schema_model.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// Scene message kinds: 0 carries DP records (sub-command 04), 1 and 2 carry the ids only (05, 07).
inline constexpr int64_t kVanyxSIGMeshSceneTypeSet = 0;
inline constexpr int64_t kVanyxSIGMeshSceneTypeRecall = 1;
inline constexpr int64_t kVanyxSIGMeshSceneTypeDelete = 2;

// Type codes of the vendor DP records (they differ from the linkage format's codes).
inline constexpr uint8_t kVanyxSceneDpTypeRaw = 0;
inline constexpr uint8_t kVanyxSceneDpTypeBool = 1;
inline constexpr uint8_t kVanyxSceneDpTypeValue = 2;
inline constexpr uint8_t kVanyxSceneDpTypeString = 3;
inline constexpr uint8_t kVanyxSceneDpTypeEnum = 4;
inline constexpr uint8_t kVanyxSceneDpTypeBitmap = 5;

class VanyxSIGMeshSceneModel {
 public:
  int64_t type = kVanyxSIGMeshSceneTypeSet;
  uint32_t sceneId = 0;  // one byte on the wire
  std::string localId;   // the scene's local mesh address, hex text
  std::string nodeId;    // the node the scene is addressed to, when set
  std::vector<std::string> sceneNodeIds;
  Value dps = Value::object();  // DP id (decimal text) to value
};

class VanyxSIGMeshSceneCompressUtil {
 public:
  // A light scene string (hex, 13 bytes a unit after the scene number) as 2 header bytes and 4 bytes a
  // unit. None without one whole unit or for text that is no hex; characters after the last whole unit are
  // ignored. Only the first unit's second timing byte (7 bits) and mode (2 bits) survive.
  static std::optional<Bytes> compressSceneHexDataString(std::string_view scene);
  // Appends the 2-byte header read from the scene string's first 4 bytes; false (nothing appended) when
  // the string is shorter.
  static bool putHeader(std::string_view scene, Bytes& output);
  // Appends one unit's compressed 4 bytes; answers its mode byte, or -1 (nothing appended) for a unit
  // shorter than 13 bytes. The spare byte of a white unit is written 00.
  static int convert(const Bytes& unit, Bytes& output);
  // The scene string back; none for fewer than 2 bytes. Bytes after the last whole unit are ignored.
  static std::optional<std::string> decompressSceneData(const Bytes& data);
  // One unit's colour part (hue, saturation, value, brightness, temperature) as 20 hex digits; none for
  // fewer than 4 bytes.
  static std::optional<std::string> opSceneDataDecompress(const Bytes& unit);

  // A music colour string (flag digit, hue, saturation, value as 4 digits each) as 4 bytes; none for fewer
  // than 13 characters or text that is no hex.
  static std::optional<Bytes> compressMusicData(std::string_view music);
  // The 21-character music colour string; none for fewer than 4 bytes.
  static std::optional<std::string> decompressMusicData(const Bytes& data);

  // The scene vendor message: sub-command, body length, body (the local id's bytes, the scene id, and for
  // kind 0 the DP records in schema order). None for an unknown kind, a scene id above 255 or a body over
  // 255 bytes.
  static std::optional<Bytes> convertToSceneVendorData(const VanyxSIGMeshSceneModel& scene,
                                                       const VanyxSmartSchemaModelList& schemaArray);
  // Appends the vendor DP record of one value and answers true; appends nothing (and logs why) and answers
  // false when the record cannot be formed.
  static bool vendorPublishWithSchema(const VanyxSmartSchemaModel& schema, const Value& dpValue, Bytes& dataContent);
};

}  // namespace vanyx
