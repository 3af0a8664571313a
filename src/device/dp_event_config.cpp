#include "device/dp_event_config.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/model_mapper.h"
#include "foundation/random.h"
#include "foundation/value_convert.h"

namespace vanyx {

VanyxDeviceDpEventConfig::VanyxDeviceDpEventConfig() {
  setOsCategorySampling(Value::object());
  setOsCategoryBlack(Value::array());
  setDpSame(Value::array());
  setDpSameExt(Value::object());
  setRandomNum(static_cast<int64_t>(vanyxsdk_randomUInt32() % 100));
}

const ModelSchema<VanyxDeviceDpEventConfig>& VanyxDeviceDpEventConfig::modelSchema() {
  using Self = VanyxDeviceDpEventConfig;
  static const auto schema = ModelSchema<Self>() VANYX_DP_EVENT_CONFIG_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

bool VanyxDeviceDpEventConfig::samplingForOSCategory(uint64_t osCategory) const {
  int64_t rate = sampling();
  if (osCategorySampling().is_object()) {
    // A category listed under several percentages takes the lowest: keys are tried in ascending numeric order.
    std::vector<std::pair<int64_t, const Value*>> entries;
    for (const auto& [key, list] : osCategorySampling().items()) {
      entries.emplace_back(vanyxsdk_toInt(Value(key)), &list);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [percent, list] : entries) {
      if (!list->is_array()) continue;
      const bool listed = std::any_of(list->begin(), list->end(), [osCategory](const Value& c) {
        return c.is_number() && vanyxsdk_toUInt(c) == osCategory;
      });
      if (listed) {
        rate = percent;
        break;
      }
    }
  }
  return rate > randomNum();
}

std::string VanyxDeviceDpEventConfig::description() const { return modelToJSONObject().dump(); }

template class VanyxModel<VanyxDeviceDpEventConfig>;

}  // namespace vanyx
