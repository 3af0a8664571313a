// The analytics OS category of devices and groups, as a table of record kinds.
#include <gtest/gtest.h>

#include "device/device_event_helper.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"

namespace vanyx {
namespace {

struct CategoryCase {
  const char* name;
  uint64_t capability;
  int64_t protocolAttribute;
  double pv;
  bool subDevice;  // the plan's link node is another device
  Value meta;
  uint64_t devAttribute;
  std::string pcc;
  bool schema;
  int64_t accessType;
  uint64_t expected;
};

std::shared_ptr<VanyxSmartDeviceModel> modelFor(const CategoryCase& c) {
  auto m = std::make_shared<VanyxSmartDeviceModel>();
  m->setDevId("dev1");
  m->setCapability(c.capability);
  m->setProtocolAttribute(c.protocolAttribute);
  m->setPv(c.pv);
  m->setMeta(c.meta.is_null() ? Value::object() : c.meta);
  m->setDevAttribute(c.devAttribute);
  m->setPcc(c.pcc);
  m->setAccessType(c.accessType);
  auto plan = std::make_shared<VanyxSmartCommunication>();
  plan->setCommunicationNode(c.subDevice ? "gateway1" : "dev1");
  m->setCommunication(plan);
  if (c.schema) m->setSchemaArray({std::make_shared<VanyxSmartSchemaModel>()});
  return m;
}

TEST(OsCategoryTest, DeviceKindsGiveTheirCategories) {
  const CategoryCase cases[] = {
      {"wifi 2.3", 1, 0, 2.3, false, {}, 0, "", false, 0, 4},
      {"wifi 3.3", 1, 0, 3.3, false, {}, 0, "", false, 0, 5},
      {"ble+wifi, wifi off", 1025, 0, 0, false, {{"wifiEnable", false}}, 0, "", false, 0, 1005},
      {"ble+wifi, extended", 1025, 0, 0, false, {{"wifiEnable", false}}, 256, "", false, 0, 1007},
      {"ble+wifi, no wifiEnable", 1025, 0, 0, false, {}, 0, "", false, 0, 1002},
      {"ble sub-device", 1024, 0, 0, true, {}, 0, "", false, 0, 1001},
      {"sig mesh sub-device", 4096, 0, 0, true, {}, 0, "", false, 0, 1200},
      {"sig mesh, own link", 4096, 0, 0, false, {}, 0, "", false, 0, 9999},
      {"ble single, pcc 8", 1u << 15, 0, 0, false, {}, 0, "0008", false, 0, 1502},
      {"ble single, pcc 1", 1u << 15, 0, 0, false, {}, 0, "0001", false, 0, 1500},
      {"capability model, wired", 2, 1, 0, false, {}, 0, "", true, 0, 9001},
      {"origin matter", 1, 0, 2.3, false, {}, 0, "", false, 1, 2503},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxSmartDeviceEventHelper::osCategoryByDevice(modelFor(c)), c.expected) << c.name;
  }
  EXPECT_EQ(VanyxSmartDeviceEventHelper::osCategoryByDevice(nullptr), 9999u);
}

TEST(OsCategoryTest, GroupTypesBelowFiveGiveTheirCategory) {
  VanyxSmartGroupModel group;
  group.setType(4);
  EXPECT_EQ(VanyxSmartDeviceEventHelper::osCategoryByGroup(group), 9104u);
  group.setType(5);
  EXPECT_EQ(VanyxSmartDeviceEventHelper::osCategoryByGroup(group), 9999u);
}

}  // namespace
}  // namespace vanyx
