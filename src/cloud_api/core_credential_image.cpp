#include "cloud_api/core_credential_image.h"

#include <algorithm>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/compare.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/hmac.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "foundation/value.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

constexpr char kImageMagic[] = "VXCI";
constexpr uint8_t kImageVersion = 2;
constexpr uint8_t kImageVersionWithoutDigest = 1;
constexpr size_t kSaltLength = 16;
constexpr size_t kImageMacLength = 32;
constexpr size_t kDigestLength = 32;
constexpr size_t kImageHeaderLength = 4 + 4 + kSaltLength;
constexpr int32_t kWidth = 64;
constexpr int32_t kMinHeight = 16;
constexpr size_t kFileHeaderLength = 14;
constexpr size_t kInfoHeaderLength = 40;
// Bounds on what a credential image may claim, so a damaged header cannot make us allocate wildly.
constexpr int32_t kMaxSide = 4096;
constexpr uint32_t kMaxRecordLength = 64 * 1024;

VanyxError coreError(VanyxSmartCoreErrorCode code, std::string message) {
  return VanyxError(std::string(kVanyxSmartCoreErrorDomain), code, std::move(message));
}

Bytes deriveImageKey(std::string_view appSecret, std::string_view label, std::span<const uint8_t> salt) {
  Bytes message(label.size() + salt.size());
  std::copy(label.begin(), label.end(), message.begin());
  std::copy(salt.begin(), salt.end(), message.begin() + static_cast<std::ptrdiff_t>(label.size()));
  return vanyxsdk_hmacSHA256DataWithKey(message, appSecret);
}

size_t rowStride(int32_t width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }

}  // namespace

Bytes VanyxCoreCredentialImage::write(const VanyxCoreCredentialRecord& record, std::string_view appSecret) {
  Value json = {{"appKey", record.appKey},
                {"bundleId", record.bundleId},
                {"secret", vanyxsdk_hexString(record.imageSecret)},
                {"zigbeeActiveKey", record.zigbeeActiveKey},
                {"broadcastKey", record.broadcastKey},
                {"sendKey", record.sendKey}};
  std::string plain = json.dump();
  Bytes salt = vanyxsdk_randomBytes(kSaltLength);
  Bytes cipher = vanyxsdk_aes256EncryptWithKeyData(Bytes(plain.begin(), plain.end()),
                                                   deriveImageKey(appSecret, "vanyx-credential-enc-v1", salt))
                     .value_or(Bytes{});
  ByteWriter sealed;
  sealed.string(std::string_view(kImageMagic, 4)).u8(kImageVersion).fill(0, 3).bytes(salt).bytes(cipher);
  Bytes body = sealed.data();
  Bytes mac = vanyxsdk_hmacSHA256DataWithKeyData(body, deriveImageKey(appSecret, "vanyx-credential-mac-v1", salt));
  body.insert(body.end(), mac.begin(), mac.end());
  Bytes digest = vanyxsdk_sha256Data(body);
  body.insert(body.end(), digest.begin(), digest.end());

  // The stream: length, record, random filler up to whole rows.
  const size_t rowBytes = static_cast<size_t>(kWidth) * 3;
  size_t streamLength = 4 + body.size();
  int32_t height = std::max<int32_t>(kMinHeight, static_cast<int32_t>((streamLength + rowBytes - 1) / rowBytes));
  Bytes stream = ByteWriter().u32le(static_cast<uint32_t>(body.size())).bytes(body).data();
  Bytes filler = vanyxsdk_randomBytes(rowBytes * height - stream.size());
  stream.insert(stream.end(), filler.begin(), filler.end());

  const size_t stride = rowStride(kWidth);
  const size_t pixelBytes = stride * height;
  const size_t offset = kFileHeaderLength + kInfoHeaderLength;
  ByteWriter bmp(offset + pixelBytes);
  bmp.string("BM").u32le(static_cast<uint32_t>(offset + pixelBytes)).u32le(0).u32le(static_cast<uint32_t>(offset));
  bmp.u32le(kInfoHeaderLength).u32le(kWidth).u32le(static_cast<uint32_t>(height)).u16le(1).u16le(24);
  bmp.u32le(0).u32le(static_cast<uint32_t>(pixelBytes)).u32le(2835).u32le(2835).u32le(0).u32le(0);
  for (int32_t row = 0; row < height; ++row) {
    bmp.bytes(std::span<const uint8_t>(stream.data() + row * rowBytes, rowBytes));
    bmp.fill(0, stride - rowBytes);
  }
  return bmp.data();
}

