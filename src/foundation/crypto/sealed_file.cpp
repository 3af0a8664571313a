#include "foundation/crypto/sealed_file.h"

#include "foundation/crypto/gcm.h"
#include "foundation/crypto/hmac.h"
#include "foundation/error_table.h"
#include "foundation/random.h"

namespace vanyx {
namespace {

constexpr std::string_view kMagic = "VSLD";
constexpr uint8_t kVersion = 1;
constexpr size_t kIvLength = 12;
constexpr size_t kHeaderLength = 4 + 1 + kIvLength;

Bytes sealKey(const Bytes& secret, std::string_view purpose) {
  std::string label = "vanyx-sealed-file-v1|" + std::string(purpose);
  return vanyxsdk_hmacSHA256DataWithKeyData(Bytes(label.begin(), label.end()), secret);
}

Bytes associatedData(std::string_view purpose) {
  Bytes add(kMagic.begin(), kMagic.end());
  add.push_back(kVersion);
  add.insert(add.end(), purpose.begin(), purpose.end());
  return add;
}

std::nullopt_t refuse(VanyxError* error, std::string_view why) {
  if (error) *error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, why);
  return std::nullopt;
}

}  // namespace

Bytes vanyxsdk_sealFile(const Bytes& plain, const Bytes& secret, std::string_view purpose) {
  const Bytes iv = vanyxsdk_randomBytes(kIvLength);
  auto cipher = vanyxsdk_aes256GCMEncryptWithKeyData(plain, sealKey(secret, purpose), iv, associatedData(purpose));
  if (!cipher) return {};
  Bytes file(kMagic.begin(), kMagic.end());
  file.push_back(kVersion);
  file.insert(file.end(), iv.begin(), iv.end());
  file.insert(file.end(), cipher->begin(), cipher->end());
  return file;
}

std::optional<Bytes> vanyxsdk_openSealedFile(const Bytes& file, const Bytes& secret, std::string_view purpose,
                                             VanyxError* error) {
  if (file.size() < kMagic.size() + 1 || !std::equal(kMagic.begin(), kMagic.end(), file.begin()) ||
      file[kMagic.size()] != kVersion) {
    return refuse(error, "not a sealed file");
  }
  if (file.size() < kHeaderLength + kVanyxGCMTagLength) return refuse(error, "sealed file truncated");
  const Bytes iv(file.begin() + kMagic.size() + 1, file.begin() + kHeaderLength);
  const Bytes sealed(file.begin() + kHeaderLength, file.end());
  auto plain = vanyxsdk_aes256GCMDecryptWithKeyData(sealed, sealKey(secret, purpose), iv, associatedData(purpose));
  if (!plain) return refuse(error, "sealed file does not verify");
  return plain;
}

}  // namespace vanyx
