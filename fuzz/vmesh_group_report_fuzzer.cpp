// Feeds arbitrary bytes, read as JSON text, to the mesh group object's parser of gateway group reports
// (the message layer's "kNotificationZigbeeLocalGroup" object), for a group whose cached record has a
// local id, with and without a remote-control binding set. Any crash or sanitizer report is a finding; so
// is a delegate call for a report whose "rets" is not a non-empty list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "foundation/notification_center.h"
#include "mesh/vendor/smart_ble_mesh_group.h"

using namespace vanyx;

namespace {

class CountingGroupDelegate : public VanyxSmartBleMeshGroupDelegate {
 public:
  void meshGroupAddResponseCode(VanyxSmartBleMeshGroup&, const Value& codes) override { check(codes); }
  void meshGroupRemoveResponseCode(VanyxSmartBleMeshGroup&, const Value& codes) override { check(codes); }
  static void check(const Value& codes) {
    if (!codes.is_array() || codes.empty()) std::abort();
  }
};

std::shared_ptr<VanyxSmartBleMeshGroup> fuzzGroup() {
  static std::shared_ptr<VanyxSmartBleMeshGroup> group = [] {
    auto model = VanyxSmartGroupModel::modelWithJSON(Value{{"id", 77}, {"localId", "32769"}, {"meshId", "fuzz-mesh"}});
    VanyxCoreCacheService::sharedInstance().addGroupModel(model);
    auto g = VanyxSmartBleMeshGroup::meshGroupWithGroupId(77);
    static auto delegate = std::make_shared<CountingGroupDelegate>();
    g->setDelegate(delegate);
    return g;
  }();
  return group;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto group = fuzzGroup();
  // Byte 0 picks whether a remote-control binding is set (its cloud call fails without a cloud).
  group->setMainDevId(data[0] & 1 ? "remote-1" : "");
  group->setCategoryCode(data[0] & 1 ? "rc" : "");
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Value object = Value::parse(text, nullptr, false);
  if (object.is_discarded()) return 0;
  Notification notification;
  notification.name = "kNotificationZigbeeLocalGroup";
  notification.object = object;
  group->sigMeshGroupUpdate(notification);
  return 0;
}
