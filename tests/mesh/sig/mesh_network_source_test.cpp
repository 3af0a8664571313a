// A network PDU names its sender by a unicast address: one whose source is a group or virtual address comes
// from no node, and the phone drops it before any upper layer reads it.
#include <gtest/gtest.h>

#include "mesh/mesh_world.h"

namespace vanyx::mesh_test {
namespace {

class MeshNetworkSourceTest : public MeshWorldTest {};

TEST_F(MeshNetworkSourceTest, ANetworkPduFromAGroupOrVirtualSourceIsDropped) {
  struct Case {
    const char* name;
    uint16_t source;
    bool taken;
  };
  const Case cases[] = {
      {"unicast", 0x0006, true},
      {"last unicast", 0x7FFF, true},
      {"virtual", 0x8001, false},
      {"group", 0xC001, false},
      {"all nodes", 0xFFFF, false},
  };
  uint32_t seq = 2000;
  for (const auto& c : cases) {
    auto config = coreConfig(c.source);
    config.seq = seq += 10;
    testbed::MeshNodeCore node(config);
    const auto pdus = node.sendAccess(kPhone, H("cdd00701"), true);
    ASSERT_EQ(pdus.size(), 1u) << c.name;
    const auto result = phone_->incomingPDU(pdus[0]);
    EXPECT_EQ(result.message != nullptr, c.taken) << c.name;
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
