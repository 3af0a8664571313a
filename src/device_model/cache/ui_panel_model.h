// VanyxSmartUIPanelModel: one product version's UI panel information from the cloud, kept in the named
// object cache under "<productId>_<productVer>"; VanyxSmartUIPanelInfo: the panel description inside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartRequestOperation;

// uiId and uiVersion come from splitting `ui` ("<id>_<version>"); rnFind is true unless the JSON says
// otherwise; uiComponentList is carried as delivered.
#define VANYX_UI_PANEL_INFO_PROPERTIES(X)                  \
  X(std::string, uiId, setUiId, Any)                       \
  X(std::string, uiVersion, setUiVersion, Any)             \
  X(std::string, uiName, setUiName, Any)                   \
  X(std::string, fileSize, setFileSize, Any)               \
  X(std::string, fileMd5, setFileMd5, Any)                 \
  X(std::string, appRnVersion, setAppRnVersion, Any)       \
  X(std::string, ui, setUi, Any)                           \
  X(std::string, content, setContent, Any)                 \
  X(std::string, uiPhase, setUiPhase, Any)                 \
  X(std::string, uiType, setUiType, Any)                   \
  X(int64_t, attribute, setAttribute, Any)                 \
  X(int64_t, rnBizPack, setRnBizPack, Any)                 \
  X(std::string, uiBizClientId, setUiBizClientId, Any)     \
  X(bool, rnFind, setRnFind, Any)                          \
  X(Value, uiComponentList, setUiComponentList, Array)

class VanyxSmartUIPanelInfo : public VanyxModel<VanyxSmartUIPanelInfo> {
 public:
  VANYX_UI_PANEL_INFO_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartUIPanelInfo>& modelSchema();
};

// productId from the JSON key "id".
#define VANYX_UI_PANEL_MODEL_PROPERTIES(X)                                  \
  X(std::string, productId, setProductId, Any)                              \
  X(std::string, productVer, setProductVer, Any)                            \
  X(Value, panelConfig, setPanelConfig, Dictionary)                         \
  X(Value, uiConfig, setUiConfig, Dictionary)                               \
  X(int64_t, i18nTime, setI18nTime, Any)                                    \
  X(std::shared_ptr<const VanyxSmartUIPanelInfo>, uiInfo, setUiInfo, Any)

class VanyxSmartUIPanelModel : public VanyxModel<VanyxSmartUIPanelModel> {
 public:
  VANYX_UI_PANEL_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartUIPanelModel>& modelSchema();

  // "<productId>_<productVer>", with "1.0.0" for an empty version.
  std::string cacheKey() const;
  // The name of the class's named object cache.
  static std::string cacheName() { return "VanyxSmartUIPanelModel"; }

  // Builds the records of a batch answer (an array of panel objects), stores them in the class's cache and
  // answers them; nothing for an answer that is not an array.
  static std::vector<std::shared_ptr<VanyxSmartUIPanelModel>> cachePanelsFromAnswer(const Value& answer);
  // The batch fetch "vanyx.m.product.ui.info.batch.get" 1.1 with `params`, as an operation to start. On
  // success the panels are built and cached and the operation's data() is the array of their archived
  // records; on failure its data() is an empty array and the cache is left alone.
  static std::shared_ptr<VanyxSmartRequestOperation> operationWithParams(const Value& params);
};

}  // namespace vanyx
