// ChipPki: the key world of the chip certificate check, shared by the test cloud and the simulated devices'
// chips: a test CA (P-256), the cloud's server key with the CA's signature over it, and device identities
// (a P-256 key and an X.509 certificate the CA issued). All made at test time with OpenSSL.
//
// The scheme the cloud and the chips agree on (the phone only relays): the server public key travels as its
// DER SubjectPublicKeyInfo, every signature is ECDSA over SHA-256 in DER; the cloud's "encryption" of the
// device's random is its server key's signature over it, the device's answer to the cloud's random its own
// key's signature over it; the device certificate travels as DER.
#pragma once

#include <memory>
#include <string>

#include "foundation/bytes.h"

namespace vanyx::testbed {

class ChipPki {
 public:
  // A fresh CA and server key.
  static std::shared_ptr<ChipPki> create();
  ~ChipPki();

  Bytes serverPublicKey() const;
  Bytes caSignatureOfServerKey() const;
  Bytes signWithServerKey(const Bytes& data) const;
  bool verifyServerSignature(const Bytes& publicKey, const Bytes& data, const Bytes& signature) const;
  bool verifyCaSignature(const Bytes& data, const Bytes& signature) const;

  // A device identity: its key and the CA's certificate for it. `fromOtherCa` issues it from a CA the cloud
  // does not trust.
  struct DeviceIdentity {
    std::shared_ptr<void> key;  // EVP_PKEY
    Bytes certificate;          // DER
  };
  DeviceIdentity issueDevice(const std::string& name, bool fromOtherCa = false) const;
  static Bytes signWithDeviceKey(const DeviceIdentity& identity, const Bytes& data);
  // Whether the certificate was issued by this CA; its public key (DER) when it was.
  bool certificateIsTrusted(const Bytes& certificate, Bytes* devicePublicKey) const;
  // Whether `signature` over `data` was made by the key whose DER public key is `publicKey`.
  static bool verifyWithPublicKey(const Bytes& publicKey, const Bytes& data, const Bytes& signature);

  struct Impl;

 private:
  ChipPki() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vanyx::testbed
