#include "home/cache/home_topics.h"

#include <string_view>
#include <vector>

#include "foundation/safe_id.h"

namespace vanyx {

std::map<std::string, Value> vanyxsdk_deviceTopics(const VanyxSmartDeviceModel& model) {
  std::map<std::string, Value> topics;
  const std::string devId = model.devId();
  if (!vanyxsdk_isSafeId(devId)) return topics;
  auto communication = model.communication();
  const int64_t attr = communication ? communication->mqttTopicAttr() : 0;
  std::vector<std::string> templates;
  if (attr & 1) templates.push_back("smart/mb/in/${deviceId}");
  if (attr & 2) {
    templates.push_back("zvlink/${deviceId}/vanyx/property/report");
    templates.push_back("zvlink/${deviceId}/vanyx/event/trigger");
    templates.push_back("zvlink/${deviceId}/vanyx/action/execute_response");
  }
  Value info = {{"gwId", devId}, {"pv", model.pv()}};
  if (!model.localKey().empty()) info["localKey"] = model.localKey();
  static constexpr std::string_view kPlaceholder = "${deviceId}";
  for (auto topic : templates) {
    for (auto at = topic.find(kPlaceholder); at != std::string::npos; at = topic.find(kPlaceholder, at + devId.size())) {
      topic.replace(at, kPlaceholder.size(), devId);
    }
    topics[topic] = info;
  }
  return topics;
}

}  // namespace vanyx
