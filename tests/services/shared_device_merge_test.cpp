// The shared device answer made whole: the product request's entries and the merge with the products.
#include <gtest/gtest.h>

#include "device_model/records/device_model.h"
#include "services/sharing/shared_device_merge.h"

namespace vanyx {
namespace {

TEST(SharedDeviceMergeTest, OneProductEntryPerDeviceAndOneRecordPerElement) {
  const Value devices = Value::parse(R"([
      {"devId": "s1", "productId": "p1", "productVer": "2.0.0", "name": "first", "category": "mine"},
      {"devId": "s1", "productId": "p1", "name": "later"},
      {"devId": "s2", "productId": "p1"},
      {"devId": "s3", "productId": "missing"},
      {"productId": "p1"}, {"devId": "s4"}, {"devId": 5, "productId": "p1"}, "not a device"])");
  // The product answer as the device service gives it: in request order, once per device that asked.
  const Value products = Value::parse(R"([
      {"id": "p1", "productVer": "2.0.0", "category": "dj", "name": "product"},
      {"id": "p1", "productVer": "2.0.0", "category": "dj", "name": "product"},
      {"id": 7}, "not a product"])");

  const auto request = vanyxSharedDeviceProductRequest(devices);
  EXPECT_EQ(request.deviceIds, (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(request.productIds, (std::vector<std::string>{"p1", "p1", "missing"}));
  EXPECT_EQ(request.productVersions, (std::vector<std::string>{"2.0.0", "1.0.0", "1.0.0"}));

  const Value merged = vanyxMergeSharedDevices(devices, products);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]["name"], "first");      // the device's entries win
  EXPECT_EQ(merged[0]["category"], "mine");
  EXPECT_EQ(merged[1]["name"], "later");
  EXPECT_EQ(merged[1]["category"], "dj");     // the product completes the rest
  EXPECT_EQ(merged[2]["devId"], "s2");
  const auto records = vanyxSharedDeviceRecords(merged);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]->devId(), "s1");

  EXPECT_TRUE(vanyxMergeSharedDevices(devices, Value::object()).empty());
  EXPECT_TRUE(vanyxSharedDeviceProductRequest(Value("text")).deviceIds.empty());
}

}  // namespace
}  // namespace vanyx
