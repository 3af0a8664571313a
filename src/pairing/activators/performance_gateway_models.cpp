#include "pairing/activators/performance_gateway_models.h"

#include "foundation/model_mapper.h"

namespace vanyx {

namespace {

template <class T>
void performanceGatewayRead(const Value& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it != json.end()) model_mapper::read(*it, out);
}

}  // namespace

std::shared_ptr<VanyxSmartPerformanceGatewaySubMaximum> VanyxSmartPerformanceGatewaySubMaximum::modelWithJSON(
    const Value& json) {
  if (!json.is_object()) return nullptr;
  auto model = std::make_shared<VanyxSmartPerformanceGatewaySubMaximum>();
  performanceGatewayRead(json, "blu", model->blu);
  performanceGatewayRead(json, "zig", model->zig);
  return model;
}

std::shared_ptr<VanyxSmartPerformanceGatewayProperty> VanyxSmartPerformanceGatewayProperty::modelWithJSON(
    const Value& json) {
  if (!json.is_object()) return nullptr;
  auto model = std::make_shared<VanyxSmartPerformanceGatewayProperty>();
  performanceGatewayRead(json, "gwId", model->gwId);
  performanceGatewayRead(json, "gwAutoRelation", model->gwAutoRelation);
  if (auto it = json.find("subMaximum"); it != json.end()) {
    model->subMaximum = VanyxSmartPerformanceGatewaySubMaximum::modelWithJSON(*it);
  }
  return model;
}

std::vector<std::shared_ptr<VanyxSmartPerformanceGatewayProperty>> VanyxSmartPerformanceGatewayProperty::listWithJSON(
    const Value& array) {
  std::vector<std::shared_ptr<VanyxSmartPerformanceGatewayProperty>> out;
  if (!array.is_array()) return out;
  for (const auto& entry : array) {
    if (auto model = modelWithJSON(entry)) out.push_back(std::move(model));
  }
  return out;
}

}  // namespace vanyx
