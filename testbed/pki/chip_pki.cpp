/*
 * Generates P-256 keys with OpenSSL and uses them to sign, to verify and to issue device
 * certificates. create() fills one Impl, which the other methods only read. Public keys and
 * certificates cross the interface as DER and are parsed again for each check; a failed parse or
 * signature ends as false or empty Bytes, not as an exception.
 */
#include "testbed/pki/chip_pki.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vanyx::testbed {

namespace {

using PKey = std::shared_ptr<EVP_PKEY>;

PKey chipKeygen() { return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free); }

// A DER-coded ECDSA signature varies in length. The first EVP_DigestSign call, without a buffer,
// gives the upper bound (72 bytes for P-256); the second writes the signature and its real length,
// say 70, to which the result is trimmed. A failure gives empty Bytes, which chipVerify refuses.
Bytes chipSign(EVP_PKEY* key, const Bytes& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = 0;
  Bytes signature;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &size, data.data(), data.size()) == 1) {
    signature.resize(size);
    if (EVP_DigestSign(ctx, signature.data(), &size, data.data(), data.size()) == 1) signature.resize(size);
    else signature.clear();
  }
  EVP_MD_CTX_free(ctx);
  return signature;
}

bool chipVerify(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
  // The key is null when chipPublicFromDer could not parse its input, so malformed keys end here.
  if (!key || signature.empty()) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Bytes chipPublicDer(EVP_PKEY* key) {
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself; it belongs to this function
  // until OPENSSL_free.
  unsigned char* out = nullptr;
  const int size = i2d_PUBKEY(key, &out);
  if (size <= 0) return {};
  Bytes der(out, out + size);
  OPENSSL_free(out);
  return der;
}

PKey chipPublicFromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  return PKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

Bytes chipCertificate(EVP_PKEY* subject, EVP_PKEY* issuer, const std::string& name) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 64);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_NAME* subjectName = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subjectName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  // The issuer name is the same whichever key signs, so certificates from `ca` and `otherCa` can
  // be told apart only by checking the signature.
  X509_NAME* issuerName = X509_get_issuer_name(cert);
  X509_NAME_add_entry_by_txt(issuerName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("chip test CA"), -1,
                             -1, 0);
  X509_set_pubkey(cert, subject);
  X509_sign(cert, issuer, EVP_sha256());
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert, &out);
  Bytes der;
  if (size > 0) der.assign(out, out + size);
  OPENSSL_free(out);
  X509_free(cert);
  return der;
}

}  // namespace

struct ChipPki::Impl {
  PKey ca;
  PKey otherCa;
  PKey server;
  Bytes serverPublic;
  Bytes caSignature;
};

std::shared_ptr<ChipPki> ChipPki::create() {
  std::shared_ptr<ChipPki> pki(new ChipPki());
  pki->impl_ = std::make_unique<Impl>();
  pki->impl_->ca = chipKeygen();
  pki->impl_->otherCa = chipKeygen();
  pki->impl_->server = chipKeygen();
  pki->impl_->serverPublic = chipPublicDer(pki->impl_->server.get());
  // Needs both the CA key and serverPublic from the lines above: the signature covers exactly the
  // DER bytes that serverPublicKey() hands out.
  pki->impl_->caSignature = chipSign(pki->impl_->ca.get(), pki->impl_->serverPublic);
  return pki;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
ChipPki::~ChipPki() = default;

Bytes ChipPki::serverPublicKey() const { return impl_->serverPublic; }
Bytes ChipPki::caSignatureOfServerKey() const { return impl_->caSignature; }
Bytes ChipPki::signWithServerKey(const Bytes& data) const { return chipSign(impl_->server.get(), data); }

// Checks against the key passed in, not the server key held here; verifyCaSignature over the same
// DER bytes ties that key to the CA.
bool ChipPki::verifyServerSignature(const Bytes& publicKey, const Bytes& data, const Bytes& signature) const {
  return verifyWithPublicKey(publicKey, data, signature);
}

bool ChipPki::verifyCaSignature(const Bytes& data, const Bytes& signature) const {
  return chipVerify(impl_->ca.get(), data, signature);
}

ChipPki::DeviceIdentity ChipPki::issueDevice(const std::string& name, bool fromOtherCa) const {
  DeviceIdentity identity;
  PKey key = chipKeygen();
  identity.certificate = chipCertificate(key.get(), (fromOtherCa ? impl_->otherCa : impl_->ca).get(), name);
  // The shared_ptr<void> keeps EVP_PKEY_free as its deleter, so the identity owns its key and may
  // outlive this ChipPki.
  identity.key = key;
  return identity;
}

Bytes ChipPki::signWithDeviceKey(const DeviceIdentity& identity, const Bytes& data) {
  return chipSign(static_cast<EVP_PKEY*>(identity.key.get()), data);
}

bool ChipPki::certificateIsTrusted(const Bytes& certificate, Bytes* devicePublicKey) const {
  const unsigned char* p = certificate.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (!cert) return false;
  const bool trusted = X509_verify(cert, impl_->ca.get()) == 1;
  // X509_get0_pubkey only lends the key, so it is copied out as DER before X509_free. For a
  // refused certificate the output stays untouched.
  if (trusted && devicePublicKey) *devicePublicKey = chipPublicDer(X509_get0_pubkey(cert));
  X509_free(cert);
  return trusted;
}

bool ChipPki::verifyWithPublicKey(const Bytes& publicKey, const Bytes& data, const Bytes& signature) {
  auto key = chipPublicFromDer(publicKey);
  return chipVerify(key.get(), data, signature);
}

}  // namespace vanyx::testbed
