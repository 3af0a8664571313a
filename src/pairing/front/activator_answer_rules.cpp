#include "pairing/front/activator_answer_rules.h"

#include "foundation/value_convert.h"
#include "lan/socket_read_model.h"

namespace vanyx {

bool vanyxsdk_activatorListedOnline(const Value& entry) {
  return entry.is_object() && entry.contains("isOnline") && vanyxsdk_toBool(entry["isOnline"]);
}

VanyxActivatorPollChoice vanyxsdk_activatorPollChoice(const Value& answer, bool hasRetry) {
  VanyxActivatorPollChoice choice;
  const VanyxPairedDeviceList list = vanyxsdk_pairedDeviceList(answer);
  choice.retryFirst = hasRetry && list.empty();
  if (!list.successDevices.empty()) {
    const auto& first = list.successDevices.front();
    if (vanyxsdk_activatorListedOnline(first.device)) {
      choice.kind = VanyxActivatorPollChoice::Success;
      choice.success = first;
    } else {
      choice.kind = VanyxActivatorPollChoice::Retry;
    }
  } else if (!list.errorDevices.empty()) {
    choice.kind = VanyxActivatorPollChoice::Failure;
    choice.failure = list.errorDevices.front();
  }
  return choice;
}

bool vanyxsdk_activatorDeviceReady(const Value& record) {
  return record.is_object() && vanyxsdk_toBool(record.value("isOnline", Value())) &&
         !vanyxsdk_toBool(record.value("isShare", Value()));
}

bool vanyxsdk_activatorDeviceNeedsBinding(const Value& record) {
  return !record.is_object() || vanyxsdk_toInt(record.value("ownerId", Value())) < 1;
}

std::optional<VanyxActivatorGatewayAnnouncement> vanyxsdk_activatorGatewayAnnouncement(
    const VanyxSmartSocketReadModel& model) {
  if ((model.type != 0 && model.type != 19 && model.type != 35) || !model.body.is_object()) return std::nullopt;
  const Value& body = model.body;
  if (vanyxsdk_toInt(body.value("active", Value())) != 0 || !vanyxsdk_toBool(body.value("token", Value()))) {
    return std::nullopt;
  }
  // Routers are paired by the router activator.
  if (auto it = body.find("extend");
      it != body.end() && it->is_object() && vanyxsdk_toString(it->value("gwType", Value())) == "router") {
    return std::nullopt;
  }
  if (auto it = body.find("pro_ability"); it != body.end() && (vanyxsdk_toInt(*it) & 1) != 0) return std::nullopt;
  return VanyxActivatorGatewayAnnouncement{vanyxsdk_toString(body.value("gwId", Value())),
                                           vanyxsdk_toString(body.value("productKey", Value()))};
}

}  // namespace vanyx
