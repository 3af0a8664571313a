/*
 * Assembles the service data of a version-4 advert that carries DPs and puts it on air through a
 * simulated device. Callers join the results of entry() into a list and pass it to advertiseDps(),
 * which writes the frame control, product id, type byte and counter, then the list in the clear or
 * sealed. The finished bytes override the device's own service data until advertiseWithoutDps()
 * lifts the override; both re-advertise after the change.
 */
#include "testbed/ble/beacon_dp_advertiser.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

namespace vanyx::testbed {

namespace {

Bytes beaconAdvMd5(const std::string& text) {
  Bytes digest(16);
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &n, EVP_md5(), nullptr);
  return digest;
}

// AES-128-CCM with a 12-byte nonce and a 4-byte tag: the ciphertext, then the tag.
Bytes beaconAdvCcm(const Bytes& key, const Bytes& nonce, const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size());
  Bytes tag(4);
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr);
  // CCM needs the nonce and tag lengths before the key and nonce are given, because both lengths
  // go into its first block.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 4, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
  // With null buffers this call only declares the total plaintext length, which CCM must know
  // before the data.
  EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(plain.size()));
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, 4, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

}  // namespace

std::shared_ptr<BeaconDpAdvertiser> BeaconDpAdvertiser::create(VirtualAir& air, SecurityDeviceProfile profile,
                                                               SecurityDeviceKeys keys) {
  std::shared_ptr<BeaconDpAdvertiser> advertiser(new BeaconDpAdvertiser());
  profile.advertVersion = 4;
  // Copied before the move below, since advertiseDps() reads the flags and product id from it
  // later.
  advertiser->profile_ = profile;
  advertiser->device_ = SecurityBleDevice::create(air, std::move(profile), std::move(keys));
  return advertiser;
}

Bytes BeaconDpAdvertiser::entry(uint8_t dpId, uint8_t dpType, const Bytes& value) {
  // The length has four bits, so a value may hold at most 15 bytes; type 1 with 3 bytes gives
  // 0x13.
  Bytes out{dpId, static_cast<uint8_t>((dpType << 4) | (value.size() & 0x0F))};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

void BeaconDpAdvertiser::advertiseDps(const Bytes& dpList, uint8_t type, uint32_t counter, const std::string& keyText,
                                      bool corruptMic) {
  uint16_t control = 4u << 12;
  if (profile_.bound) control |= 1u << 11;
  control |= 1u << 8;  // identity included
  control |= 1u << 7;  // DP data included
  if (profile_.executedV2) control |= 1u << 3;
  if (profile_.supportV2) control |= 1u << 2;
  // A bound profile with neither V2 flag gives control 0x4980, sent high byte first as 49 80.
  const Bytes fc{static_cast<uint8_t>(control >> 8), static_cast<uint8_t>(control)};
  const Bytes ctr{static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                  static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
  Bytes data = fc;
  data.push_back(0x00);
  data.push_back(static_cast<uint8_t>(profile_.productId.size()));
  data.insert(data.end(), profile_.productId.begin(), profile_.productId.end());
  data.push_back(static_cast<uint8_t>(type << 5));
  data.insert(data.end(), ctr.begin(), ctr.end());
  if (type == 0) {
    data.insert(data.end(), dpList.begin(), dpList.end());
  } else {
    Bytes sealed;
    if (type == 1 || type == 2) {
      // Frame control and counter, written twice: 2 + 4 + 2 + 4 makes the 12 bytes of the nonce.
      Bytes nonce = fc;
      nonce.insert(nonce.end(), ctr.begin(), ctr.end());
      nonce.insert(nonce.end(), fc.begin(), fc.end());
      nonce.insert(nonce.end(), ctr.begin(), ctr.end());
      sealed = beaconAdvCcm(beaconAdvMd5(keyText), nonce, dpList);
    } else {
      sealed = dpList;
      sealed.insert(sealed.end(), 4, 0x00);
    }
    // The last byte belongs to the 4-byte MIC, so the list itself stays intact.
    if (corruptMic) sealed.back() ^= 0x01;
    data.insert(data.end(), sealed.begin(), sealed.end());
  }
  last_ = data;
  device_->setServiceDataOverride(data);
  device_->readvertise();
}

void BeaconDpAdvertiser::advertiseWithoutDps() {
  device_->setServiceDataOverride(std::nullopt);
  device_->readvertise();
}

}  // namespace vanyx::testbed
