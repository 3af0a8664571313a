/*
 * Checks that sealed content opens only with the secret and purpose it was sealed with, and that
 * altered, shortened or extended files are refused. The tests seal a small JSON text, change one
 * input at a time and look for an empty optional, in one test also for the error's code and
 * message. A last test works on the AES-256-GCM functions directly. The secret is random in each
 * run, so results are compared with each other and not with fixed bytes.
 */
#include "foundation/crypto/sealed_file.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/crypto/gcm.h"
#include "foundation/random.h"

namespace vanyx {
namespace {

const Bytes kSecret = vanyxsdk_randomBytes(32);
const Bytes kSealedPlain = {'{', '"', 'k', '"', ':', '1', '}'};

TEST(SealedFileTest, OpensUnderTheSameSecretAndPurposeOnly) {
  const Bytes file = vanyxsdk_sealFile(kSealedPlain, kSecret, "home/detailv1");
  EXPECT_EQ(vanyxsdk_openSealedFile(file, kSecret, "home/detailv1"), kSealedPlain);
  EXPECT_EQ(std::string(file.begin(), file.end()).find("\"k\""), std::string::npos);
  EXPECT_NE(vanyxsdk_sealFile(kSealedPlain, kSecret, "home/detailv1"), file);  // a fresh IV each time

  struct Case {
    const char* name;
    Bytes file;
    Bytes secret;
    std::string purpose;
    std::string why;
  } cases[] = {
      {"another secret", file, vanyxsdk_randomBytes(32), "home/detailv1", "sealed file does not verify"},
      {"another purpose", file, kSecret, "home/list313", "sealed file does not verify"},
      {"empty", Bytes(), kSecret, "home/detailv1", "not a sealed file"},
      {"clear text", kSealedPlain, kSecret, "home/detailv1", "not a sealed file"},
      {"header only", Bytes(file.begin(), file.begin() + 17), kSecret, "home/detailv1", "sealed file truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so a code left by the case before cannot pass for this one's. All
    // refusals share code 1501; only the message tells them apart.
    VanyxError error;
    EXPECT_FALSE(vanyxsdk_openSealedFile(c.file, c.secret, c.purpose, &error));
    EXPECT_EQ(error.code, 1501);
    EXPECT_EQ(error.message, c.why);
  }
}

TEST(SealedFileTest, EveryChangedMissingOrAddedByteIsRefused) {
  const Bytes file = vanyxsdk_sealFile(kSealedPlain, kSecret, "p");
  // Goes over the whole file, so header bytes have to be covered by a check just as the encrypted
  // content is.
  for (size_t at = 0; at < file.size(); ++at) {
    Bytes changed = file;
    changed[at] ^= 0x01;
    EXPECT_FALSE(vanyxsdk_openSealedFile(changed, kSecret, "p")) << "byte " << at;
  }
  // Starts at 0 and stops one byte short of the full size, so each shorter prefix is tried, the
  // empty one included.
  for (size_t length = 0; length < file.size(); ++length) {
    EXPECT_FALSE(vanyxsdk_openSealedFile(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)),
                                         kSecret, "p"))
        << "length " << length;
  }
  Bytes longer = file;
  longer.push_back(0);
  EXPECT_FALSE(vanyxsdk_openSealedFile(longer, kSecret, "p"));
}

TEST(SealedFileTest, AnEmptyContentSealsAndOpens) {
  // Success here is an optional holding empty Bytes. A refusal would be an empty optional, which
  // does not compare equal to that.
  EXPECT_EQ(vanyxsdk_openSealedFile(vanyxsdk_sealFile({}, kSecret, "p"), kSecret, "p"), Bytes());
}

TEST(GcmTest, Aes256UsesTheWholeKey) {
  // Fixed, so that the key is the only thing that differs between the two decryptions below.
  const Bytes iv(12, 7);
  Bytes key = vanyxsdk_randomBytes(32);
  const auto sealed = vanyxsdk_aes256GCMEncryptWithKeyData(kSealedPlain, key, iv, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(vanyxsdk_aes256GCMDecryptWithKeyData(*sealed, key, iv, {}), kSealedPlain);
  key[31] ^= 1;  // a change beyond the first 16 bytes matters
  EXPECT_FALSE(vanyxsdk_aes256GCMDecryptWithKeyData(*sealed, key, iv, {}));
}

}  // namespace
}  // namespace vanyx
