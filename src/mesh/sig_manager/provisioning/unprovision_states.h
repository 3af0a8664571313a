// The PB-GATT provisioning protocol as the phone runs it against one unprovisioned device: a chain of
// states (Invite, Start, Public Key, Confirmation, Random, Data), each of which writes its PDU through the
// node that owns it, waits for the device's answer with a time-out, checks it and hands what it learned
// back to the node. Always FIPS P-256, no OOB public key, no OOB authentication. Also the two value types
// of the chain, InviteCapabilities and ProvisioningData, and the transcript the node keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

#include <initializer_list>

namespace vanyx {

class VanyxECDHService;
class VanyxSIGMeshGCDTimer;

// Failure codes of the chain (domain "com.vanyx.meshprovisionerror").
enum VanyxMeshProvisionErrorCode : int64_t {
  kMeshProvisionUnexpectedCapabilities = 602,
  kMeshProvisionInviteTimeout = 603,
  kMeshProvisionPublicKeyError = 605,
  kMeshProvisionPublicKeyTimeout = 606,
  kMeshProvisionConfirmationError = 607,
  kMeshProvisionConfirmationTimeout = 608,
  kMeshProvisionRandomError = 609,
  kMeshProvisionRandomTimeout = 610,
  kMeshProvisionDataError = 611,
  kMeshProvisionDataTimeout = 612,
};

struct InviteCapabilities {
  int32_t elementCount = 0;
  uint16_t algorithm = 0;
  uint8_t publicKeyAvailability = 0;
  uint8_t staticOOBAvailability = 0;
  uint8_t outputOOBSize = 0;
  uint8_t inputOOBSize = 0;
};

struct ProvisioningData {
  Bytes netKey;       // 16
  Bytes keyIndex;     // 2, big-endian
  Bytes flags;        // 1
  Bytes ivIndex;      // 4, big-endian
  Bytes unicastAddr;  // 2, big-endian
  std::string friendlyName = "ZV Mesh Node";  // never transmitted
  static ProvisioningData initWithNetKey(Bytes netKey, Bytes keyIndex, Bytes flags, Bytes ivIndex,
                                         std::string friendlyName, Bytes unicastAddress);
};

// What both sides of one provisioning have said and derived. Secrets in it are never logged.
struct ProvisioningTranscript {
  Bytes inviteData;                       // 1
  Bytes capabilitiesData;                 // 11
  Bytes startData;                        // 5
  Bytes provisionerPublicKey;             // 64
  Bytes devicePublicKey;                  // 64
  Bytes ecdhSecret;                       // 32
  Bytes authValue;                        // 16
  Bytes provisionerRandom;                // 16
  Bytes provisionerConfirmation;          // 16
  Bytes deviceConfirmation;               // 16
  Bytes deviceRandom;                     // 16
  Bytes deviceKey;                        // 16
  // ConfirmationInputs: invite, capabilities, start, provisioner key, device key (145 bytes).
  Bytes confirmationInputs() const;
};

// The node that owns a chain. It stores what the states report (the default operations do only that) and
// moves the provisioning on where noted; the states hold it weakly.
class ProvisioningTarget {
 public:
  virtual ~ProvisioningTarget() = default;
  // Takes one provisioning PDU piece for writing, in order behind the pieces taken before (a piece the link
  // has no room for waits for it). False when it can not be taken (the link is down): the state fails its
  // step then, as the device would only wait for the rest.
  [[nodiscard]] virtual bool writeData(const Bytes& data) = 0;
  // Writes the Start PDU, then switches to the Public Key state at once.
  virtual void writeHexDataString(std::string_view hex) = 0;
  virtual void finishWithErrorCode(int64_t code, const std::string& message) = 0;
  // The link's longest write without response.
  virtual size_t maximumWriteValueLength() const = 0;
  // Switches to the Data state.
  virtual void dataDistributionProvisioning() = 0;
  virtual ProvisioningData provisioningData() const = 0;

