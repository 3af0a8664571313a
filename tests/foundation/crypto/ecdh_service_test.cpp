#include "foundation/crypto/ecdh_service.h"

#include <gtest/gtest.h>

#include "foundation/hex.h"

namespace vanyx {
namespace {

TEST(VanyxECDHService, TwoServicesAgreeOnTheSecret) {
  VanyxECDHService phone, device;
  const auto phoneKey = phone.pubKeyHexData();
  const auto deviceKey = device.pubKeyHexData();
  ASSERT_TRUE(phoneKey && deviceKey);
  EXPECT_EQ(phoneKey->size(), 65u);
  EXPECT_EQ((*phoneKey)[0], 0x04);
  EXPECT_EQ(phone.pubKeyHexData(), phoneKey);  // one pair for the object's life
  EXPECT_NE(phoneKey, deviceKey);

  const auto a = phone.ecdhWithServerPubKey(*deviceKey);
  const auto b = device.ecdhWithServerPubKey(*phoneKey);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a, b);
}

TEST(VanyxECDHService, RefusesKeysThatAreNotP256Points) {
  VanyxECDHService service;
  VanyxECDHService other;
  const Bytes valid = *other.pubKeyHexData();
  Bytes offCurve = valid;
  offCurve.back() ^= 0x01;  // Y no longer matches X
  Bytes compressedPrefix = valid;
  compressedPrefix[0] = 0x02;
  // The base point G of P-256 is valid; the same X with Y = 0 is not on the curve.
  Bytes yZero = vanyxsdk_dataFromHexString("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
  yZero.resize(65, 0);

  struct Case {
    const char* what;
    Bytes key;
  };
  for (const Case& c : {Case{"empty", {}}, Case{"off curve", offCurve}, Case{"wrong prefix", compressedPrefix},
                        Case{"y zero", yZero}, Case{"truncated", Bytes(valid.begin(), valid.end() - 1)},
                        Case{"all zero", Bytes(65, 0)}}) {
    EXPECT_FALSE(service.ecdhWithServerPubKey(c.key)) << c.what;
  }
  EXPECT_TRUE(service.ecdhWithServerPubKey(valid));
}

// The Mesh Profile's provisioning sample keys: the provisioner's private key gives its public key, and the
// secret with the device's public key is the sample's ECDHSecret.
TEST(VanyxECDHService, AGivenPrivateKeyGivesItsPublicKeyAndSecret) {
  auto service = VanyxECDHService::withPrivateKey(
      vanyxsdk_dataFromHexString("06a516693c9aa31a6084545d0c5db641b48572b97203ddffb7ac73f7d0457663"));
  ASSERT_TRUE(service);
  EXPECT_EQ(vanyxsdk_hexString(*service->pubKeyHexData()),
            "042c31a47b5779809ef44cb5eaaf5c3e43d5f8faad4a8794cb987e9b03745c78dd"
            "919512183898dfbecd52e2408e43871fd021109117bd3ed4eaf8437743715d4f");
  const auto secret = service->ecdhWithServerPubKey(vanyxsdk_dataFromHexString(
      "04f465e43ff23d3f1b9dc7dfc04da8758184dbc966204796eccf0d6cf5e16500cc"
      "0201d048bcbbd899eeefc424164e33c201c2b010ca6b4d43a8a155cad8ecb279"));
  ASSERT_TRUE(secret);
  EXPECT_EQ(vanyxsdk_hexString(*secret), "ab85843a2f6d883f62e5684b38e307335fe6e1945ecd19604105c6f23221eb69");
  EXPECT_FALSE(VanyxECDHService::withPrivateKey(Bytes(32, 0x00))) << "zero is no private key";
  EXPECT_FALSE(VanyxECDHService::withPrivateKey(Bytes(31, 0x01)));
}

}  // namespace
}  // namespace vanyx
