// Feeds arbitrary bytes, read as JSON, to the shared-list handling: the bytes are a shared device answer and
// a product answer at once (the whole value, and its "devices" and "products" members when present), taken
// through the product request, the merge and the device mapping, and through the sharing records. Any crash
// or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "device_model/records/device_model.h"
#include "services/sharing/share_models.h"
#include "services/sharing/shared_device_merge.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Value json = vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (json.is_discarded()) return 0;

  const Value devices = json.is_object() && json.contains("devices") ? json["devices"] : json;
  const Value products = json.is_object() && json.contains("products") ? json["products"] : json;
  vanyxSharedDeviceProductRequest(devices);
  for (const auto& record : vanyxSharedDeviceRecords(vanyxMergeSharedDevices(devices, products))) {
    record->modelToJSONObject();
  }

  vanyxShareMemberListFromJSON(json);
  vanyxShareMemberFromAddAnswer(json, "account");
  if (auto detail = VanyxSmartShareMemberDetailModel::modelWithJSON(json)) detail->modelToJSONObject();
  if (auto detail = VanyxSmartReceiveMemberDetailModel::modelWithJSON(json)) detail->modelToJSONObject();
  return 0;
}
