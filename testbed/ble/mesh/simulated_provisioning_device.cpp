/*
 * Plays the device's half of a provisioning handshake in memory. receive() reassembles the phone's
 * writes into whole PDUs and handle() answers each with notifications that already carry their
 * proxy header byte. Every step stores its part of the transcript, and the later steps derive
 * their keys from those stored fields, so the results match the phone's only when it goes through
 * invite, start, public key, confirmation, random and data in that order. One mutex covers the
 * reassembly, the handshake state and the getters.
 */
#include "testbed/ble/mesh/simulated_provisioning_device.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "foundation/crypto/ccm.h"
#include "foundation/crypto/cmac.h"
#include "testbed/ble/mesh/mesh_node_core.h"

namespace vanyx::testbed {
namespace {

// The SDK function takes the data first and the key second, the reverse of this wrapper. A missing
// result becomes an exception, so callers use the MAC unchecked.
Bytes provDevCmac(const Bytes& key, const Bytes& data) {
  auto mac = vanyxsdk_aesCMAC(data, key);
  if (!mac) throw std::runtime_error("AES-CMAC failed");
  return *mac;
}
Bytes provDevAscii(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes provDevCat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes provDevRandom(size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// The caller owns the returned key; here the constructor stores it and the destructor frees it.
EVP_PKEY* provDevKeyPair() {
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
}

// The first call passes no buffer and only asks for the length, the second fills the point. An
// uncompressed P-256 point is 65 bytes, 0x04 and two 32-byte coordinates, of which the mesh PDU
// carries the last 64.
Bytes provDevPublicKey(EVP_PKEY* key) {
  size_t length = 0;
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
  Bytes point(length);
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
  return Bytes(point.begin() + 1, point.end());  // drop 0x04
}

// The ECDH secret with the phone's 64-byte key; empty when it is no point of P-256.
Bytes provDevSecret(EVP_PKEY* own, const Bytes& peer64) {
  // OpenSSL expects an encoded point, so the 0x04 that marks the uncompressed form is put back in
  // front of the bare coordinates.
  Bytes point{0x04};
  point.insert(point.end(), peer64.begin(), peer64.end());
  // The parameters only point into `point`, so it must stay alive and unresized until
  // EVP_PKEY_fromdata has run.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("P-256"), 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                         OSSL_PARAM_construct_end()};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> fromCtx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                       EVP_PKEY_CTX_free);
  EVP_PKEY* peer = nullptr;
  if (!fromCtx || EVP_PKEY_fromdata_init(fromCtx.get()) != 1 ||
      EVP_PKEY_fromdata(fromCtx.get(), &peer, EVP_PKEY_PUBLIC_KEY, params) != 1)
    return {};
  // Takes ownership at once, so the early return below frees the peer key too.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peerKey(peer, EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(own, nullptr), EVP_PKEY_CTX_free);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t length = 32;
  Bytes secret(32);
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1)
    return {};
  secret.resize(length);
  return secret;
}

}  // namespace

SimulatedProvisioningDevice::SimulatedProvisioningDevice(uint8_t elements, Faults faults)
    : elements_(elements), faults_(faults) {
  keyPair_ = provDevKeyPair();
}

SimulatedProvisioningDevice::~SimulatedProvisioningDevice() { EVP_PKEY_free(static_cast<EVP_PKEY*>(keyPair_)); }

std::vector<Bytes> SimulatedProvisioningDevice::receive(const Bytes& write) {
  std::lock_guard lock(mutex_);
  // The low six bits are the proxy message type, 0x03 for provisioning, and the top two are the
  // SAR field. 0x43, 0x83 and 0xC3 are thus the first, middle and last segment of one provisioning
  // PDU. Other types get no answer.
  if (write.empty() || (write[0] & 0x3F) != 0x03) return {};
  const Bytes body(write.begin() + 1, write.end());
  switch (write[0] >> 6) {
    case 0:
      return handle(body);
    case 1:
      // A first segment replaces whatever an unfinished message left behind.
      sar_ = body;
      return {};
    case 2:
      sar_.insert(sar_.end(), body.begin(), body.end());
      return {};
    default:
      sar_.insert(sar_.end(), body.begin(), body.end());
      // Empties the buffer as it hands the PDU over, so the next message starts clean.
      return handle(std::exchange(sar_, {}));
  }
}

std::vector<Bytes> SimulatedProvisioningDevice::handle(const Bytes& pdu) {
  if (pdu.empty()) return {};
  const uint8_t type = pdu[0];
  const Bytes params(pdu.begin() + 1, pdu.end());
  const Step step = type == 0x00 ? Step::invite
                    : type == 0x02 ? Step::start
                    : type == 0x03 ? Step::publicKey
                    : type == 0x05 ? Step::confirmation
                    : type == 0x06 ? Step::random
                                   : Step::data;
  // Recorded before the fault switches, so stepsSeen() also lists steps that were silenced or
  // refused. A fault that returns here skips the switch below, and nothing of that PDU enters the
  // transcript.
  steps_.push_back(step);
  if (faults_.silentAt == step) return {};
  if (faults_.failedPduAt == step) return {Bytes{0x03, 0x09, 0x02}};
  if (faults_.rawAnswerAt == step) return {faults_.rawAnswer};
  auto* key = static_cast<EVP_PKEY*>(keyPair_);
  const Bytes authValue(16, 0x00);
  // Reads the fields when called, so the confirmation and random steps get the same key as long as
  // no field changes between them. The order of the five inputs is part of the derivation.
  auto confirmationKey = [&] {
    const Bytes inputs = provDevCat({invite_, capabilities_, start_, provisionerKey_, deviceKeyPublic_});
    return MeshCoreCrypto::k1(secret_, MeshCoreCrypto::s1(inputs), provDevAscii("prck"));
  };
  switch (type) {
    case 0x00: {
      invite_ = params;
      capabilities_ = Bytes{elements_, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
      Bytes answer = provDevCat({Bytes{0x03, 0x01}, capabilities_});
      // The full answer is 2 + 11 = 13 bytes; cut to 10 it keeps 8 bytes of capabilities, while
      // the transcript keeps all 11.
      if (faults_.shortCapabilities) answer.resize(10);
      return {answer};
    }
    case 0x02:
      start_ = params;
      return {};
    case 0x03: {
      provisionerKey_ = params;
      deviceKeyPublic_ = provDevPublicKey(key);
      Bytes sent = deviceKeyPublic_;
      if (faults_.reflectPublicKey) sent = provisionerKey_;
      if (faults_.offCurvePublicKey) sent = Bytes(64, 0x11);
      secret_ = provDevSecret(key, provisionerKey_);
      // The transcript has to hold the key the phone was really sent. The secret above still comes
      // from the true key pair.
      if (faults_.reflectPublicKey || faults_.offCurvePublicKey) deviceKeyPublic_ = sent;
      std::vector<Bytes> out;
      if (faults_.continuationBeforeFirst) out.push_back(provDevCat({Bytes{0x83}, Bytes(sent.begin(), sent.begin() + 10)}));
      if (faults_.segmentedPublicKey) {
        // The 64 bytes go out as 18 + 19 + 19 + 8. The first segment also carries the PDU type, so
        // no notification exceeds 20 bytes, the payload of the default ATT MTU of 23.
        out.push_back(provDevCat({Bytes{0x43, 0x03}, Bytes(sent.begin(), sent.begin() + 18)}));
        out.push_back(provDevCat({Bytes{0x83}, Bytes(sent.begin() + 18, sent.begin() + 37)}));
        out.push_back(provDevCat({Bytes{0x83}, Bytes(sent.begin() + 37, sent.begin() + 56)}));
        out.push_back(provDevCat({Bytes{0xC3}, Bytes(sent.begin() + 56, sent.end())}));
      } else if (faults_.firstThenLastPublicKey) {
        out.push_back(provDevCat({Bytes{0x43, 0x03}, Bytes(sent.begin(), sent.begin() + 30)}));
        out.push_back(provDevCat({Bytes{0xC3}, Bytes(sent.begin() + 30, sent.end())}));
      } else {
        out.push_back(provDevCat({Bytes{0x03, 0x03}, sent}));
      }
      return out;
    }
    case 0x05: {
      provisionerConfirmation_ = params;
      // Kept for the random step: the confirmation commits the device to this value before it is
      // disclosed.
      deviceRandom_ = provDevRandom(16);
      Bytes confirmation = provDevCmac(confirmationKey(), provDevCat({deviceRandom_, authValue}));
      if (faults_.wrongConfirmation) confirmation[0] ^= 0x01;
      if (faults_.reflectConfirmation) confirmation = provisionerConfirmation_;
      return {provDevCat({Bytes{0x03, 0x05}, confirmation})};
    }
    case 0x06: {
      provisionerRandom_ = params;
      // Recomputes the phone's confirmation from the random it has now revealed; the device's own
      // random is given away only on a match.
      const Bytes expected = provDevCmac(confirmationKey(), provDevCat({provisionerRandom_, authValue}));
      if (expected != provisionerConfirmation_) return {Bytes{0x03, 0x09, 0x04}};  // Confirmation Failed
      return {provDevCat({Bytes{0x03, 0x06}, deviceRandom_})};
    }
    case 0x07: {
      const Bytes inputs = provDevCat({invite_, capabilities_, start_, provisionerKey_, deviceKeyPublic_});
      const Bytes salt = MeshCoreCrypto::s1(provDevCat({MeshCoreCrypto::s1(inputs), provisionerRandom_, deviceRandom_}));
      // The session key, nonce and device key all come from this one intermediate key and differ
      // only in their label.
      const Bytes t = provDevCmac(salt, secret_);
      const Bytes sessionKey = provDevCmac(t, provDevAscii("prsk"));
      const Bytes nonce = provDevCmac(t, provDevAscii("prsn"));
      // The CMAC gives 16 bytes; the CCM nonce is the last 13.
      const Bytes sessionNonce(nonce.begin() + 3, nonce.end());
      deviceKey_ = provDevCmac(t, provDevAscii("prdk"));
      // 25 bytes of encrypted data and an 8-byte MIC.
      if (params.size() != 33) return {Bytes{0x03, 0x09, 0x02}};
      const Bytes cipher(params.begin(), params.begin() + 25);
      const Bytes mic(params.begin() + 25, params.end());
      auto plain = vanyxsdk_aes128CCMDecrypt(cipher, sessionKey, sessionNonce, mic);
      if (!plain || plain->size() != 25) return {Bytes{0x03, 0x09, 0x03}};  // Decryption Failed
      Received r;
      // The layout is 16 + 2 + 1 + 4 + 2 = 25 bytes. The address is big-endian: 01 02 gives
      // 0x0102.
      r.netKey.assign(plain->begin(), plain->begin() + 16);
      r.keyIndex.assign(plain->begin() + 16, plain->begin() + 18);
      r.flags.assign(plain->begin() + 18, plain->begin() + 19);
      r.ivIndex.assign(plain->begin() + 19, plain->begin() + 23);
      r.unicastAddress = static_cast<uint16_t>((*plain)[23] << 8 | (*plain)[24]);
      received_ = r;
      std::vector<Bytes> out;
      if (faults_.otherAnswerBeforeComplete) out.push_back(Bytes{0x03, 0x0A});
      out.push_back(Bytes{0x03, 0x08});
      return out;
    }
    default:
      return {Bytes{0x03, 0x09, 0x02}};
  }
}

std::optional<SimulatedProvisioningDevice::Received> SimulatedProvisioningDevice::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}
Bytes SimulatedProvisioningDevice::deviceKey() const {
  std::lock_guard lock(mutex_);
  return deviceKey_;
}
std::vector<SimulatedProvisioningDevice::Step> SimulatedProvisioningDevice::stepsSeen() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

}  // namespace vanyx::testbed
