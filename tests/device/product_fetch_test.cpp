/*
 * Fetches product records through the device service and checks how the request is split and how
 * the answers are merged. The fixture answers three cloud calls, for the product list, the
 * extended properties and the UI info, and the service joins them by product id into one record
 * each. Requests go out in chunks of at most twenty, yet the result follows the order of the ids
 * passed in. Handlers record what they were asked and a channel records which products were handed
 * on for caching. `fetch` waits for the outcome, so the tests read these records afterwards.
 */
#include <set>

#include "device/device_service.h"
#include "device/device_test_support.h"
#include "device_model/records/product_model.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

class ProductFetchTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The product list answers every requested product (version as requested, unless overridden).
    cloud().on("vanyx.m.device.ref.info.list", "6.1", [this](const CloudCall& c) {
      // The ids arrive as JSON text inside the request. Text that does not parse becomes a null
      // Value, and the loop below then adds nothing.
      auto request = vanyxsdk_objectFromJSONString(c.postData["productIds"].get<std::string>()).value_or(Value());
      Value list = Value::array();
      std::lock_guard lock(mutex);
      requests.push_back(request);
      for (const auto& r : request) {
        std::string ver = r["ver"];
        // An override makes the cloud answer with a version other than the one requested, which
        // the merge has to notice.
        if (versionOverride.count(r["pid"])) ver = versionOverride[r["pid"]];
        list.push_back(Value{{"id", r["pid"]}, {"productVer", ver}, {"name", "product " + r["pid"].get<std::string>()}});
      }
      return CloudReply::ok(list);
    });
    cloud().on("vanyx.m.product.ext.prop.batch.get", "1.0", [](const CloudCall& c) {
      Value list = Value::array();
      // Here the ids are a real array, while the list and UI calls carry theirs as JSON text.
      for (const auto& pid : c.postData["pids"]) {
        list.push_back(Value{{"id", pid},
                             {"productVer", "9.9.9"},  // another version still contributes its schema keys
                             {"configMetas", {{"k", 1}}},
                             {"bizAttribute", 4},
                             {"standardConfig", {{"functionSchemaList", Value::array()}, {"statusSchemaList", Value::array({1})}}}});
      }
      return CloudReply::ok(list);
    });
    cloud().on("vanyx.m.product.ui.info.batch.get", "1.1", [](const CloudCall& c) {
      auto request = vanyxsdk_objectFromJSONString(c.postData["pids"].get<std::string>()).value_or(Value());
      Value list = Value::array();
      for (const auto& r : request) {
        // This id gets no UI entry, so a test can see what a merged record looks like when one of
        // the three answers lacks it.
        if (r["pid"] == "noui") continue;
        list.push_back(Value{{"id", r["pid"]}, {"productVer", r["ver"]}, {"uiInfo", {{"ui", "x"}}}, {"i18nTime", 5}});
      }
      return CloudReply::ok(list);
    });
    vanyxDeviceChannels().updateProducts = [this](const std::vector<std::shared_ptr<VanyxSmartProductModel>>& list) {
      std::lock_guard lock(mutex);
      // The key joins id and version, as in "moved_2.0.0", so two versions of one product count
      // separately.
      for (const auto& p : list) cachedProducts.insert(p->cacheKey());
    };
  }

  OutcomeProbe<Value> fetch(std::vector<std::string> ids, std::vector<std::string> versions,
                            std::vector<std::string> devIds = {}) {
    OutcomeProbe<Value> probe;
    service->getProductInfoAndDeviceOTAModelWithProductIds(ids, versions, devIds, probe.success(), probe.failure());
    EXPECT_TRUE(probe.wait());
    return probe;
  }

  std::shared_ptr<VanyxDeviceService> service = std::make_shared<VanyxDeviceService>();
  // Guards `requests` and `cachedProducts`, which the handlers fill while a fetch is under way.
  std::mutex mutex;
  std::vector<Value> requests;
  std::map<std::string, std::string> versionOverride;
  std::set<std::string> cachedProducts;
};

TEST_F(ProductFetchTest, FortyFiveIdsGoInThreeBatchesAndComeBackInRequestOrder) {
  std::vector<std::string> ids;
  // Ids run from p44 down to p0, so a result sorted by id would not match the requested order.
  for (int i = 0; i < 45; ++i) ids.push_back("p" + std::to_string(44 - i));
  auto probe = fetch(ids, {});
  ASSERT_EQ(probe.calls(), 1);
  ASSERT_TRUE(probe.result());
  const Value list = *probe.result();
  ASSERT_EQ(list.size(), 45u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list[i]["id"], ids[i]);
    EXPECT_EQ(list[i]["productVer"], "1.0.0");  // no versions: padded
  }
  std::lock_guard lock(mutex);
  // 45 ids make chunks of 20, 20 and 5. A multiset compares the sizes without regard to the order
  // in which the chunks arrive.
  std::multiset<size_t> sizes;
  for (const auto& r : requests) sizes.insert(r.size());
  EXPECT_EQ(sizes, (std::multiset<size_t>{5, 20, 20}));
  // One batch call per chunk, which bundles the product calls for its ids.
  EXPECT_EQ(cloud().callsTo("vanyx.m.api.batch.invoke").size(), 3u);
  EXPECT_EQ(cachedProducts.size(), 45u);
  EXPECT_TRUE(cloud().callsTo("vanyx.m.device.ext.prop.batch.get").empty());  // no device ids
}

