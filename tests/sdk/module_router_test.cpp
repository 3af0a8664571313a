#include "sdk/module_router.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

class FreshEntry : public VanyxSmartModuleProtocol {};

class SharedEntry : public VanyxSmartModuleProtocol {
 public:
  static SharedEntry& sharedInstance() {
    static SharedEntry instance;
    return instance;
  }
};

TEST(ModuleRouterTest, AnswersNewOrSharedInstancesAndNothingForUnknownNames) {
  auto& router = VanyxSmartModuleRouter::router();
  router.registerNewClass<FreshEntry>("TestFreshEntry");
  router.registerSharedClass<SharedEntry>("TestSharedEntry");

  auto a = router.entryForProtocol("TestFreshEntry");
  auto b = router.entryForProtocol("TestFreshEntry");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(std::dynamic_pointer_cast<FreshEntry>(a));

  auto s1 = router.entryForProtocolAs<SharedEntry>("TestSharedEntry");
  auto s2 = router.entryForProtocolAs<SharedEntry>("TestSharedEntry");
  EXPECT_EQ(s1.get(), &SharedEntry::sharedInstance());
  EXPECT_EQ(s1.get(), s2.get());

  EXPECT_EQ(router.entryForProtocol("NoSuchEntry"), nullptr);
  EXPECT_EQ(router.classForProtocol("NoSuchEntry"), nullptr);
  EXPECT_EQ(router.entryForProtocolAs<SharedEntry>("TestFreshEntry"), nullptr);
}

TEST(ModuleRouterTest, SetsTheBackReferenceToTheClassRecord) {
  auto& router = VanyxSmartModuleRouter::router();
  router.registerNewClass<FreshEntry>("TestBackRefEntry");
  auto entry = router.entryForProtocol("TestBackRefEntry");
  auto cls = router.classForProtocol("TestBackRefEntry");
  ASSERT_TRUE(entry && cls);
  EXPECT_EQ(entry->moduleEntry(), cls);
  EXPECT_EQ(cls->protocolName, "TestBackRefEntry");
  EXPECT_NE(cls->create(), nullptr);
}

}  // namespace
}  // namespace vanyx