  // Reports. The four marked "moves on" are where the node continues the chain.
  virtual void generatedProvisioningInviteData(const Bytes& v) { store(&ProvisioningTranscript::inviteData, v); }
  virtual void receivedCapabilitiesData(const Bytes& v) { store(&ProvisioningTranscript::capabilitiesData, v); }
  virtual void parsedCapabilities(const InviteCapabilities& capabilities);  // moves on
  virtual void generatedProvisioningStartData(const Bytes& v) { store(&ProvisioningTranscript::startData, v); }
  virtual void generatedProvisionerPrivateKey(std::shared_ptr<VanyxECDHService> key);
  virtual void generatedProvisionerPublicKeyData(const Bytes& v) {
    store(&ProvisioningTranscript::provisionerPublicKey, v);
  }
  virtual void receivedDevicePublicKeyData(const Bytes& v) { store(&ProvisioningTranscript::devicePublicKey, v); }
  virtual void calculatedECDH(const Bytes& v) { store(&ProvisioningTranscript::ecdhSecret, v); }  // moves on
  virtual void receivedProvisionerUserInput(const Bytes& v) { store(&ProvisioningTranscript::authValue, v); }
  virtual void generatedProvisionerRandom(const Bytes& v) { store(&ProvisioningTranscript::provisionerRandom, v); }
  virtual void generatedProvisionerConfirmationValue(const Bytes& v) {
    store(&ProvisioningTranscript::provisionerConfirmation, v);
  }
  virtual void receivedDeviceConfirmationValue(const Bytes& v) {  // moves on
    store(&ProvisioningTranscript::deviceConfirmation, v);
  }
  virtual void receivedDeviceRandom(const Bytes& v) { store(&ProvisioningTranscript::deviceRandom, v); }
  virtual void calculatedDeviceKey(const Bytes& v) { store(&ProvisioningTranscript::deviceKey, v); }
  virtual void provisioningSucceeded(bool) {}  // moves on

  ProvisioningTranscript transcript() const;
  InviteCapabilities inviteCapabilities() const;

 protected:
  void store(Bytes ProvisioningTranscript::*field, const Bytes& value);

 private:
  mutable std::mutex mutex_;
  ProvisioningTranscript transcript_;
  InviteCapabilities capabilities_;
  std::shared_ptr<VanyxECDHService> privateKey_;
};

class UnprovisionBaseState : public std::enable_shared_from_this<UnprovisionBaseState> {
 public:
  static constexpr int64_t kDefaultTimeout = 10;

  explicit UnprovisionBaseState(std::weak_ptr<ProvisioningTarget> target) : target_(std::move(target)) {}
  virtual ~UnprovisionBaseState();

  // Sends the state's PDU (subclasses) and arms the time-out.
  virtual void execute();
  // One notification of the device; the base ignores it.
  virtual void handleRecivedData(const Bytes& data);
  virtual void handleActionTimeout() {}
  virtual const char* name() const = 0;

  void timeoutHandle();
  void cancelTimeout();
  std::shared_ptr<ProvisioningTarget> target() const { return target_.lock(); }
  void setTarget(std::weak_ptr<ProvisioningTarget> target) { target_ = std::move(target); }
  int64_t timeout() const { return timeout_; }
  void setTimeout(int64_t seconds) { timeout_ = seconds; }
  int64_t retryCount() const { return retryCount_; }
  void setRetryCount(int64_t count) { retryCount_ = count; }

 protected:
  void fail(int64_t code, const std::string& message);
  // Writes the pieces of one PDU in order; the first the target refuses fails the step with `code` and the
  // rest stay unwritten. Answers whether every piece was taken.
  [[nodiscard]] bool writePieces(ProvisioningTarget& target, std::initializer_list<Bytes> pieces, int64_t code);

