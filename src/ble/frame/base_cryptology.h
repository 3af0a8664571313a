// VanyxBLEBaseCryptology: the key store of one device's frame codec (keys and randoms as hex text unless
// noted) and the Security generation's session-key derivation. The base codes nothing: every encode and
// decode answers none and every table 0; the generation codecs override them. The store is guarded, since the
// write path encodes while the notify queue decodes.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "ble/frame/cryptology_protocol.h"

namespace vanyx {

class VanyxBLEBaseCryptology : public VanyxBLECryptologyProtcol {
 public:
  std::optional<Bytes> encodeWithDeviceInfo(const VanyxBLEDevicePtr&, uint32_t, const Bytes&, VanyxError*) override {
    return std::nullopt;
  }
  std::optional<Bytes> decodeWithConfigType(uint32_t, const Bytes&) override { return std::nullopt; }
  std::optional<Bytes> decodeWithData(const Bytes&) override { return std::nullopt; }
  std::optional<Bytes> decodeWithPlusType(uint32_t, const Bytes&) override { return std::nullopt; }

  // Security generation only (the device's session manager is a Security session) and only with a local
  // key: sessionKeyHex from the local key, the secret key (second security version on a fresh connection)
  // and srand; sessionKey = MD5 of the bytes sessionKeyHex denotes.
  void updateSesssionKeyWith(const VanyxBLEDevicePtr& device) override;
  // MD5 of the bytes `hex` denotes, as 32 lower-case hex digits.
  static std::string secretKeyEncrypyMD5(const std::string& hex);

  uint32_t configCharType2ProtocolType(uint32_t) const override { return 0; }
  uint32_t protocolType2ConfigCharType(uint32_t) const override { return 0; }
  uint32_t configType2ProtocolType(uint32_t) const override { return 0; }
  uint32_t protocolType2ConfigType(uint32_t) const override { return 0; }

  // ---- the protocol's keys ----
  std::string localKey() const override { return get(&Keys::localKey); }
  void setLocalKey(std::string v) override { set(&Keys::localKey, std::move(v)); }
  std::string secretKey() const override { return get(&Keys::secretKey); }
  void setSecretKey(std::string v) override { set(&Keys::secretKey, std::move(v)); }
  std::string sessionKey() const override { return get(&Keys::sessionKey); }
  void setSessionKey(std::string v) override { set(&Keys::sessionKey, std::move(v)); }
  std::string sessionKeyHex() const override { return get(&Keys::sessionKeyHex); }
  void setSessionKeyHex(std::string v) override { set(&Keys::sessionKeyHex, std::move(v)); }
  std::string deviceSrand() const override { return get(&Keys::deviceSrand); }
  void setDeviceSrand(std::string v) override { set(&Keys::deviceSrand, std::move(v)); }
  std::string sign() const override { return get(&Keys::sign); }
  // An absent value keeps the old one.
  void setSign(std::optional<std::string> v) override {
    if (v) set(&Keys::sign, std::move(*v));
  }
  std::string secretKey1() const override { return get(&Keys::secretKey1); }
  void setSecretKey1(std::string v) override { set(&Keys::secretKey1, std::move(v)); }
  std::string secretKey1IVString() const override { return get(&Keys::secretKey1IVString); }
  void setSecretKey1IVString(std::string v) override { set(&Keys::secretKey1IVString, std::move(v)); }
  bool isHistoryConnectProcess() const override;
  void setIsHistoryConnectProcess(bool v) override;

  // ---- the store's other keys ----
  std::string random() const { return get(&Keys::random); }
  void setRandom(std::string v) { set(&Keys::random, std::move(v)); }
  std::string randomHex() const { return get(&Keys::randomHex); }
  void setRandomHex(std::string v) { set(&Keys::randomHex, std::move(v)); }
  std::string plusAuthKey() const { return get(&Keys::plusAuthKey); }
  void setPlusAuthKey(std::string v) { set(&Keys::plusAuthKey, std::move(v)); }
  std::string plusServerRand() const { return get(&Keys::plusServerRand); }
  void setPlusServerRand(std::string v) { set(&Keys::plusServerRand, std::move(v)); }
  std::string plusSecretKey1() const { return get(&Keys::plusSecretKey1); }
  void setPlusSecretKey1(std::string v) { set(&Keys::plusSecretKey1, std::move(v)); }
  std::string plusSecretKey2() const { return get(&Keys::plusSecretKey2); }
  void setPlusSecretKey2(std::string v) { set(&Keys::plusSecretKey2, std::move(v)); }
  std::string secretKey2() const { return get(&Keys::secretKey2); }
  void setSecretKey2(std::string v) { set(&Keys::secretKey2, std::move(v)); }
  std::string secretKey3() const { return get(&Keys::secretKey3); }
  void setSecretKey3(std::string v) { set(&Keys::secretKey3, std::move(v)); }
  std::string secretKey4() const { return get(&Keys::secretKey4); }
  void setSecretKey4(std::string v) { set(&Keys::secretKey4, std::move(v)); }
  std::string secretKey6() const { return get(&Keys::secretKey6); }
  void setSecretKey6(std::string v) { set(&Keys::secretKey6, std::move(v)); }
  std::string pwd() const { return get(&Keys::pwd); }
  void setPwd(std::string v) { set(&Keys::pwd, std::move(v)); }
  std::string srand() const { return get(&Keys::srand); }
  // An absent value keeps the old one.
  void setSrand(std::optional<std::string> v) {
    if (v) set(&Keys::srand, std::move(*v));
  }
  Bytes random_app() const;
  void setRandom_app(Bytes v);
  Bytes random_device() const;
  void setRandom_device(Bytes v);
  Bytes mix_random() const;
  void setMix_random(Bytes v);

 protected:
  struct Keys {
    std::string localKey, secretKey, sessionKey, sessionKeyHex, deviceSrand, sign, secretKey1, secretKey1IVString;
    std::string random, randomHex, plusAuthKey, plusServerRand, plusSecretKey1, plusSecretKey2;
    std::string secretKey2, secretKey3, secretKey4, secretKey6, pwd, srand;
    Bytes random_app, random_device, mix_random;
    bool isHistoryConnectProcess = false;
  };
  std::string get(std::string Keys::*field) const {
    std::lock_guard lock(keysMutex_);
    return keys_.*field;
  }
  void set(std::string Keys::*field, std::string value) {
    std::lock_guard lock(keysMutex_);
    keys_.*field = std::move(value);
  }
  // Runs `read` on the keys under their lock, without a copy of them all (a frame needs one or two);
  // `read` must not call back into this codec.
  template <typename Read>
  auto readKeys(Read&& read) const {
    std::lock_guard lock(keysMutex_);
    return read(static_cast<const Keys&>(keys_));
  }
  // A copy of every key, for one encode or decode.
  Keys keys() const {
    std::lock_guard lock(keysMutex_);
    return keys_;
  }
  // Takes the one-shot IV text (empty when none was set) and clears it.
  std::string takeSecretKey1IVString();

 private:
  mutable std::mutex keysMutex_;
  Keys keys_;
};

}  // namespace vanyx
