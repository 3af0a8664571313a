/*
 * Runs the provisioner's side of Bluetooth mesh provisioning as a chain of states: invite, start,
 * public key, confirmation, random and data. A state typically writes its PDU, arms the base
 * class's timer, checks the answer and reports the result to the shared target. The target
 * collects these values in a transcript from which later steps derive their keys, so a step relies
 * on the earlier ones having stored their bytes exactly as exchanged. Failures go through fail(),
 * which stops the timer and ends the attempt with an error code.
 */
#include "mesh/sig_manager/provisioning/unprovision_states.h"

#include <fmt/format.h>

#include "foundation/crypto/compare.h"
#include "foundation/crypto/ecdh_service.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"

namespace vanyx {
namespace {

// The low six bits, 3, mark a provisioning PDU and the top two say which piece of it this is: 00
// complete, 01 first, 10 continuation, 11 last. So 0x43 is 01 followed by 000011.
constexpr uint8_t kPbComplete = 0x03, kPbFirst = 0x43, kPbContinuation = 0x83, kPbLast = 0xC3;
constexpr uint8_t kPduCapabilities = 0x01, kPduPublicKey = 0x03, kPduConfirmation = 0x05, kPduRandom = 0x06,
                  kPduData = 0x07, kPduComplete = 0x08, kPduFailed = 0x09;
constexpr size_t kProvisioningKeyLength = 64;
constexpr size_t kProvisioningCapabilitiesPdu = 13;  // header, type, 11 parameter bytes
// 25 bytes of provisioning data and the 8-byte integrity tag that CCM appends.
constexpr size_t kProvisioningEncryptedData = 33;

Bytes provisioningAscii(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes provisioningConcat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

Bytes provisioningPdu(std::initializer_list<uint8_t> head, const Bytes& body) {
  Bytes out(head);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct ProvisioningSeamTable {
  std::mutex mutex;
  VanyxProvisioningTestSeam seam;
};
ProvisioningSeamTable& provisioningSeamTable() {
  static NeverDestroyed<ProvisioningSeamTable> table;
  return *table;
}
// Returns a copy, so the functions in the seam are called without the table's lock held.
VanyxProvisioningTestSeam currentProvisioningSeam() {
  auto& table = provisioningSeamTable();
  std::lock_guard lock(table.mutex);
  return table.seam;
}

}  // namespace

void vanyxsdk_setProvisioningTestSeam(VanyxProvisioningTestSeam seam) {
  auto& table = provisioningSeamTable();
  std::lock_guard lock(table.mutex);
  table.seam = std::move(seam);
}

// Sizes are not checked here. DataDistributionProvisioningState::execute() later requires the
// network key, key index, flags, IV index and address to come to 25 bytes together, as in 16 + 2 +
// 1 + 4 + 2; the friendly name is not sent.
ProvisioningData ProvisioningData::initWithNetKey(Bytes netKey, Bytes keyIndex, Bytes flags, Bytes ivIndex,
                                                  std::string friendlyName, Bytes unicastAddress) {
  ProvisioningData data;
  data.netKey = std::move(netKey);
  data.keyIndex = std::move(keyIndex);
  data.flags = std::move(flags);
  data.ivIndex = std::move(ivIndex);
  data.friendlyName = std::move(friendlyName);
  data.unicastAddr = std::move(unicastAddress);
  return data;
}

// The order is fixed by the mesh standard, since the device hashes the same bytes. The parts are
// stored without header and PDU type: 1 byte of invite, 11 of capabilities, 5 of start and two
// keys of 64, 145 in all. One differing byte gives another salt and the confirmation check fails.
Bytes ProvisioningTranscript::confirmationInputs() const {
  return provisioningConcat({&inviteData, &capabilitiesData, &startData, &provisionerPublicKey, &devicePublicKey});
}

Bytes vanyxsdk_provisioningConfirmationKey(const ProvisioningTranscript& transcript) {
  VanyxSDKOpenSSLHelper helper;
  const Bytes salt = helper.calculateSalt(transcript.confirmationInputs());
  return helper.calculateK1WithN(transcript.ecdhSecret, salt, provisioningAscii("prck"));
}

ProvisioningSessionKeys ProvisioningSessionKeys::derive(const ProvisioningTranscript& transcript) {
  VanyxSDKOpenSSLHelper helper;
  const Bytes confirmationSalt = helper.calculateSalt(transcript.confirmationInputs());
  // Chaining the first salt with both randoms ties the session to this exchange, so derive() has
  // to wait until the device's random is stored.
  const Bytes provisioningSalt = helper.calculateSalt(
      provisioningConcat({&confirmationSalt, &transcript.provisionerRandom, &transcript.deviceRandom}));
  // calculateCMAC takes the message first and the key second: the secret is the message here and
  // the salt the key. The result then keys three CMACs that differ only in their label.
  const Bytes t = helper.calculateCMAC(transcript.ecdhSecret, provisioningSalt);
  ProvisioningSessionKeys keys;
  keys.sessionKey = helper.calculateCMAC(provisioningAscii("prsk"), t);
  const Bytes nonce = helper.calculateCMAC(provisioningAscii("prsn"), t);
  // CCM gets a 13-byte nonce, the last 13 of the 16 CMAC bytes, hence the offset 3. A result of
  // another length leaves the nonce empty.
  if (nonce.size() == 16) keys.sessionNonce.assign(nonce.begin() + 3, nonce.end());
  keys.deviceKey = helper.calculateCMAC(provisioningAscii("prdk"), t);
  return keys;
}

// --- The node's side of the reports ------------------------------------------------------------------------

void ProvisioningTarget::store(Bytes ProvisioningTranscript::*field, const Bytes& value) {
  std::lock_guard lock(mutex_);
  transcript_.*field = value;
}

void ProvisioningTarget::parsedCapabilities(const InviteCapabilities& capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_ = capabilities;
}

void ProvisioningTarget::generatedProvisionerPrivateKey(std::shared_ptr<VanyxECDHService> key) {
  std::lock_guard lock(mutex_);
  privateKey_ = std::move(key);
}

// A copy taken under the lock: values stored afterwards do not show in it, so callers store first
// and then ask for a snapshot.
ProvisioningTranscript ProvisioningTarget::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

InviteCapabilities ProvisioningTarget::inviteCapabilities() const {
  std::lock_guard lock(mutex_);
  return capabilities_;
}

// --- Base --------------------------------------------------------------------------------------------------

UnprovisionBaseState::~UnprovisionBaseState() { cancelTimeout(); }

// Arms the time-out; states that wait for an answer call it after writing their PDU. A timeout of
// zero or less arms nothing, so the wait has no limit. The timer holds the state weakly, so a
// pending one does not keep a finished state alive.
void UnprovisionBaseState::execute() {
  if (timeout_ <= 0) return;
  std::weak_ptr<UnprovisionBaseState> weak = weak_from_this();
  auto timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(static_cast<double>(timeout_), false, mainQueue(),
                                                                    [weak] {
                                                                      if (auto self = weak.lock()) self->timeoutHandle();
                                                                    });
  // Arming again replaces the earlier timer, which would otherwise still fire and use up a retry.
  // It is invalidated outside the lock.
  std::shared_ptr<VanyxSIGMeshGCDTimer> previous;
  {
    std::lock_guard lock(timerMutex_);
    previous = std::exchange(timer_, std::move(timer));
  }
  if (previous) previous->invalidate();
}

void UnprovisionBaseState::handleRecivedData(const Bytes&) {}

// An expiry spends one retry and runs execute() again. With retryCount_ at 2, the first and second
// expiry repeat the step and the third reports the time-out.
void UnprovisionBaseState::timeoutHandle() {
  {
    std::lock_guard lock(timerMutex_);
    timer_.reset();
  }
  if (retryCount_ >= 1) {
    --retryCount_;
    execute();
    return;
  }
  handleActionTimeout();
}

void UnprovisionBaseState::cancelTimeout() {
  std::shared_ptr<VanyxSIGMeshGCDTimer> timer;
  {
    std::lock_guard lock(timerMutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
}

// The timer goes first, so a pending expiry does not restart the step or report a second error
// after this one. With the target gone, only the log entry remains.
void UnprovisionBaseState::fail(int64_t code, const std::string& message) {
  cancelTimeout();
  VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "[STANDARD ACTIVATOR]: provisioning {} failed: {} {}", name(), code,
             message);
  if (auto t = target()) t->finishWithErrorCode(code, message);
}

// Sends the pieces in order and stops at the first one refused, since the device could not join a
// PDU with a gap. On false, fail() has already reported the error, so callers need not report it
// again.
bool UnprovisionBaseState::writePieces(ProvisioningTarget& target, std::initializer_list<Bytes> pieces, int64_t code) {
  for (const auto& piece : pieces) {
    if (target.writeData(piece)) continue;
    fail(code, "the link refused the provisioning PDU");
    return false;
  }
  return true;
}

// --- Invite ------------------------------------------------------------------------------------------------

void InviteProvisioningState::execute() {
  // Zero is replaced before the value is used, because the byte sent and the byte in the
  // transcript must be the same: a duration of 5 sends 03 00 05 and stores 05.
  if (duration == 0) duration = 5;
  auto t = target();
  if (!t) return;
  const uint8_t attention = static_cast<uint8_t>(duration);
  t->generatedProvisioningInviteData(Bytes{attention});
  // Unsent, the invite is as unanswered as one the device ignored.
  if (!writePieces(*t, {vanyxsdk_dataFromHexString(fmt::format("03 00 {:02x}", attention))}, kMeshProvisionInviteTimeout)) {
    return;
  }
  UnprovisionBaseState::execute();
}

void InviteProvisioningState::handleRecivedData(const Bytes& data) {
  cancelTimeout();
  auto t = target();
  if (!t) return;
  // The fields are read at fixed offsets: a short PDU, or a device without elements, is the wrong answer.
  if (data.size() != kProvisioningCapabilitiesPdu || data[0] != kPbComplete || data[1] != kPduCapabilities ||
      data[2] == 0) {
    fail(kMeshProvisionUnexpectedCapabilities, "Unexpected message type received, Expected: 0301");
    return;
  }
  InviteCapabilities capabilities;
  capabilities.elementCount = data[2];
  capabilities.algorithm = static_cast<uint16_t>(data[3] << 8 | data[4]);
  capabilities.publicKeyAvailability = data[5];
  capabilities.staticOOBAvailability = data[6];
  capabilities.outputOOBSize = data[7];
  capabilities.inputOOBSize = data[10];
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[STANDARD ACTIVATOR]: capabilities: {} elements, output OOB {:04x}, input OOB {:04x}",
             capabilities.elementCount, data[8] << 8 | data[9], data[11] << 8 | data[12]);
  t->receivedCapabilitiesData(Bytes(data.begin() + 2, data.end()));
  t->parsedCapabilities(capabilities);
}

void InviteProvisioningState::handleActionTimeout() { fail(kMeshProvisionInviteTimeout, "ProvisioningInviteTimeoutError"); }

// --- Start -------------------------------------------------------------------------------------------------

void StartProvisioningPDUState::execute() {
  auto t = target();
  if (!t) return;
  // FIPS P-256, no OOB public key, no OOB authentication, whatever the device offers.
  const std::string hex = fmt::format("03 {:02x} {:02x} {:02x}", 2, 0, 0) + " 00 00 00";
  // Must equal what is sent after 03 02: algorithm, public key, authentication method, action and
  // size, five zeros. The salt is computed from this copy, so changing a choice in the string
  // means changing it here too.
  t->generatedProvisioningStartData(Bytes(5, 0x00));
  t->writeHexDataString(hex);
}

// --- Public Key --------------------------------------------------------------------------------------------

void PublicKeyProvisioningState::execute() {
  auto t = target();
  if (!t) return;
  const auto seam = currentProvisioningSeam();
  privateKey_ = seam.keyPair ? seam.keyPair() : nullptr;
  if (!privateKey_) privateKey_ = std::make_shared<VanyxECDHService>();
  const auto uncompressed = privateKey_->pubKeyHexData();
  // An uncompressed point is 0x04 and 64 bytes of coordinates. Without one nothing is sent, and
  // the timer armed here leads to a retry or the time-out error.
  if (!uncompressed || uncompressed->size() != kProvisioningKeyLength + 1) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "Keypair copy external representation failed:");
    UnprovisionBaseState::execute();
    return;
  }
  const Bytes key(uncompressed->begin() + 1, uncompressed->end());
  t->generatedProvisionerPrivateKey(privateKey_);
  t->generatedProvisionerPublicKeyData(key);
  // A whole PDU takes 66 bytes. When the link allows less, the key is cut into 18, 19, 19 and 8
  // bytes. With the header, and the PDU type in the first piece, the writes are 20, 20, 20 and 9
  // bytes, which fit the smallest Bluetooth LE MTU of 23 less 3 bytes of ATT header.
  const bool written =
      t->maximumWriteValueLength() >= kProvisioningKeyLength + 2
          ? writePieces(*t, {provisioningPdu({kPbComplete, kPduPublicKey}, key)}, kMeshProvisionPublicKeyError)
          : writePieces(*t,
                        {provisioningPdu({kPbFirst, kPduPublicKey}, Bytes(key.begin(), key.begin() + 18)),
                         provisioningPdu({kPbContinuation}, Bytes(key.begin() + 18, key.begin() + 37)),
                         provisioningPdu({kPbContinuation}, Bytes(key.begin() + 37, key.begin() + 56)),
                         provisioningPdu({kPbLast}, Bytes(key.begin() + 56, key.end()))},
                        kMeshProvisionPublicKeyError);
  if (!written) return;
  UnprovisionBaseState::execute();
}

// Accepts the device's key whole or in pieces, with lastReceivedHeader_ deciding which piece may
// follow. Well-formed first and continuation pieces leave the timer running, so one time-out
// bounds the whole assembly; it is cancelled when the last piece or a complete PDU arrives.
void PublicKeyProvisioningState::handleRecivedData(const Bytes& data) {
  if (data.empty()) {
    fail(kMeshProvisionPublicKeyError, "Recived data is nil");
    return;
  }
  const uint8_t header = data[0];
  auto append = [&] {
    segmentedPublicKeyData_.insert(segmentedPublicKeyData_.end(), data.begin() + 1, data.end());
    // The PDU type and the key: anything longer is not a public key.
    return segmentedPublicKeyData_.size() <= kProvisioningKeyLength + 1;
  };
  switch (header) {
    case kPbComplete:
      lastReceivedHeader_ = kPbComplete;
      cancelTimeout();
      if (data.size() < 2 || data[1] != kPduPublicKey) {
        if (data.size() >= 2 && data[1] == kPduFailed)
          VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "Provisioning failed!, error code received.");
        fail(kMeshProvisionPublicKeyError, "Received unexpected PDU, Expected: 0x03, 0x03");
        return;
      }
      receivedDeviceKey(Bytes(data.begin() + 2, data.end()));
      return;
    case kPbFirst:
      lastReceivedHeader_ = kPbFirst;
      // A new first segment discards a partly received key, so a device that starts over does not
      // have its new bytes mixed with the earlier ones.
      segmentedPublicKeyData_.clear();
      if (!append()) fail(kMeshProvisionPublicKeyError, "Received unexpected PDU");
      return;
    case kPbContinuation:
      if (lastReceivedHeader_ != kPbFirst && lastReceivedHeader_ != kPbContinuation) {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "public key continuation without its first segment, ignored");
        return;
      }
      lastReceivedHeader_ = kPbContinuation;
      if (!append()) fail(kMeshProvisionPublicKeyError, "Received unexpected PDU");
      return;
    case kPbLast:
      // A first segment followed directly by the last one is a whole key in two pieces.
      if (lastReceivedHeader_ != kPbFirst && lastReceivedHeader_ != kPbContinuation) {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "public key last segment without its first segment, ignored");
        return;
      }
      lastReceivedHeader_ = kPbLast;
      cancelTimeout();
      if (!append() || segmentedPublicKeyData_.size() != kProvisioningKeyLength + 1) {
        fail(kMeshProvisionPublicKeyError, "Received unexpected PDU");
        return;
      }
      receivedDeviceKey(Bytes(segmentedPublicKeyData_.begin() + 1, segmentedPublicKeyData_.end()));
      return;
    default:
      cancelTimeout();
      fail(kMeshProvisionPublicKeyError, "Received unexpected PDU");
  }
}

