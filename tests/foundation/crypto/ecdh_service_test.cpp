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

}  // namespace
}  // namespace vanyx
