/*
 * Stores one mesh's IV index window as versioned JSON, sealed under a keychain secret and kept as
 * base64 text in the settings, and reads it back. Both directions build the same record key and
 * pass the same purpose, so changing either constant leaves earlier records unfound or unreadable.
 * Reading accepts a record whole or not at all: one field of the wrong type gives nothing.
 */
#include "mesh/sig/mesh_iv_window_record.h"

#include <chrono>

#include "foundation/base64.h"
#include "foundation/crypto/sealed_file.h"
#include "foundation/json.h"
#include "foundation/kept_marks.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/user_default.h"
#include "platform/system/keychain.h"

namespace vanyx {

namespace {

constexpr std::string_view kRecordPrefix = "meshIvWindow_";
constexpr std::string_view kPurpose = "mesh/iv-window-v1";
// The record: {"v": 1, "iv": index, "updating": bool, "since": ms | null, "recovered": ms | null}, times in
// wall-clock milliseconds since 1970.
constexpr int kRecordVersion = 1;

// An absent time is stored as null, not 0, which would read back as the start of 1970. Fractions
// are cut off: 1500 microseconds are stored as 1 ms.
Value millisOf(const std::optional<WallTime>& at) {
  if (!at) return Value();
  return Value(std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count());
}

// False for anything but null or a number of milliseconds.
bool wallOf(const Value& v, std::optional<WallTime>* at) {
  if (v.is_null()) {
    at->reset();
    return true;
  }
  if (!v.is_number_integer()) return false;
  *at = WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(v.get<int64_t>())));
  return true;
}

}  // namespace

std::string MeshIvWindowRecord::recordKey(std::string_view meshId) { return std::string(kRecordPrefix) + std::string(meshId); }

std::optional<MeshIvIndexWindow> MeshIvWindowRecord::read(std::string_view meshId) {
  const Bytes secret = VanyxKeychain::shared()->secret(kSecretName);
  if (secret.empty() || meshId.empty()) return std::nullopt;
  VanyxError error;
  const auto kept = vanyxsdk_readSealedRecord(recordKey(meshId), secret, kPurpose, &error);
  if (!kept) {
    // An error without a message is passed over in silence; the caller gets the same empty answer
    // either way.
    if (!error.message.empty()) VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "kept IV index not read: {}", error.message);
    return std::nullopt;
  }
  if (!kept->is_object() || kept->value("v", Value()) != Value(kRecordVersion)) return std::nullopt;
  const Value iv = kept->value("iv", Value());
  const Value updating = kept->value("updating", Value());
  // The range is tested on the 64-bit value, because the cast below would turn 4294967296 into
  // index 0.
  if (!iv.is_number_unsigned() || iv.get<uint64_t>() > UINT32_MAX || !updating.is_boolean()) return std::nullopt;
  MeshIvIndexWindow window;
  window.ivIndex = static_cast<uint32_t>(iv.get<uint64_t>());
  window.inProgress = updating.get<bool>();
  // A missing time counts as null and so as absent, while text or a fraction refuses the whole
  // record.
  if (!wallOf(kept->value("since", Value()), &window.stateSince) ||
      !wallOf(kept->value("recovered", Value()), &window.lastRecovery)) {
    return std::nullopt;
  }
  return window;
}

void MeshIvWindowRecord::write(std::string_view meshId, const MeshIvIndexWindow& window) {
  const Bytes secret = VanyxKeychain::shared()->secret(kSecretName);
  if (secret.empty() || meshId.empty()) return;
  const Value record{{"v", kRecordVersion},
                     {"iv", uint64_t{window.ivIndex}},
                     {"updating", window.inProgress},
                     {"since", millisOf(window.stateSince)},
                     {"recovered", millisOf(window.lastRecovery)}};
  const auto text = vanyxsdk_JSONString(record);
  if (!text) return;
  const Bytes sealed = vanyxsdk_sealFile(Bytes(text->begin(), text->end()), secret, kPurpose);
  // A failed seal leaves the record stored earlier in place.
  if (sealed.empty()) return;
  VanyxSDKUserDefault::vanyxsdk_setRecord(Value(vanyxsdk_base64Encode(sealed)), recordKey(meshId));
}

}  // namespace vanyx
