#include <thread>

#include <gtest/gtest.h>

#include "cloud_api/smart_request_operation.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_model_module.h"
#include "device_model/cache/product_cache_service.h"
#include "device_model/cache/smart_core_cache_cache_object.h"
#include "device_model/cache/ui_panel_model.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

struct Keyed {
  std::string key;
  std::string cacheKey() const { return key; }
};  // no cacheName: no cache of its own

TEST(NamedCaches, SharedByNameAndClearedForNewHolders) {
  VanyxSmartCoreCache::clearAllCache();
  auto a = VanyxSmartCoreCache::cacheWithName("things");
  EXPECT_EQ(a, VanyxSmartCoreCache::cacheWithName("things"));
  EXPECT_FALSE(VanyxSmartCoreCache::cacheWithName(""));

  a->setObject(std::make_shared<int>(1), "k");
  a->setObject(std::shared_ptr<int>(), "k");  // a null object leaves the entry
  EXPECT_EQ(*a->objectForKey<int>("k"), 1);
  EXPECT_FALSE(a->objectForKey<std::string>("k")) << "asked as another type";
  EXPECT_TRUE(a->containsObjectForKey("k"));
  EXPECT_EQ(a->count(), 1u);
  EXPECT_EQ(a->allKeys(), std::vector<std::string>{"k"});

  VanyxSmartCoreCache::clearAllCache();
  auto fresh = VanyxSmartCoreCache::cacheWithName("things");
  EXPECT_NE(fresh, a);
  EXPECT_EQ(fresh->count(), 0u);
  EXPECT_EQ(*a->objectForKey<int>("k"), 1) << "an old holder keeps its content";

  vanyxsdk_cacheObject(std::make_shared<Keyed>(Keyed{"x"}));
  EXPECT_FALSE(vanyxsdk_objectForKeyWithClass<Keyed>("x"));
  vanyxsdk_cacheObjects(*fresh, std::vector<std::shared_ptr<Keyed>>{std::make_shared<Keyed>(Keyed{"x"}),
                                                                   std::make_shared<Keyed>(Keyed{"y"})});
  EXPECT_EQ(fresh->count(), 2u);
  vanyxsdk_removeObject(*fresh, std::make_shared<Keyed>(Keyed{"x"}));
  EXPECT_EQ(fresh->allObjects<Keyed>().size(), 1u);
}

TEST(ProductCache, KeysOrderAndRemoval) {
  VanyxSmartProductCacheService cache;
  auto product = [](const char* id, const char* ver, const char* name) {
    auto p = VanyxSmartProductModel::modelWithJSON(Value{{"id", id}, {"productVer", ver}, {"category", name}});
    p->setProductVer(ver);  // the record defaults an absent version; set it exactly as given
    return p;
  };
  cache.updateProduct(product("p1", "", "a"));
  EXPECT_TRUE(cache.getProductWithProductId("p1", "1.0.0"));
  EXPECT_FALSE(cache.getProductWithProductId("p1", ""));
  cache.updateProductsWithList({product("p2", "2.0", "old"), product("p2", "2.0", "new"), product("", "1", "x"), nullptr});
  EXPECT_EQ(cache.getProductWithProductId("p2", "2.0")->category(), "new");
  auto found = cache.getProductWithProductIds({"p1", "missing", "p2"}, {"1.0.0", "1.0.0", "2.0"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->productId(), "p1");
  EXPECT_EQ(found[1]->productId(), "p2");
  EXPECT_EQ(cache.getAllProducts().size(), 2u);
  cache.removeProductWithProductIds({"p1", "p2"}, {"1.0.0", "2.0"});
  EXPECT_TRUE(cache.getAllProducts().empty());
}

TEST(UIPanelModel, KeysTransformAndTheObjectCache) {
  auto panel = VanyxSmartUIPanelModel::modelWithJSON(
      Value{{"id", "pid"}, {"productVer", ""}, {"uiInfo", {{"ui", "abc_1.2"}, {"name", "Panel"}, {"phase", "release"}}}});
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->cacheKey(), "pid_1.0.0");
  EXPECT_EQ(panel->uiInfo()->uiId(), "abc");
  EXPECT_EQ(panel->uiInfo()->uiVersion(), "1.2");
  EXPECT_EQ(panel->uiInfo()->uiName(), "Panel");
  EXPECT_TRUE(panel->uiInfo()->rnFind());
  auto noSplit = VanyxSmartUIPanelInfo::modelWithJSON(Value{{"ui", "abc"}, {"rnFind", false}});
  EXPECT_TRUE(noSplit->uiId().empty());
  EXPECT_FALSE(noSplit->rnFind());

  // The device record finds its panel through the object cache; a core cache reset empties it.
  auto saved = VanyxSmartDeviceModel::hooks();
  registerDeviceModelModule();
  VanyxSmartUIPanelModel::cachePanelsFromAnswer(Value::array({{{"id", "pid"}, {"productVer", "2.0"}}}));
  VanyxSmartDeviceModel device;
  device.setProductId("pid");
  device.setProductVer("2.0");
  ASSERT_TRUE(device.uiPanelModel());
  VanyxCoreCacheService::sharedInstance().reset();
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});  // the queued reset
  EXPECT_FALSE(device.uiPanelModel());
  VanyxSmartDeviceModel::hooks() = saved;
}

