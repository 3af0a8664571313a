#include <gtest/gtest.h>

#include "device_model/records/product_model.h"

namespace vanyx {
namespace {

TEST(ProductModel, TransformFromCloudJson) {
  Value json = {{"id", "p1"},
                {"capability", 1025},
                {"uiInfo", {{"ui", "inner_1.0"}, {"phase", "release"}, {"bizClientId", "c1"}}},
                {"ui", "top_2.0"},
                {"shortcut", {{"switchDps", {7}}, {"displayMsgs", {{"fault_1", "Overheat"}}}}},
                {"schemaInfo", {{"schema", R"([{"id":7,"code":"switch","type":"obj","property":{"type":"bool"}}])"},
                                {"schemaExt", "[]"}}},
                {"sSchema", {{"statusSchemaList", {{{"dpCode", "switch"}}}}}},
                {"meshCategory", "1015,0201"},
                {"extra", "kept in origin"}};
  auto m = VanyxSmartProductModel::modelWithJSON(json);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->productId(), "p1");
  EXPECT_EQ(m->productVer(), "1.0.0");
  EXPECT_EQ(m->cacheKey(), "p1_1.0.0");
  EXPECT_EQ(m->origin(), json);
  EXPECT_EQ(m->ui(), "inner_1.0");
  EXPECT_EQ(m->uiId(), "top");
  EXPECT_EQ(m->uiVersion(), "2.0");
  EXPECT_TRUE(m->rnFind());
  EXPECT_EQ(m->uiBizClientId(), "c1");
  EXPECT_EQ(m->switchDp(), "7");
  EXPECT_EQ(m->displayMsgs()["fault_1"], "Overheat");
  ASSERT_EQ(m->schemaArray().size(), 1u);
  EXPECT_EQ(m->schemaArray()[0]->dpId(), "7");
  EXPECT_EQ(m->schemaExt(), "[]");
  ASSERT_TRUE(m->standSchemaModel());
  EXPECT_TRUE(m->standSchemaModel()->isProductCompatibled());
  EXPECT_EQ(m->pcc(), "1015");
  EXPECT_EQ(m->vendorInfo(), "1015,0201");
  EXPECT_EQ(m->capability(), 1025u);

  m->setProductVer("");
  EXPECT_EQ(m->cacheKey(), "p1_1.0.0");
  EXPECT_EQ(*VanyxSmartProductModel::fromJson(m->toJson()), *m);
}

TEST(ProductModel, PanelFlagsShortcutFallbackAndMissingParts) {
  auto m = VanyxSmartProductModel::modelWithJSON(
      {{"id", 5}, {"productVer", "2.1"}, {"rnFind", false}, {"ui", "a_b_c"},
       {"shortcut", {{"switchDp", 3}}}, {"schema", "not json"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cacheKey(), "5_2.1");
  EXPECT_FALSE(m->rnFind());
  EXPECT_EQ(m->uiId(), "");
  EXPECT_EQ(m->switchDps(), Value({3}));
  EXPECT_EQ(m->switchDp(), "");
  EXPECT_TRUE(m->schemaArray().empty());
  EXPECT_EQ(m->pcc(), "");

  auto noRnFind = VanyxSmartProductModel::modelWithJSON({{"uiInfo", {{"ui", "x_1"}}}});
  EXPECT_TRUE(noRnFind->rnFind());
  auto off = VanyxSmartProductModel::modelWithJSON({{"uiInfo", {{"ui", "x_1"}, {"rnFind", false}}}});
  EXPECT_FALSE(off->rnFind());
  EXPECT_FALSE(VanyxSmartProductModel::modelWithJSON("[]"));
}

}  // namespace
}  // namespace vanyx
