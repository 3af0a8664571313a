// Feeds arbitrary bytes, read as JSON, to the beacon manager's handling of a gateway's group answer
// (protocol 203, "kNotificationZigbeeLocalGroup") over a few pending requests of two gateways. The first
// byte picks the answering gateway (even: the one the requests went to). Each pending request must
// complete at most once, and only with a matching answer. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "beacon/public/smart_beacon_manager.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

using namespace vanyx;

namespace {

struct GatewayAnswerFuzzCounts {
  int completions = 0;
};

VanyxGroupGatewayRequestPtr gatewayAnswerFuzzRequest(int32_t action, const std::string& node, int32_t address,
                                                     double time, const std::shared_ptr<GatewayAnswerFuzzCounts>& counts) {
  auto r = std::make_shared<VanyxGroupHandleDevicesByGateWayDelegate>();
  r->action = action;
  r->macId = node;
  r->gwId = "gw-fuzz";
  r->localIdValue = address;
  r->timeInterval = time;
  r->successBlock = [counts](const Value&) { ++counts->completions; };
  r->failureBlock = [counts](const VanyxError&) { ++counts->completions; };
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static auto manager = [] {
    VanyxSmartBeaconManager::disableBLECapability(true);
    return VanyxSmartBeaconManager::sharedInstance();
  }();
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Notification note;
  note.name = "kNotificationZigbeeLocalGroup";
  note.object = Value::parse(text, nullptr, false);
  if (note.object.is_discarded()) return 0;
  note.userInfo = Value{{"devId", data[0] % 2 == 0 ? "gw-fuzz" : "gw-else"}};
  auto counts = std::make_shared<GatewayAnswerFuzzCounts>();
  manager->setAddGatewayDeviceDelegates({});
  manager->safelyAddGatewayCallbackDelegate(gatewayAnswerFuzzRequest(0, "n1", 0x2c, 1, counts));
  manager->safelyAddGatewayCallbackDelegate(gatewayAnswerFuzzRequest(0, "n1", 0x2c, 2, counts));
  manager->safelyAddGatewayCallbackDelegate(gatewayAnswerFuzzRequest(1, "n2", 0x0a, 3, counts));
  manager->beaconGroupUpdateDevice(note);
  const size_t left = manager->addGatewayDeviceDelegates().size();
  // One answer completes at most one request, and a completed request leaves the list.
  if (counts->completions > 1 || left + static_cast<size_t>(counts->completions) != 3) std::abort();
  if (data[0] % 2 != 0 && counts->completions != 0) std::abort();
  manager->setAddGatewayDeviceDelegates({});
  return 0;
}