// One request mixes a repeated id, a product without UI info and one whose version has changed, to
// show which records survive the merge and with which fields.
TEST_F(ProductFetchTest, MergeDuplicatesAndVersionMismatch) {
  versionOverride["moved"] = "2.0.0";
  // Two versions for four ids: both "a" entries use 1.1.0 and the missing ones are filled with
  // 1.0.0. "moved" is thus asked for as 1.0.0 but answered as 2.0.0, and so drops out of the
  // result.
  auto probe = fetch({"a", "a", "noui", "moved"}, {"1.1.0", "1.1.0"});
  ASSERT_TRUE(probe.result());
  const Value list = *probe.result();
  ASSERT_EQ(list.size(), 3u);  // "a" twice, "noui"; "moved" answered another version
  EXPECT_EQ(list[0], list[1]);
  EXPECT_EQ(list[0]["productVer"], "1.1.0");
  // These fields come from an answer marked 9.9.9, so the extended properties are matched by id
  // without comparing versions.
  EXPECT_EQ(list[0]["configMetas"], (Value{{"k", 1}}));
  EXPECT_EQ(list[0]["bizAttribute"], 4);
  // The cloud's `standardConfig` appears in the merged record under two names, here and as
  // `sSchema` below.
  EXPECT_EQ(list[0]["standSchemaModel"], (Value{{"functionSchemaList", Value::array()}, {"statusSchemaList", Value::array({1})}}));
  EXPECT_EQ(list[0]["sSchema"]["statusSchemaList"], Value::array({1}));
  EXPECT_EQ(list[0]["uiInfo"], (Value{{"ui", "x"}}));
  EXPECT_EQ(list[0]["i18nTime"], 5);
  EXPECT_FALSE(list[2].contains("uiInfo"));
  EXPECT_FALSE(list[2].contains("i18nTime"));
  EXPECT_TRUE(list[2].contains("configMetas"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size(), 3u);  // "a" asked once
  // Left out of the result, the product is still handed on for caching, under the version the
  // cloud answered.
  EXPECT_TRUE(cachedProducts.count("moved_2.0.0"));
  auto ext = cloud().callsTo("vanyx.m.product.ext.prop.batch.get");
  ASSERT_EQ(ext.size(), 1u);
  // The repeated id is dropped from the list request but not from this one.
  EXPECT_EQ(ext[0].postData["pids"], Value::array({"a", "a", "noui", "moved"}));
}

TEST_F(ProductFetchTest, FailedChunksFailOnlyWhenNothingCameBack) {
  cloud().on("vanyx.m.device.ref.info.list", "6.1", [](const CloudCall&) { return CloudReply::ok(Value::array()); });
  // The batch call itself is refused, so no product comes back and the caller gets the cloud's
  // message as one failure.
  cloud().on("vanyx.m.api.batch.invoke", "1.0", [](const CloudCall&) { return CloudReply::fail("NOT_EXISTS", "gone"); });
  OutcomeProbe<Value> probe;
  service->getProductInfoWithProductIds({"a", "b"}, {}, probe.success(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_EQ(probe.calls(), 1);
  ASSERT_TRUE(probe.error());
  EXPECT_EQ(probe.error()->message, "gone");
}

TEST_F(ProductFetchTest, FirmwareRecordsAreFetchedFirstInChunksOfTwenty) {
  std::vector<std::string> devIds;
  // 41 ids are one more than two full chunks, so the last chunk holds dev40 alone.
  for (int i = 0; i < 41; ++i) devIds.push_back("dev" + std::to_string(i));
  cloud().on("vanyx.m.device.ext.prop.batch.get", "1.1", [](const CloudCall& c) {
    Value list = Value::array();
    for (const auto& id : c.postData["devIds"]) list.push_back(Value{{"devId", id}, {"otaUpgradeStatus", 1}});
    return CloudReply::ok(list);
  });
  auto probe = fetch({"a"}, {"1.0.0"}, devIds);
  auto calls = cloud().callsTo("vanyx.m.device.ext.prop.batch.get");
  std::multiset<size_t> sizes;
  for (const auto& c : calls) sizes.insert(c.postData["devIds"].size());
  EXPECT_EQ(sizes, (std::multiset<size_t>{1, 20, 20}));
  // Finding the last id in the cache shows that the odd chunk was stored too, not just requested.
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId("dev40"));
  ASSERT_TRUE(probe.result());
  EXPECT_EQ(probe.result()->size(), 1u);
}

TEST_F(ProductFetchTest, GroupProductWithoutVersionIsStoredAsGroupProduct) {
  VoidProbe probe;
  // No version is given, and the record is found under 1.0.0 below: the same default that fills
  // missing versions in a product fetch.
  service->getGroupProductInfoWithProductId("gp", std::nullopt, probe.done(), probe.failure());
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.error());
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getGroupProductWithProductId("gp", "1.0.0")["name"], "product gp");
}

}  // namespace
}  // namespace vanyx