void PublicKeyProvisioningState::receivedDeviceKey(const Bytes& key) {
  auto t = target();
  if (!t) return;
  // A key of the wrong size, off the curve, or our own key reflected is refused.
  const Bytes own = t->transcript().provisionerPublicKey;
  if (key.size() != kProvisioningKeyLength || key == own) {
    fail(kMeshProvisionPublicKeyError, "Received unexpected PDU");
    return;
  }
  t->receivedDevicePublicKeyData(key);
  // The PDU carries only the two coordinates, so the 0x04 prefix of an uncompressed point is put
  // back for the key exchange.
  Bytes point{0x04};
  point.insert(point.end(), key.begin(), key.end());
  const auto secret = privateKey_ ? privateKey_->ecdhWithServerPubKey(point) : std::nullopt;
  if (!secret || secret->size() != 32) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "devicePublicKey error: not a point of P-256");
    fail(kMeshProvisionPublicKeyError, "Received unexpected PDU");
    return;
  }
  t->calculatedECDH(*secret);
}

void PublicKeyProvisioningState::handleActionTimeout() {
  fail(kMeshProvisionPublicKeyTimeout, "ProvisioningPublicKeyTimeoutError");
}

// --- Confirmation ------------------------------------------------------------------------------------------

void ConfirmationProvisioningState::execute() {
  didReceiveUserInput("0000000000000000");
  UnprovisionBaseState::execute();
}

