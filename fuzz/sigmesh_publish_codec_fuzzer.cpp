// Feeds the SIG mesh DP publishing codec arbitrary schemas and DP values. The input is a JSON document
// {"schema": {...}, "value": ..., "override": "raw"}; anything else is taken as the text of a string value
// under a "string" schema. Invariants: a refused record appends nothing and says why, an accepted one
// appends at most 2 + 1 + 255 bytes that begin with the DP id unless the code is "read_timeID", and the
// lighting scales stay within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "mesh/sig_manager/sig_mesh_publish_codec.h"

using namespace vanyx;

namespace {

std::shared_ptr<VanyxSmartSchemaModel> publishFuzzSchema(const Value& json) {
  if (json.is_object())
    if (auto schema = VanyxSmartSchemaModel::modelWithJSON(json)) return schema;
  return std::make_shared<VanyxSmartSchemaModel>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Value doc = Value::parse(text, nullptr, false);
  std::shared_ptr<VanyxSmartSchemaModel> schema;
  Value value;
  std::string override;
  if (doc.is_object() && !doc.is_discarded()) {
    schema = publishFuzzSchema(doc.value("schema", Value::object()));
    value = doc.value("value", Value());
    if (doc.contains("override") && doc["override"].is_string()) override = doc["override"].get<std::string>();
  } else {
    schema = std::make_shared<VanyxSmartSchemaModel>();
    schema->setDpId("7");
    schema->setType("obj");
    auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
    property->setType("string");
    schema->setProperty(property);
    value = Value(text);
  }
  Bytes out{0xA5};
  std::vector<std::string> refusals;
  const bool ok = vanyxsdk_sigMeshAppendVendorRecord(*schema, value, out, refusals, override);
  if (!ok && (out.size() != 1 || refusals.empty())) std::abort();
  if (ok && (out.size() < 2 || out.size() > 1 + 2 + 1 + 255 || !refusals.empty())) std::abort();
  if (out[0] != 0xA5) std::abort();
  const double number = value.is_number() ? value.get<double>() : 0;
  if (vanyxsdk_sigMeshLightness(value, number) < 1) std::abort();
  const uint16_t t = vanyxsdk_sigMeshTemperature(value, number, number * 2);
  if (t < 800 || t > 20000) std::abort();
  if (value.is_string()) {
    const auto hsl = vanyxsdk_sigMeshHSL(value.get<std::string>());
    if (hsl && hsl->lightness < 1) std::abort();
    (void)vanyxsdk_sigMeshLightMode(value.get<std::string>());
  }
  (void)vanyxsdk_sigMeshIsQueryValue(value);
  return 0;
}