TEST(UIPanelModel, BatchFetchAgainstTheTestCloud) {
  testbed::SdkFixture fixture;
  fixture.startSdk();
  bool fail = false;
  fixture.cloud().on("vanyx.m.product.ui.info.batch.get", "1.1", [&fail](const testbed::CloudCall&) {
    return fail ? testbed::CloudReply::fail("SYSTEM_ERROR")
                : testbed::CloudReply::ok(Value::array({{{"id", "p9"}, {"productVer", "1.1"}, {"i18nTime", 3}}}));
  });
  auto cache = vanyxsdk_cacheInstanceWithClass<VanyxSmartUIPanelModel>();
  cache->removeAllObjects();
  auto run = [](const std::shared_ptr<VanyxSmartRequestOperation>& op) {
    op->start();
    return testbed::waitUntil([&] { return op->isFinished(); });
  };
  auto ok = VanyxSmartUIPanelModel::operationWithParams(Value{{"pids", "[\"p9\"]"}});
  ASSERT_TRUE(run(ok));
  ASSERT_EQ(ok->data().size(), 1u);
  auto cached = vanyxsdk_objectForKeyWithClass<VanyxSmartUIPanelModel>("p9_1.1");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->i18nTime(), 3);

  fail = true;
  cache->removeAllObjects();
  auto failed = VanyxSmartUIPanelModel::operationWithParams(Value{{"pids", "[\"p9\"]"}});
  ASSERT_TRUE(run(failed));
  EXPECT_EQ(failed->data(), Value::array());
  EXPECT_EQ(cache->count(), 0u);
}

TEST(CoreCacheStores, CapabilityModelsAndAdvancedAbilities) {
  VanyxCoreCacheService cache;  // no queue: writes land at once
  auto model = VanyxSmartVanyxModel::modelWithJSON(Value{{"productId", "pid"}, {"productVersion", ""}});
  VanyxVanyxModelPtr stored;
  cache.addVanyxModel(model, [&](const VanyxVanyxModelPtr& m) { stored = m; });
  EXPECT_EQ(stored, model);
  EXPECT_EQ(cache.getVanyxModelWithProductId("pid", ""), model);
  EXPECT_EQ(cache.getVanyxModelWithProductId("pid", "1.0.0"), model);
  EXPECT_FALSE(cache.getVanyxModelWithProductId("", "1.0.0"));
  bool calledWithNull = false;
  cache.addVanyxModel(nullptr, [&](const VanyxVanyxModelPtr& m) { calledWithNull = !m; });
  EXPECT_TRUE(calledWithNull);

  auto ability = VanyxSmartDeviceAdvancedAbility::modelWithJSON(Value{{"devId", "d"}, {"code", "x"}, {"value", true}});
  cache.addAdvancedAbilityModel(ability);
  EXPECT_TRUE(cache.hasAdvancedAbilityWithDevId("d", "x"));
  EXPECT_FALSE(cache.hasAdvancedAbilityWithDevId("d", "y"));
  EXPECT_FALSE(cache.hasAdvancedAbilityWithDevId("", "x"));
  EXPECT_EQ(cache.getAbilityList().size(), 1u);
  cache.reset();
  EXPECT_FALSE(cache.getVanyxModelWithProductId("pid", ""));
  EXPECT_TRUE(cache.getAbilityList().empty());
}

}  // namespace
}  // namespace vanyx
