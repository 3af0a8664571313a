// Feeds arbitrary JSON to what the activators read from devices: as an assisting device's protocol-63 report
// (recorded as the Talvex activator records it), as a router's type-66 answer and as a directly reachable
// device's presence datagram of each type. Bytes that are no JSON are fed as a JSON string. Any crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "foundation/value.h"
#include "pairing/activators/directly_connected_presence.h"
#include "pairing/activators/router_answer.h"
#include "pairing/activators/talvex_pair_device_model.h"
#include "pairing/activators/talvex_report.h"

using namespace vanyx;

namespace {

void feed(const Value& value) {
  if (auto report = vanyxsdk_talvexReportFromBody(value)) {
    VanyxTalvexPairDeviceModel relation("fuzz-assistant");
    if (!report->sl.is_null()) relation.slRelation()[report->uuid] = report->sl;
    relation.scanUUIDs().insert(report->uuid);
    const auto valid = relation.validUUIDsWithOther({report->uuid, report->pid, report->mac});
    (void)relation.SLsWithUUIDs(valid);
  }
  if (auto answer = vanyxsdk_routerAnswerFromBody(value)) (void)answer->connectTypes.dump();
  for (int32_t type : {0, 17, 19, 35}) (void)vanyxsdk_directPresenceFromDatagram(type, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Value value = vanyx::vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (value.is_discarded()) value = text;
  feed(value);
  // The same value one level down, as the "data" of a message or an entry of a list.
  if (value.is_object() || value.is_array()) {
    for (const auto& member : value) feed(member);
  }
  return 0;
}
