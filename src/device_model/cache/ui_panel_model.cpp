#include "device_model/cache/ui_panel_model.h"

#include "cloud_api/smart_request_operation.h"
#include "foundation/model_mapper.h"
#include "device_model/cache/smart_core_cache_cache_object.h"

namespace vanyx {

const ModelSchema<VanyxSmartUIPanelInfo>& VanyxSmartUIPanelInfo::modelSchema() {
  using Self = VanyxSmartUIPanelInfo;
  static const auto schema =
      ModelSchema<Self>() VANYX_UI_PANEL_INFO_PROPERTIES(VANYX_REGISTER_PROPERTY)
          .keys("uiName", {"name"})
          .keys("uiPhase", {"phase"})
          .keys("uiType", {"type"})
          .keys("uiBizClientId", {"bizClientId"})
          .transform([](Self& info, const Value& json) {
            const std::string& ui = info.ui();
            const auto split = ui.find('_');
            if (split != std::string::npos && ui.find('_', split + 1) == std::string::npos) {
              info.setUiId(ui.substr(0, split));
              info.setUiVersion(ui.substr(split + 1));
            }
            if (!json.contains("rnFind")) info.setRnFind(true);
            return true;
          });
  return schema;
}

const ModelSchema<VanyxSmartUIPanelModel>& VanyxSmartUIPanelModel::modelSchema() {
  using Self = VanyxSmartUIPanelModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_UI_PANEL_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("productId", {"id"});
  return schema;
}

template class VanyxModel<VanyxSmartUIPanelInfo>;
template class VanyxModel<VanyxSmartUIPanelModel>;

std::string VanyxSmartUIPanelModel::cacheKey() const {
  return productId() + "_" + (productVer().empty() ? std::string("1.0.0") : productVer());
}

std::vector<std::shared_ptr<VanyxSmartUIPanelModel>> VanyxSmartUIPanelModel::cachePanelsFromAnswer(
    const Value& answer) {
  std::vector<std::shared_ptr<VanyxSmartUIPanelModel>> panels;
  if (!answer.is_array()) return panels;
  for (const auto& item : answer) {
    if (auto panel = modelWithJSON(item)) panels.push_back(std::move(panel));
  }
  vanyxsdk_cacheObjects(panels);
  return panels;
}

std::shared_ptr<VanyxSmartRequestOperation> VanyxSmartUIPanelModel::operationWithParams(const Value& params) {
  return VanyxSmartRequestOperation::operationWithApiName(
      "vanyx.m.product.ui.info.batch.get", "1.1", params,
      [](const VanyxSmartResult& result) -> Value {
        Value built = Value::array();
        if (!result.isSuccess()) return built;
        for (const auto& panel : cachePanelsFromAnswer(result.data())) built.push_back(panel->toJson());
        return built;
      },
      nullptr);
}

}  // namespace vanyx
