// The vendor mesh manager's product name cache against the test cloud: a name is fetched once and then
// answered from the cache; a cloud failure answers none and leaves nothing cached, so the next call asks
// again.
#include <gtest/gtest.h>

#include <future>

#include "mesh/vendor/ble_mesh_manager.h"
#include "testbed/cloud/world_vendor_mesh.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::vendor_mesh_test {
namespace {

class VendorMeshProductNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    world.addProduct("keyabcde", "Ceiling light");
  }
  void TearDown() override { testbed::drainMainQueue(); }

  static std::optional<std::string> nameOf(const std::string& productId) {
    std::promise<std::optional<std::string>> answer;
    VanyxBLEMeshManager::sharedInstance().getProductNameByProductId(
        productId, [&](const std::optional<std::string>& name) { answer.set_value(name); });
    return answer.get_future().get();
  }

  testbed::SdkFixture fixture;
  testbed::WorldVendorMesh world{fixture.cloud()};
};

TEST_F(VendorMeshProductNameTest, FetchedOnceThenCached) {
  EXPECT_EQ(nameOf("keyabcde"), "Ceiling light");
  EXPECT_EQ(nameOf("keyabcde"), "Ceiling light");
  const auto calls = fixture.cloud().callsTo("vanyx.m.product.name.get");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData, (Value{{"productId", "keyabcde"}}));
  EXPECT_TRUE(calls[0].signatureValid);
  EXPECT_EQ(VanyxBLEMeshManager::sharedInstance().productDic().at("keyabcde"), "Ceiling light");

  EXPECT_EQ(nameOf("unknown1"), std::nullopt);
  EXPECT_EQ(nameOf("unknown1"), std::nullopt);
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.product.name.get").size(), 3u);
  EXPECT_EQ(VanyxBLEMeshManager::sharedInstance().productDic().count("unknown1"), 0u);
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
