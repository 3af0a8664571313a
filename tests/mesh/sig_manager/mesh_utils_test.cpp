// The mesh utilities: capability codes, the category extension, node ids, MAC prefixes and the byte and
// text operations.
#include <gtest/gtest.h>

#include "device_model/records/device_model.h"
#include "mesh/mesh_test_support.h"
#include "mesh/sig/smart_mesh_utils.h"

namespace vanyx::mesh_test {
namespace {

using U = VanyxSmartMeshUtils;

class MeshUtilsTest : public MeshLayersTest {};

TEST_F(MeshUtilsTest, CapabilityCodesAndCategoryExtension) {
  EXPECT_TRUE(U::needUseVendorToPublishDps("0020"));
  EXPECT_FALSE(U::needUseVendorToPublishDps("0010"));
  EXPECT_FALSE(U::needUseVendorToPublishDps("002"));
  for (const char* pcc : {"0008", "000F", "000f", "1009"}) EXPECT_TRUE(U::isLowPowerNodeIdWithPcc(pcc)) << pcc;
  for (const char* pcc : {"0007", "000", "008x"}) EXPECT_FALSE(U::isLowPowerNodeIdWithPcc(pcc)) << pcc;
  EXPECT_FALSE(U::isLowPowerNodeIdWithNodeId("", "mesh-x"));
  EXPECT_TRUE(U::isLowPowerNodeIdWithNodeId("0042", "mesh-with-no-devices"));

  VanyxSmartDeviceModel plain;
  EXPECT_EQ(U::meshCategoryExt(plain), "0000");
  EXPECT_FALSE(U::isSupportAutoBindAppKeyAndGroupModel(plain));
  EXPECT_FALSE(U::isSupportTidAndNewQueryOpcode(plain));
  VanyxSmartDeviceModel extended;
  extended.setMeta(Value{{"meshCategoryExt", "000a"}});
  EXPECT_TRUE(U::isSupportAutoBindAppKeyAndGroupModel(extended));
  EXPECT_TRUE(U::isSupportTidAndNewQueryOpcode(extended));
  EXPECT_TRUE(U::isSupportSendGroupId("0004"));
  EXPECT_FALSE(U::isSupportSendGroupId("zz"));
  EXPECT_TRUE(U::isSupportRecoverByMeshCategoryExt("0080"));
  EXPECT_FALSE(U::isSupportRecoverByMeshCategoryExt("0100"));
  EXPECT_FALSE(U::isSupportRecoverByMeshCategoryExt(std::nullopt));
  EXPECT_FALSE(U::isSupportAutoBindAppKeyAndGroupModelByMeshCategoryExt(std::nullopt));
}

TEST_F(MeshUtilsTest, NodeIdsTextsAndMacPrefixes) {
  EXPECT_EQ(U::sigMeshNodeId("00A1"), "00a1");
  EXPECT_EQ(U::sigMeshNodeId("a1"), "00a1");
  EXPECT_FALSE(U::sigMeshNodeId("100a1"));
  EXPECT_FALSE(U::sigMeshNodeId("00g1"));
  EXPECT_FALSE(U::sigMeshNodeId(""));
  EXPECT_EQ(U::sigMeshNodeIdFromAddress(H("00a1")), "00a1");

  EXPECT_FALSE(U::containConfusionString("Lamp 2"));
  EXPECT_TRUE(U::containConfusionString("Lamp\t2"));
  EXPECT_TRUE(U::containConfusionString("L\xc3\xa4mpe"));
  EXPECT_FALSE(U::containConfusionString(""));

  EXPECT_FALSE(U::isVanyxDeviceByMac("dc23aabbccdd"));  // no prefixes by default
  VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({"DC23"});
  EXPECT_TRUE(U::isVanyxDeviceByMac("DC23AABBCCDD"));
  EXPECT_FALSE(U::isVanyxDeviceByMac("dc24aabbccdd"));

  EXPECT_EQ(vanyxsdk_leftPad(H("0102"), 4), H("00000102"));
  EXPECT_FALSE(vanyxsdk_leftPad(H("0102"), 2));
  EXPECT_EQ(safeSubstringWithRange("abcdef", 2, 3), "cde");
  EXPECT_EQ(safeSubstringWithRange("abcdef", 4, 3), "");
  EXPECT_EQ(U::addZeroToFront("1", 4), "0001");
  EXPECT_EQ(U::binaryToHexString("11111"), "1F");
  EXPECT_EQ(U::ToHex(5), "05");

  VanyxSIGMeshDpActionModel action;
  EXPECT_EQ(action.delayMills(), 200);
  action.setDelayMills(50);
  EXPECT_EQ(action.delayMills(), 50);
}

}  // namespace
}  // namespace vanyx::mesh_test
