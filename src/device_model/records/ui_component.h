// VanyxSmartUIComponent: one component of a device's UI panel, as the device record lists them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"

namespace vanyx {

#define VANYX_UI_COMPONENT_PROPERTIES(X)       \
  X(std::string, code, setCode, Any)           \
  X(std::string, version, setVersion, Any)     \
  X(int64_t, sort, setSort, Any) /* position */ \
  X(std::string, content, setContent, Any)     \
  X(std::string, fileSize, setFileSize, Any)   \
  X(std::string, fileMd5, setFileMd5, Any)

class VanyxSmartUIComponent : public VanyxModel<VanyxSmartUIComponent> {
 public:
  VANYX_UI_COMPONENT_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartUIComponent>& modelSchema();
};

using VanyxSmartUIComponentList = std::vector<std::shared_ptr<const VanyxSmartUIComponent>>;

}  // namespace vanyx