// The text passed in is ignored: without OOB the authentication value is 16 zero bytes.
void ConfirmationProvisioningState::didReceiveUserInput(const std::string&) {
  auto t = target();
  if (!t) return;
  const Bytes authValue(16, 0x00);  // No OOB
  t->receivedProvisionerUserInput(authValue);
  const auto seam = currentProvisioningSeam();
  const Bytes random = seam.provisionerRandom ? seam.provisionerRandom() : vanyxsdk_randomBytes(16);
  t->generatedProvisionerRandom(random);
  const Bytes key = vanyxsdk_provisioningConfirmationKey(t->transcript());
  // The confirmation is a CMAC over 32 bytes, random then authentication value. It commits to the
  // random, which is revealed only in the next step, after the device has sent its own
  // confirmation.
  const Bytes confirmation = VanyxSDKOpenSSLHelper().calculateCMAC(provisioningConcat({&random, &authValue}), key);
  t->generatedProvisionerConfirmationValue(confirmation);
  static_cast<void>(writePieces(*t, {provisioningPdu({kPbComplete, kPduConfirmation}, confirmation)},
                                kMeshProvisionConfirmationError));
}

void ConfirmationProvisioningState::handleRecivedData(const Bytes& data) {
  cancelTimeout();
  auto t = target();
  if (!t) return;
  if (data.size() != 18 || data[0] != kPbComplete || data[1] != kPduConfirmation) {
    fail(kMeshProvisionConfirmationError, "Received wrong PDU, expected 0x03 0x05");
    return;
  }
  t->receivedDeviceConfirmationValue(Bytes(data.begin() + 2, data.end()));
}

