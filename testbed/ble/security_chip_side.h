// SecurityChipSide: the encryption chip of a simulated Security device: it answers the chip certificate
// commands 21 (the cloud's server key with the CA's signature, checked for real), 22 (the cloud's signature of
// the chip's random, checked against that key; answered with the device certificate) and 23 (the cloud's
// random, answered with the device key's signature over it). Chosen faults make it refuse a command, take
// command 22 and never answer it, hold a certificate of an untrusted CA, or prove the wrong thing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "testbed/pki/chip_pki.h"

namespace vanyx::testbed {

class SecurityChipSide {
 public:
  enum class Fault {
    none,
    refuseServerKey,
    refuseRandom,
    silentRandom,
    refuseCloudRandom,
    untrustedCertificate,
    wrongProof
  };

  SecurityChipSide(std::shared_ptr<ChipPki> pki, const std::string& name, Fault fault = Fault::none);

  // The answer payload to a chip command (21, 22 or 23); none for any other type and for a command it stays
  // silent on.
  std::optional<Bytes> answer(uint16_t type, const Bytes& payload);
  // The command types the chip answered, in order, and whether it accepted a server key.
  std::vector<uint16_t> commands() const;
  bool serverKeyAccepted() const;

 private:
  std::shared_ptr<ChipPki> pki_;
  Fault fault_;
  ChipPki::DeviceIdentity identity_;
  mutable std::mutex mutex_;
  Bytes serverKey_;
  Bytes random_;
  bool accepted_ = false;
  std::vector<uint16_t> commands_;
};

}  // namespace vanyx::testbed
