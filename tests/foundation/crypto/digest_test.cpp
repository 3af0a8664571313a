// Digests, HMAC, PBKDF2 and the constant-time compare.
#include <gtest/gtest.h>

#include "foundation/crypto/compare.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/hmac.h"
#include "foundation/crypto/pbkdf2.h"
#include "foundation/hex.h"
#include "foundation/crypto/crypto_test_support.h"

namespace vanyx {
namespace {

// Takes the characters as they are, where H decodes hex. A literal passed here ends at its first
// zero byte.
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Md5, KnownDigestsOfTextAndBytes) {
  EXPECT_EQ(vanyxsdk_md5String(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
  // The text and byte forms must agree, and the data form returns the same 16 bytes raw instead of
  // as hex.
  EXPECT_EQ(vanyxsdk_md5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(vanyxsdk_md5String(B("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(vanyxsdk_md5Data(B("abc")), H("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Sha256, HexOfTextUpToFirstZeroAndNothingForEmpty) {
  EXPECT_EQ(vanyxsdk_sha256String("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length of 7 keeps the zero byte and "def" in the view; without it the view would
  // end at "abc" and the check would prove nothing.
  EXPECT_EQ(vanyxsdk_sha256String(std::string_view("abc\0def", 7)), vanyxsdk_sha256String("abc"));
  // The text form gives nothing for empty text, while the data form still returns the regular
  // digest of zero bytes. Callers cannot swap one for the other.
  EXPECT_FALSE(vanyxsdk_sha256String(""));
  EXPECT_EQ(vanyxsdk_sha256Data({}), H("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// Key and data are raw bytes, but the expected MAC stays hex text until it is compared.
struct HmacCase {
  const char* name;
  Bytes key, data;
  const char* mac;
};

// RFC 4231, test cases 1, 2, 3 and 6 (short, text, 0xaa/0xdd filler, key longer than a block).
TEST(HmacSha256, Rfc4231Vectors) {
  // SHA-256 works on 64-byte blocks, so the 131-byte key takes the path where HMAC hashes the key
  // first.
  const HmacCase cases[] = {
      {"1", Bytes(20, 0x0b), B("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", B("Jefe"), B("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"6", Bytes(131, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vanyxsdk_hmacSHA256DataWithKeyData(c.data, c.key), H(c.mac)) << c.name;
  }
  // The second vector again through the text variants: the string form returns lowercase hex, the
  // data form 32 raw bytes.
  EXPECT_EQ(vanyxsdk_hmacSHA256StringWithKey("what do ya want for nothing?", "Jefe"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(vanyxsdk_hmacSHA256DataWithKey(B("what do ya want for nothing?"), "Jefe"),
            H("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

TEST(HmacSha256, EmptyKeyAndEmptyData) {
  // Neither an empty key nor empty data is refused; the MAC is computed as usual.
  EXPECT_EQ(vanyxsdk_hmacSHA256DataWithKeyData({}, {}),
            H("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(Pbkdf2HmacSha256, PublishedVectors) {
  struct Case {
    const char *password, *salt;
    // The length is in bytes. SHA-256 yields 32 at a time, so the 64-byte case needs two PBKDF2
    // blocks and checks that they are joined in order.
    uint32_t iterations, length;
    const char* key;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vanyxsdk_pbkdf2HmacSHA256(c.password, c.salt, c.iterations, c.length), H(c.key))
        << c.password << "/" << c.iterations;
  }
  // A shorter length cuts the key: these are the first 20 bytes of the first vector. The call also
  // covers passing password and salt as bytes.
  EXPECT_EQ(vanyxsdk_pbkdf2HmacSHA256(B("password"), B("salt"), 1, 20),
            H("120fb6cffcf8b32c43e7225256c4f837a86548c9"));
}

TEST(Pbkdf2HmacSha256, NothingForZeroIterationsOrLength) {
  // Zero iterations or zero length is an error and gives nothing, not an empty key.
  EXPECT_FALSE(vanyxsdk_pbkdf2HmacSHA256("p", "s", 0, 32));
  EXPECT_FALSE(vanyxsdk_pbkdf2HmacSHA256("p", "s", 1, 0));
}

TEST(ConstantTimeEquals, ComparesContentAndLength) {
  EXPECT_TRUE(vanyxsdk_constantTimeEquals(H("0102"), H("0102")));
  EXPECT_TRUE(vanyxsdk_constantTimeEquals(Bytes{}, Bytes{}));
  EXPECT_FALSE(vanyxsdk_constantTimeEquals(H("0102"), H("0103")));
  // The extra zero byte must count: equal leading bytes do not make inputs of different length
  // equal.
  EXPECT_FALSE(vanyxsdk_constantTimeEquals(H("0102"), H("010200")));
}

}  // namespace
}  // namespace vanyx