void ConfirmationProvisioningState::handleActionTimeout() {
  fail(kMeshProvisionConfirmationTimeout, "ProvisioningConfirmationTimeoutError");
}

// --- Random ------------------------------------------------------------------------------------------------

void RandomConfirmationProvisioningState::execute() {
  auto t = target();
  if (!t) return;
  const auto transcript = t->transcript();
  // Our own confirmation sent back: revealing our random now would let the device confirm it.
  if (vanyxsdk_constantTimeEquals(transcript.deviceConfirmation, transcript.provisionerConfirmation)) {
    fail(kMeshProvisionRandomError, "Confirmation values did not match!, disconnect.");
    return;
  }
  if (!writePieces(*t, {provisioningPdu({kPbComplete, kPduRandom}, transcript.provisionerRandom)},
                   kMeshProvisionRandomError)) {
    return;
  }
  UnprovisionBaseState::execute();
}

void RandomConfirmationProvisioningState::handleRecivedData(const Bytes& data) {
  cancelTimeout();
  auto t = target();
  if (!t) return;
  if (data.empty()) {
    fail(kMeshProvisionRandomError, "ERROR: Received no data for Random PDU..");
    return;
  }
  if (data.size() != 18 || data[0] != kPbComplete || data[1] != kPduRandom) {
    fail(kMeshProvisionRandomError, "Wrong PDU, expected 0306");
    return;
  }
  const Bytes deviceRandom(data.begin() + 2, data.end());
  t->receivedDeviceRandom(deviceRandom);
  const auto transcript = t->transcript();
  // The device's confirmation came before its random, so it is recomputed now from that random and
  // compared with the stored one. A mismatch means the device did not commit to this random or
  // derived another key.
  const Bytes key = vanyxsdk_provisioningConfirmationKey(transcript);
  const Bytes expected =
      VanyxSDKOpenSSLHelper().calculateCMAC(provisioningConcat({&deviceRandom, &transcript.authValue}), key);
  if (deviceRandom == transcript.provisionerRandom ||
      !vanyxsdk_constantTimeEquals(expected, transcript.deviceConfirmation)) {
    fail(kMeshProvisionRandomError, "Confirmation values did not match!, disconnect.");
    return;
  }
  // Reached only once the check has passed, so the network key is not sent to a device that failed
  // it.
  t->dataDistributionProvisioning();
}

