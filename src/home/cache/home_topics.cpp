#include "home/cache/home_topics.h"

#include <string_view>
#include <vector>

#include "account/smart_user.h"
#include "foundation/sdk_util.h"
#include "sdk/smart_sdk.h"

namespace vanyx {

Value vanyxsdk_topicDevInfo(const std::string& id, const std::string& localKey, double pv) {
  Value info = {{"gwId", id}, {"pv", pv}};
  if (!localKey.empty()) info["localKey"] = localKey;
  return info;
}

std::optional<std::string> vanyxsdk_userTopic() {
  auto& user = VanyxSmartUser::sharedInstance();
  if (!user.isLogin()) return std::nullopt;
  const bool makersApp = VanyxSDKUtil::isVanyxApp(VanyxSmartSDK::sharedInstance().appKey());
  const std::string prefix = makersApp ? std::string("smart") : user.partnerIdentity();
  const std::string uid = user.uid();
  if (!vanyxsdk_isSafeId(prefix) || !vanyxsdk_isSafeId(uid)) return std::nullopt;
  return prefix + "/mb/" + uid;
}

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
  const Value info = vanyxsdk_topicDevInfo(devId, model.localKey(), model.pv());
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
