// SimulatedProvisioningDevice: the device side of PB-GATT provisioning, written from the Mesh Profile
// independently of the SDK's states: it takes the phone's provisioning PDUs (whole or in SAR segments),
// keeps its own transcript, does its own P-256 ECDH with OpenSSL, confirms, and decrypts the provisioning
// data into the keys and address it was given. Fault switches make it misbehave at a chosen step.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx::testbed {

enum class SimulatedProvisioningStep { invite, start, publicKey, confirmation, random, data };

// Fault switches of the simulated device.
struct SimulatedProvisioningFaults {
  std::optional<SimulatedProvisioningStep> silentAt;           // answers nothing at this step
  std::optional<SimulatedProvisioningStep> failedPduAt;        // answers Failed (03 09 02) at this step
  bool segmentedPublicKey = false;        // its key as 43 / 83 / 83 / C3
  bool firstThenLastPublicKey = false;    // its key as 43 then C3
  bool continuationBeforeFirst = false;   // a stray 83 before the key
  bool offCurvePublicKey = false;         // 64 bytes that are no point of P-256
  bool reflectPublicKey = false;          // the phone's key sent back
  bool reflectConfirmation = false;       // the phone's confirmation sent back
  bool wrongConfirmation = false;         // a confirmation its random does not confirm
  bool shortCapabilities = false;         // a Capabilities PDU cut to 10 bytes
  bool otherAnswerBeforeComplete = false; // an unknown PDU type before Complete
  std::optional<SimulatedProvisioningStep> rawAnswerAt;        // answers rawAnswer alone at this step
  Bytes rawAnswer;
};

class SimulatedProvisioningDevice {
 public:
  using Step = SimulatedProvisioningStep;
  using Faults = SimulatedProvisioningFaults;
  struct Received {
    Bytes netKey, keyIndex, flags, ivIndex;
    uint16_t unicastAddress = 0;
  };

  explicit SimulatedProvisioningDevice(uint8_t elements = 1, Faults faults = {});
  ~SimulatedProvisioningDevice();

  // One write of the phone; answers the notifications the device sends back.
  std::vector<Bytes> receive(const Bytes& write);

  // The provisioning data it decrypted, and the device key it derived (empty until then).
  std::optional<Received> received() const;
  Bytes deviceKey() const;
  std::vector<Step> stepsSeen() const;

 private:
  std::vector<Bytes> handle(const Bytes& pdu);

  mutable std::mutex mutex_;
  uint8_t elements_;
  Faults faults_;
  Bytes sar_;
  Bytes invite_, capabilities_, start_, provisionerKey_, deviceKeyPublic_, secret_;
  Bytes provisionerConfirmation_, provisionerRandom_, deviceRandom_, deviceKey_;
  std::optional<Received> received_;
  std::vector<Step> steps_;
  void* keyPair_ = nullptr;  // EVP_PKEY
};

}  // namespace vanyx::testbed
