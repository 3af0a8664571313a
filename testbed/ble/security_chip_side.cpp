/*
 * Plays the chip's half of a certificate exchange made of commands 21, 22 and 23. Command 21
 * settles the server key and hands out a random, 22 checks the signature over that random and
 * returns the device certificate, and 23 signs the cloud's random with the device key. The key and
 * random stored by 21 are what 22 verifies against, so 22 is refused before a 21 has succeeded; 23
 * depends on neither. The fault given at construction spoils a chosen step.
 */
#include "testbed/ble/security_chip_side.h"

#include <openssl/rand.h>

namespace vanyx::testbed {

namespace {

constexpr uint8_t kChipAccepted = 0x00;
constexpr uint8_t kChipRefused = 0x01;

// The length of the DER element at the start of `bytes` (short or one/two-byte long form); 0 when unreadable.
size_t chipDerLength(const Bytes& bytes, size_t offset) {
  if (bytes.size() < offset + 2) return 0;
  const uint8_t first = bytes[offset + 1];
  if (first < 0x80) return 2 + first;
  const size_t count = first & 0x7F;
  // Turns down the indefinite form (count 0) and lengths over two bytes. For 30 82 01 22 the count
  // is 2 and the length 290, so the element takes 294 bytes; the caller must check that they are
  // present.
  if (count == 0 || count > 2 || bytes.size() < offset + 2 + count) return 0;
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length = (length << 8) | bytes[offset + 2 + i];
  return 2 + count + length;
}

}  // namespace

// Members initialise in declaration order, so pki_ must be declared before identity_, which is
// issued through it.
SecurityChipSide::SecurityChipSide(std::shared_ptr<ChipPki> pki, const std::string& name, Fault fault)
    : pki_(std::move(pki)), fault_(fault), identity_(pki_->issueDevice(name, fault == Fault::untrustedCertificate)) {}

std::optional<Bytes> SecurityChipSide::answer(uint16_t type, const Bytes& payload) {
  if (type < 21 || type > 23) return std::nullopt;
  std::lock_guard lock(mutex_);
  commands_.push_back(type);
  // The code below reads payload[0] and copies from begin() + 1, so an empty payload has to stop
  // here.
  if (payload.empty()) return Bytes{kChipRefused};
  if (type == 21) {
    if (fault_ == Fault::refuseServerKey) return Bytes{kChipRefused};
    if (payload[0] == 0x01) {
      const Bytes rest(payload.begin() + 1, payload.end());
      const size_t keyLength = chipDerLength(rest, 0);
      // At least one byte must remain after the key for the signature.
      if (keyLength == 0 || keyLength >= rest.size()) return Bytes{kChipRefused};
      const Bytes key(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(keyLength));
      const Bytes signature(rest.begin() + static_cast<std::ptrdiff_t>(keyLength), rest.end());
      if (!pki_->verifyCaSignature(key, signature)) return Bytes{kChipRefused};
      serverKey_ = key;
      accepted_ = true;
    } else {
      serverKey_ = pki_->serverPublicKey();  // a bound chip keeps the key it was given at pairing
    }
    // Each accepted 21 replaces the random, so a signature over an earlier one no longer passes
    // 22.
    random_.assign(16, 0);
    RAND_bytes(random_.data(), static_cast<int>(random_.size()));
    Bytes reply{kChipAccepted};
    reply.insert(reply.end(), random_.begin(), random_.end());
    return reply;
  }
  if (type == 22) {
    if (fault_ == Fault::silentRandom) return std::nullopt;
    const Bytes signature(payload.begin() + 1, payload.end());
    if (fault_ == Fault::refuseRandom || payload[0] != 0x00 || serverKey_.empty() ||
        !ChipPki::verifyWithPublicKey(serverKey_, random_, signature)) {
      return Bytes{kChipRefused};
    }
    Bytes reply{kChipAccepted, 0x00};
    reply.insert(reply.end(), identity_.certificate.begin(), identity_.certificate.end());
    return reply;
  }
  if (fault_ == Fault::refuseCloudRandom || payload[0] != 0x00) return Bytes{kChipRefused};
  Bytes cloudRandom(payload.begin() + 1, payload.end());
  // The extra byte gives a well-formed signature over different data, which fails against the
  // random that was sent.
  if (fault_ == Fault::wrongProof) cloudRandom.push_back(0xFF);
  Bytes reply{kChipAccepted};
  const Bytes proof = ChipPki::signWithDeviceKey(identity_, cloudRandom);
  reply.insert(reply.end(), proof.begin(), proof.end());
  return reply;
}

std::vector<uint16_t> SecurityChipSide::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool SecurityChipSide::serverKeyAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

}  // namespace vanyx::testbed
