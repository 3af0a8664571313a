// Feeds arbitrary bytes to both KLV parsers and to both DP conversions by schema. A list that parses must
// serialise again; any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ble/frame/ble_dp_kvl_service.h"
#include "ble/frame/klv_list.h"

using namespace vanyx;

namespace {

const VanyxBLESchemaDict& klvFuzzSchema() {
  static const VanyxBLESchemaDict schema = [] {
    VanyxBLESchemaDict dict;
    const char* types[] = {"bool", "value", "string", "enum", "bitmap"};
    for (int id = 1; id <= 5; ++id) {
      dict[std::to_string(id)] = VanyxBLESchemaModel::fromJson(
          Value{{"id", std::to_string(id)}, {"type", "obj"}, {"property", {{"type", types[id - 1]}, {"range", {"a", "b"}}}}});
    }
    dict["6"] = VanyxBLESchemaModel::fromJson(Value{{"id", "6"}, {"type", "raw"}});
    return dict;
  }();
  return schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  VanyxKlvList list;
  Bytes out;
  if (data_2_klvlist(bytes, list) == VanyxFrameResultDone && klvlist_2_data(list, out) != VanyxFrameResultDone) {
    std::abort();
  }
  for (uint8_t form : {0, 1}) {
    if (sec_data_2_klvlist(bytes, list, form) == VanyxFrameResultDone) {
      if (sec_klvlist_2_data(list, out, form) != VanyxFrameResultDone) std::abort();
      if (out.size() != size) std::abort();
    }
    VanyxBLEDpKvlService::sec_kvlList_2_Dps(bytes, &klvFuzzSchema(), form);
  }
  VanyxBLEDpKvlService::kvlList_2_Dps(bytes, &klvFuzzSchema());
  return 0;
}
