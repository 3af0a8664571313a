/*
 * Seals a byte string into a self-describing file and opens it again. Both directions derive the
 * key with sealKey and the authenticated bytes with associatedData, so the two must agree exactly
 * on secret and purpose. Opening checks the format, then the length, and only then decrypts.
 */
#include "foundation/crypto/sealed_file.h"

#include "foundation/crypto/gcm.h"
#include "foundation/crypto/hmac.h"
#include "foundation/error_table.h"
#include "foundation/random.h"

namespace vanyx {
namespace {

constexpr std::string_view kSealedMagic = "VSLD";
constexpr uint8_t kSealedVersion = 1;
constexpr size_t kSealedIvLength = 12;
// 4 + 1 + 12 = 17 bytes, the offset at which the ciphertext starts.
constexpr size_t kHeaderLength = 4 + 1 + kSealedIvLength;

Bytes sealKey(const Bytes& secret, std::string_view purpose) {
  // The label is part of the key: changing its text makes files sealed earlier impossible to open.
  std::string label = "vanyx-sealed-file-v1|" + std::string(purpose);
  return vanyxsdk_hmacSHA256DataWithKeyData(Bytes(label.begin(), label.end()), secret);
}

Bytes associatedData(std::string_view purpose) {
  Bytes add(kSealedMagic.begin(), kSealedMagic.end());
  add.push_back(kSealedVersion);
  add.insert(add.end(), purpose.begin(), purpose.end());
  return add;
}

// Returning nullopt_t lets the opening function report and leave in one statement; a null `error`
// just drops the reason.
std::nullopt_t refuse(VanyxError* error, std::string_view why) {
  if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, why);
  return std::nullopt;
}

}  // namespace

Bytes vanyxsdk_sealFile(const Bytes& plain, const Bytes& secret, std::string_view purpose) {
  // Drawn anew for each file, because the key is the same for every file of one secret and
  // purpose, and GCM must not repeat an IV under one key.
  const Bytes iv = vanyxsdk_randomBytes(kSealedIvLength);
  auto cipher = vanyxsdk_aes256GCMEncryptWithKeyData(plain, sealKey(secret, purpose), iv, associatedData(purpose));
  if (!cipher) return {};
  Bytes file(kSealedMagic.begin(), kSealedMagic.end());
  file.push_back(kSealedVersion);
  file.insert(file.end(), iv.begin(), iv.end());
  file.insert(file.end(), cipher->begin(), cipher->end());
  return file;
}

std::optional<Bytes> vanyxsdk_openSealedFile(const Bytes& file, const Bytes& secret, std::string_view purpose,
                                             VanyxError* error) {
  // The size test comes first, as the comparison and the version lookup read the first 5 bytes.
  if (file.size() < kSealedMagic.size() + 1 || !std::equal(kSealedMagic.begin(), kSealedMagic.end(), file.begin()) ||
      file[kSealedMagic.size()] != kSealedVersion) {
    return refuse(error, "not a sealed file");
  }
  // A file of exactly header plus tag passes: it holds empty content.
  if (file.size() < kHeaderLength + kVanyxGCMTagLength) return refuse(error, "sealed file truncated");
  const Bytes iv(file.begin() + kSealedMagic.size() + 1, file.begin() + kHeaderLength);
  const Bytes sealed(file.begin() + kHeaderLength, file.end());
  auto plain = vanyxsdk_aes256GCMDecryptWithKeyData(sealed, sealKey(secret, purpose), iv, associatedData(purpose));
  if (!plain) return refuse(error, "sealed file does not verify");
  return plain;
}

}  // namespace vanyx