 private:
  std::weak_ptr<ProvisioningTarget> target_;
  int64_t timeout_ = kDefaultTimeout;
  int64_t retryCount_ = 0;
  std::mutex timerMutex_;
  std::shared_ptr<VanyxSIGMeshGCDTimer> timer_;
};

class InviteProvisioningState : public UnprovisionBaseState {
 public:
  using UnprovisionBaseState::UnprovisionBaseState;
  void execute() override;
  // A Capabilities PDU of 13 bytes with at least one element moves on; anything else is 602.
  void handleRecivedData(const Bytes& data) override;
  void handleActionTimeout() override;
  const char* name() const override { return "Invite"; }
  int32_t duration = 5;  // 0 reads as 5
};

class StartProvisioningPDUState : public UnprovisionBaseState {
 public:
  explicit StartProvisioningPDUState(std::weak_ptr<ProvisioningTarget> target) : UnprovisionBaseState(std::move(target)) {
    setTimeout(0);
  }
  // Writes 03 02 00 00 00 00 00 whatever the capabilities; arms nothing.
  void execute() override;
  const char* name() const override { return "Start"; }
  InviteCapabilities inviteCapabilities;
};

class PublicKeyProvisioningState : public UnprovisionBaseState {
 public:
  using UnprovisionBaseState::UnprovisionBaseState;
  // A fresh P-256 key pair; its public key as one PDU when the link takes 66 bytes, else four segments.
  void execute() override;
  // The device key, whole or in segments (first, continuations, last; first then last also reassembles),
  // must be 64 bytes, a point on P-256 and not our own key; else 605.
  void handleRecivedData(const Bytes& data) override;
  void handleActionTimeout() override;
  const char* name() const override { return "PublicKey"; }

 private:
  void receivedDeviceKey(const Bytes& key);
  std::shared_ptr<VanyxECDHService> privateKey_;
  Bytes segmentedPublicKeyData_;
  uint32_t lastReceivedHeader_ = 0;
};

class ConfirmationProvisioningState : public UnprovisionBaseState {
 public:
  using UnprovisionBaseState::UnprovisionBaseState;
  void execute() override;
  void didReceiveUserInput(const std::string& input);
  void handleRecivedData(const Bytes& data) override;
  void handleActionTimeout() override;
  const char* name() const override { return "Confirmation"; }
};

class RandomConfirmationProvisioningState : public UnprovisionBaseState {
 public:
  using UnprovisionBaseState::UnprovisionBaseState;
  void execute() override;
  // The device random must confirm the device's confirmation (compared in constant time); a device
  // confirmation equal to ours is a reflection and refused. Else 609.
  void handleRecivedData(const Bytes& data) override;
  void handleActionTimeout() override;
  const char* name() const override { return "Random"; }
};

class DataDistributionProvisioningState : public UnprovisionBaseState {
 public:
  using UnprovisionBaseState::UnprovisionBaseState;
  // Derives the session key, nonce and device key, and sends the encrypted provisioning data (one 35-byte
  // PDU, or 20 + 16 bytes).
  void execute() override;
  // Complete ends in success; Failed and other headers are 611; any other type re-arms the wait.
  void handleRecivedData(const Bytes& data) override;
  void handleActionTimeout() override;
  const char* name() const override { return "Data"; }
};

// For known-answer tests only: the key pair the Public Key state uses and the random the Confirmation
// state draws, instead of fresh ones. Empty (fresh ones) unless a test sets them.
struct VanyxProvisioningTestSeam {
  std::function<std::shared_ptr<VanyxECDHService>()> keyPair;
  std::function<Bytes()> provisionerRandom;
};
void vanyxsdk_setProvisioningTestSeam(VanyxProvisioningTestSeam seam);

// The keys of the Data step (Mesh Profile 5.4.2.5): session key, session nonce (13 bytes), device key.
struct ProvisioningSessionKeys {
  Bytes sessionKey, sessionNonce, deviceKey;
  static ProvisioningSessionKeys derive(const ProvisioningTranscript& transcript);
};
// ConfirmationKey = k1(ECDHSecret, s1(ConfirmationInputs), "prck").
Bytes vanyxsdk_provisioningConfirmationKey(const ProvisioningTranscript& transcript);

}  // namespace vanyx
