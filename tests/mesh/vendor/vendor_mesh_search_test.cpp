// The vendor-mesh search over simulated nodes on the virtual radio: the exact-name filter, one report per
// node until stopSearch, a time-out that only stops the scan, and the factory name for an empty one.
#include <gtest/gtest.h>

#include "mesh/vendor/vendor_mesh_world.h"

namespace vanyx::vendor_mesh_test {
namespace {

class VendorMeshSearchTest : public VendorMeshWorldTest {
 protected:
  size_t reports() {
    std::lock_guard lock(recorder->mutex_);
    return recorder->found.size();
  }
};

TEST_F(VendorMeshSearchTest, ExactNameOnceUntilStoppedAndATimeOutOnlyStopsTheScan) {
  SimulatedVendorMeshNode::Config other;
  other.meshName = "IDLE_IN_FOG";
  addNode(0x01010101);
  addNode(0x02020202, other);
  search = std::make_shared<VanyxSmartBleMeshSearch>();
  search->setDelegate(recorder);
  search->setTimeout(2.0);
  search->agent();
  settle();
  search->startSearch();  // empty name: the factory name
  EXPECT_EQ(search->meshName(), "idle_in_fog");
  run(1.0);
  ASSERT_EQ(reports(), 1u);
  EXPECT_EQ(recorder->found[0]->mac(), 0x01010101u);
  EXPECT_EQ(recorder->found[0]->name(), "idle_in_fog");
  EXPECT_EQ(recorder->found[0]->uuid(), "");
  run(0.5);
  EXPECT_EQ(reports(), 1u);  // advertising again is not a new report

  run(1.0);  // the time-out: the scan stops, the list stays
  addNode(0x03030303);
  run(0.5);
  EXPECT_EQ(reports(), 1u);
  EXPECT_EQ(search->searchedDevices().size(), 1u);
  search->startSearch();
  run(0.5);
  EXPECT_EQ(reports(), 2u);  // only the new node; the first was found before
  EXPECT_EQ(recorder->found[1]->mac(), 0x03030303u);

  search->stopSearch();
  EXPECT_TRUE(search->searchedDevices().empty());
  search->setTimeout(0);
  search->startSearch();
  run(30.0);  // no time-out: still scanning
  EXPECT_EQ(reports(), 4u);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