void RandomConfirmationProvisioningState::handleActionTimeout() {
  fail(kMeshProvisionRandomTimeout, "ProvisioningRandomConfirmationTimeoutError");
}

// --- Data --------------------------------------------------------------------------------------------------

void DataDistributionProvisioningState::execute() {
  auto t = target();
  if (!t) return;
  const auto keys = ProvisioningSessionKeys::derive(t->transcript());
  t->calculatedDeviceKey(keys.deviceKey);
  const auto data = t->provisioningData();
  // The device reads these fields at fixed offsets in the decrypted data, so their order must not
  // change.
  const Bytes plain = provisioningConcat({&data.netKey, &data.keyIndex, &data.flags, &data.ivIndex, &data.unicastAddr});
  const Bytes encrypted = VanyxSDKOpenSSLHelper().calculateCCM(plain, keys.sessionKey, keys.sessionNonce,
                                                               static_cast<uint8_t>(plain.size()), 8);
  // The test for 25 catches a total thrown off by a field of the wrong size, which would shift the
  // fields after it. With the 8-byte tag the encrypted result must reach 33.
  if (plain.size() != 25 || encrypted.size() < kProvisioningEncryptedData) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "Data Distribution length invaild! - {} bytes", encrypted.size());
    fail(kMeshProvisionDataError, "Received unexpected PDU");
    return;
  }
  // Whole, this PDU is 35 bytes. Otherwise 18 encrypted bytes go first and 15 last, as writes of
  // 20 and 16 bytes.
  const bool written =
      t->maximumWriteValueLength() >= kProvisioningEncryptedData + 2
          ? writePieces(*t, {provisioningPdu({kPbComplete, kPduData}, encrypted)}, kMeshProvisionDataError)
          : writePieces(*t,
                        {provisioningPdu({kPbFirst, kPduData}, Bytes(encrypted.begin(), encrypted.begin() + 18)),
                         provisioningPdu({kPbLast}, Bytes(encrypted.begin() + 18, encrypted.end()))},
                        kMeshProvisionDataError);
  if (!written) return;
  UnprovisionBaseState::execute();
}

// Only an unsegmented PDU is accepted, as the answers expected here are short: a type byte,
// followed by an error code when the device reports a failure.
void DataDistributionProvisioningState::handleRecivedData(const Bytes& data) {
  cancelTimeout();
  auto t = target();
  if (!t) return;
  if (data.size() < 2 || data[0] != kPbComplete) {
    fail(kMeshProvisionDataError, "Received unexpected PDU");
    return;
  }
  if (data[1] == kPduComplete) {
    t->provisioningSucceeded(false);
    return;
  }
  if (data[1] == kPduFailed) {
    fail(kMeshProvisionDataError, "Provisioning failed");
    return;
  }
  // Another answer: the wait goes on, bounded by the time-out again.
  UnprovisionBaseState::execute();
}

void DataDistributionProvisioningState::handleActionTimeout() {
  fail(kMeshProvisionDataTimeout, "ProvisioningDistributionTimeoutError");
}

}  // namespace vanyx
