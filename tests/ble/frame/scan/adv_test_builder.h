// Test-side builders of our devices' advertisements, written from the advertisement formats with OpenSSL
// directly (MD5 key and IV, AES-128-CBC without padding, 6-bit packed text), so the interpreter is checked
// against bytes it did not make.
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx::advtest {

inline Bytes md5Of(const Bytes& data) {
  Bytes digest(16);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

// AES-128-CBC of whole blocks, key and IV the MD5 of `keyMaterial`.
inline Bytes encryptUuidBytes(const Bytes& plain, const Bytes& keyMaterial) {
  const Bytes key = md5Of(keyMaterial);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), key.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size() + 16);
  int length = 0;
  int tail = 0;
  EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + length, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(length + tail);
  return out;
}

// 16 bytes of 6-bit packed text: each character's value, then an end group of ones, the rest ones too.
inline Bytes packSixBitText(std::string_view text) {
  const std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string bits;
  for (char c : text) {
    const size_t value = alphabet.find(c);
    for (int bit = 5; bit >= 0; --bit) bits += ((value >> bit) & 1) ? '1' : '0';
  }
  bits.resize(128, '1');
  Bytes out(16);
  for (size_t i = 0; i < 128; ++i) out[i / 8] |= static_cast<uint8_t>((bits[i] == '1') << (7 - i % 8));
  return out;
}

inline Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes joinBytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Security version 4: FD50 service data (frame-control word, product id) and manufacturer data.
struct AdvV4 {
  uint16_t mark = 0x5902;
  uint8_t encryptMode = 0;
  uint16_t capability = 0x0001;
  uint8_t flags = 0x00;
  // Version 4, idInclude.
  uint16_t frameControl = 0x4100;
  uint8_t extFlags = 0;  // version 5 byte 2
  uint8_t pidType = 0;
  std::string pid = "abcdefgh";
  std::string uuid = "vx12345678abcdef";
  bool packed = false;
  uint8_t idFlags = 0;
  Bytes mac{0xDC, 0x23, 0x4D, 0x0A, 0xBC, 0x01};

  Bytes fd50() const {
    Bytes data{static_cast<uint8_t>(frameControl >> 8), static_cast<uint8_t>(frameControl)};
    if ((frameControl >> 12) == 5) {
      data.push_back(extFlags);
      data.push_back(static_cast<uint8_t>((pidType << 5) | pid.size()));
    } else {
      data.push_back(pidType);
      data.push_back(static_cast<uint8_t>(pid.size()));
    }
    return joinBytes({data, textBytes(pid)});
  }

  BleAdvertisementData advertisement() const {
    Bytes manufacturer{static_cast<uint8_t>(mark >> 8), static_cast<uint8_t>(mark), encryptMode,
                       static_cast<uint8_t>(capability >> 8), static_cast<uint8_t>(capability), flags};
    if (encryptMode >= 6 && encryptMode <= 8) {
      manufacturer = joinBytes({manufacturer, Bytes{idFlags}, mac});
    } else {
      manufacturer = joinBytes({manufacturer, encryptUuidBytes(packed ? packSixBitText(uuid) : textBytes(uuid), fd50())});
    }
    BleAdvertisementData advertisement;
    advertisement.manufacturerData = manufacturer;
    advertisement.serviceUuids = {BleUuid::from16(0xFD50)};
    advertisement.setServiceData(BleUuid::from16(0xFD50), fd50());
    return advertisement;
  }
};

// Security version 3: manufacturer data and A201 service data.
struct AdvV3 {
  uint16_t mark = 0xD007;
  uint8_t flags = 0x00;
  uint8_t encryptMode = 0;
  uint16_t capability = 0x0001;
  uint8_t productKey = 0;
  std::string pid = "abcdefgh";
  std::string uuid = "vx12345678abcdef";
  bool packed = false;
  std::optional<Bytes> rawUuid;  // plain UUID bytes instead of `uuid`

  BleAdvertisementData advertisement() const {
    const Bytes pidBytes = textBytes(pid);
    const Bytes plain = rawUuid ? *rawUuid : (packed ? packSixBitText(uuid) : textBytes(uuid));
    BleAdvertisementData advertisement;
    advertisement.manufacturerData = joinBytes(
        {Bytes{static_cast<uint8_t>(mark >> 8), static_cast<uint8_t>(mark), flags, 0x03, encryptMode,
               static_cast<uint8_t>(capability >> 8), static_cast<uint8_t>(capability), 0x00},
         encryptUuidBytes(plain, pidBytes)});
    advertisement.serviceUuids = {BleUuid::from16(0xA201)};
    advertisement.setServiceData(BleUuid::from16(0xA201), joinBytes({Bytes{productKey}, pidBytes}));
    return advertisement;
  }
};

// Security version 2: 28 bytes of manufacturer data.
inline BleAdvertisementData advV2(uint8_t flags, std::string_view pid, const Bytes& plainUuid,
                                  uint16_t mark = 0x5902) {
  const Bytes pidBytes = textBytes(pid);
  BleAdvertisementData advertisement;
  advertisement.manufacturerData = joinBytes({Bytes{static_cast<uint8_t>(mark >> 8), static_cast<uint8_t>(mark), flags,
                                                    0x02},
                                              pidBytes, encryptUuidBytes(plainUuid, pidBytes)});
  advertisement.serviceUuids = {BleUuid::from16(0xA201)};
  return advertisement;
}

inline BleAdvertisementData manufacturerOnly(const Bytes& manufacturer, std::vector<uint16_t> uuids = {0xA201}) {
  BleAdvertisementData advertisement;
  advertisement.manufacturerData = manufacturer;
  for (uint16_t uuid : uuids) advertisement.serviceUuids.push_back(BleUuid::from16(uuid));
  return advertisement;
}

}  // namespace vanyx::advtest