std::optional<VanyxError> VanyxCoreCredentialImage::read(const Bytes& image, std::string_view appSecret,
                                                         VanyxCoreCredentialRecord& record) {
  auto unreadable = [](std::string why) { return coreError(VanyxSmartCoreErrorImageUnreadable, std::move(why)); };
  ByteReader header(image);
  auto magic = header.string(2);
  header.skip(8);
  auto pixelOffset = header.u32le();
  auto infoLength = header.u32le();
  auto width = header.i32le();
  auto height = header.i32le();
  auto planes = header.u16le();
  auto bitsPerPixel = header.u16le();
  auto compression = header.u32le();
  if (!header.ok() || magic != "BM") return unreadable("not a BMP image");
  if (*infoLength < kInfoHeaderLength || *planes != 1 || *bitsPerPixel != 24 || *compression != 0) {
    return unreadable("not an uncompressed 24-bit BMP image");
  }
  int32_t rows = *height == INT32_MIN ? 0 : std::abs(*height);
  if (*width <= 0 || *width > kMaxSide || rows == 0 || rows > kMaxSide) return unreadable("bad BMP dimensions");
  const size_t stride = rowStride(*width);
  const size_t rowBytes = static_cast<size_t>(*width) * 3;
  if (*pixelOffset < kFileHeaderLength + *infoLength || *pixelOffset > image.size() ||
      image.size() - *pixelOffset < stride * rows) {
    return unreadable("truncated BMP pixel data");
  }
  Bytes stream;
  stream.reserve(rowBytes * rows);
  for (int32_t row = 0; row < rows; ++row) {
    auto begin = image.begin() + static_cast<std::ptrdiff_t>(*pixelOffset + row * stride);
    stream.insert(stream.end(), begin, begin + static_cast<std::ptrdiff_t>(rowBytes));
  }

  ByteReader reader(stream);
  auto length = reader.u32le();
  if (!length || *length > kMaxRecordLength || *length < kImageHeaderLength + kImageMacLength) {
    return unreadable("no credential record in the image");
  }
  auto sealed = reader.span(*length);
  if (!sealed) return unreadable("truncated credential record");
  ByteReader fields(*sealed);
  auto recordMagic = fields.string(4);
  auto version = fields.u8();
  fields.skip(3);
  auto salt = fields.span(kSaltLength);
  if (!fields.ok() || recordMagic != std::string_view(kImageMagic, 4)) return unreadable("no credential record in the image");
  if (*version != kImageVersion && *version != kImageVersionWithoutDigest) {
    return coreError(VanyxSmartCoreErrorImageUnsupported, "unsupported credential record version");
  }
  // The digest first: a changed byte is damage, whatever the app secret.
  std::span<const uint8_t> mackedPart = *sealed;
  if (*version == kImageVersion) {
    if (sealed->size() < kImageHeaderLength + kImageMacLength + kDigestLength) return unreadable("truncated credential record");
    mackedPart = sealed->first(sealed->size() - kDigestLength);
    const Bytes digest = vanyxsdk_sha256Data(Bytes(mackedPart.begin(), mackedPart.end()));
    if (!vanyxsdk_constantTimeEquals(digest, sealed->subspan(mackedPart.size()))) {
      return coreError(VanyxSmartCoreErrorImageDamaged, "the credential image is damaged (its checksum does not match)");
    }
  }
  const size_t macAt = mackedPart.size() - kImageMacLength;
  Bytes signedPart(mackedPart.begin(), mackedPart.begin() + static_cast<std::ptrdiff_t>(macAt));
  Bytes expected = vanyxsdk_hmacSHA256DataWithKeyData(signedPart, deriveImageKey(appSecret, "vanyx-credential-mac-v1", *salt));
  if (!vanyxsdk_constantTimeEquals(expected, mackedPart.subspan(macAt))) {
    return coreError(VanyxSmartCoreErrorImageSealBroken,
                     *version == kImageVersion ? "the credential image does not match the app secret"
                                          : "the credential image does not match the app secret, or is damaged");
  }
  Bytes cipher(signedPart.begin() + kImageHeaderLength, signedPart.end());
  auto plain = vanyxsdk_aes256DecryptWithKeyData(cipher, deriveImageKey(appSecret, "vanyx-credential-enc-v1", *salt));
  Value json = plain ? vanyxsdk_objectFromJSONData(*plain).value_or(Value()) : Value();
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = json.is_object() ? json.find(key) : json.end();
    if (!json.is_object() || it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto appKey = text("appKey"), bundleId = text("bundleId"), secret = text("secret");
  auto zigbee = text("zigbeeActiveKey"), broadcast = text("broadcastKey"), send = text("sendKey");
  if (!appKey || !bundleId || !secret || !zigbee || !broadcast || !send ||
      secret->size() != kImageSecretLength * 2) {
    return unreadable("malformed credential record");
  }
  record.appKey = *appKey;
  record.bundleId = *bundleId;
  record.imageSecret = vanyxsdk_dataFromHexString(*secret);
  record.zigbeeActiveKey = *zigbee;
  record.broadcastKey = *broadcast;
  record.sendKey = *send;
  return std::nullopt;
}

std::optional<VanyxError> VanyxCoreCredentialImage::open(const Bytes& image, std::string_view appKey,
                                                         std::string_view appSecret, std::string_view bundleId,
                                                         VanyxCoreCredentialRecord& record) {
  VanyxCoreCredentialRecord found;
  if (auto error = read(image, appSecret, found)) return error;
  if (found.appKey != appKey) {
    return coreError(VanyxSmartCoreErrorImageWrongAppKey, "the credential image was issued for another app key");
  }
  if (found.bundleId != bundleId) {
    return coreError(VanyxSmartCoreErrorImageWrongBundleId, "the credential image was issued for another bundle id");
  }
  record = std::move(found);
  return std::nullopt;
}

}  // namespace vanyx
