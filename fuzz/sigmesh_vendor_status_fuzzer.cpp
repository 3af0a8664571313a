// Feeds the SIG mesh manager's vendor status handling arbitrary payloads: the head-byte dispatch of the
// manager (from a node with no device, so nothing is reported) and the vendor DP record decoder under a
// schema list with enum, scene, music and bitmap DPs. Invariants: every decoded DP id is the decimal text of
// one byte, no more DPs come out than whole records fit in the data, and a status answer carries at most
// one boolean DP.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "mesh/sig_manager/sig_mesh_report_codec.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

using namespace vanyx;

namespace {

std::shared_ptr<VanyxSmartSchemaModel> statusFuzzSchema(const char* id, const char* code, const char* type) {
  auto schema = std::make_shared<VanyxSmartSchemaModel>();
  schema->setDpId(id);
  schema->setCode(code);
  schema->setType("obj");
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType(type);
  property->setRange({"low", "mid", "high"});
  schema->setProperty(property);
  return schema;
}

const VanyxSmartSchemaModelList& statusFuzzSchemas() {
  static const VanyxSmartSchemaModelList schemas = {
      statusFuzzSchema("4", "level", "enum"), statusFuzzSchema("30", "scene_data", "string"),
      statusFuzzSchema("31", "music_data", "string"), statusFuzzSchema("9", "fault", "bitmap")};
  return schemas;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes payload(data, data + size);
  static const auto manager = VanyxSmartSIGMeshManager::create("fuzz-mesh");
  manager->reportDpsFromReceivedData(payload, Bytes{0x7f, 0xfe});

  const Value dps = vanyxsdk_sigMeshDecodeVendorRecords(payload, statusFuzzSchemas());
  if (!dps.is_object() || dps.size() > size / 3) std::abort();
  for (const auto& [id, value] : dps.items()) {
    if (id.empty() || id.size() > 3 || id.find_first_not_of("0123456789") != std::string::npos || std::stoi(id) > 255)
      std::abort();
    if (value.is_null()) std::abort();
  }
  if (vanyxsdk_sigMeshVendorStatusKind(payload) == VanyxSIGMeshVendorStatusKind::kStatusAnswer) {
    const Value answer = vanyxsdk_sigMeshStatusAnswerDps(payload);
    if (answer.size() > 1) std::abort();
    for (const auto& [id, value] : answer.items())
      if (!value.is_boolean()) std::abort();
  }
  return 0;
}
