/*
 * Moves the node into its new mesh with three enciphered writes on the pair characteristic,
 * followed by a read that must confirm them. setMeshName() prepares all three messages, then the
 * name, password and long-term key go out in turn, each write started from the completion of the
 * one before. parseData() judges the final reply and either ends the step or first lets the
 * delegate register a sub-device. The callbacks hold the action weakly and do nothing once it has
 * stopped running.
 */
#include "mesh/vendor/activator/action/ble_mesh_set_new_mesh.h"

#include <openssl/crypto.h>

#include "mesh/vendor/activator/smart_ble_mesh_activator.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/crypto_action.h"

namespace vanyx {

namespace {

constexpr std::string_view kVmeshStepResetNetwork = "mesh_reset_network";
constexpr std::string_view kVmeshStepRegister = "mesh_register";
constexpr uint8_t kVmeshNewMeshReply = 0x07;

// opcode || E(session key, block) || 00 00 00: 20 bytes.
Bytes vmeshNetworkMessage(uint8_t opcode, const uint8_t block[16], const std::array<uint8_t, 16>& key) {
  Bytes message(20, 0);
  VanyxCryptoAction::getNetworkInfoByte(message.data(), opcode, block, key.data());
  return message;
}

}  // namespace

VanyxBLEMeshSetNewMesh::~VanyxBLEMeshSetNewMesh() {
  // Overwrites the buffers before they are released, since freeing memory does not clear it.
  OPENSSL_cleanse(passwordMessage_.data(), passwordMessage_.size());
  OPENSSL_cleanse(ltkMessage_.data(), ltkMessage_.size());
}

void VanyxBLEMeshSetNewMesh::execute() {
  armTimeout(std::chrono::seconds(10));
  auto owner = activator();
  if (!owner) return;
  const auto& model = owner->activatorModel();
  // Both credentials must be present before anything is written to the node; an empty one ends the
  // step with 3097.
  if (model.meshNameForActivator.empty() || model.meshPasswordForActivator.empty()) {
    failWithCode(3097, std::string(kVmeshStepResetNetwork));
    return;
  }
  setMeshName(model.meshNameForActivator, model.meshPasswordForActivator);
}

void VanyxBLEMeshSetNewMesh::handleActionTimeout() { failWithCode(4013, std::string(kVmeshStepResetNetwork)); }

void VanyxBLEMeshSetNewMesh::setMeshName(const std::string& name, const std::string& password) {
  auto nameBlock = vanyxsdk_vendorMeshCredentialBlock(name);
  auto passwordBlock = vanyxsdk_vendorMeshCredentialBlock(password);
  // A name or password that yields no credential block stops here with 3090, again before the
  // first write.
  if (!nameBlock || !passwordBlock) {
    failWithCode(3090, std::string(kVmeshStepResetNetwork));
    return;
  }
  auto& context = VanyxBLEMeshContext::sharedInstance();
  const auto key = context.sectionKey();
  auto link = channel();
  // A missing session key is reported as a lost connection too, because without it no message can
  // be enciphered.
  if (!key || !link || !link->isConnected()) {
    failWithError(VanyxError(std::string(kVanyxSmartBleMeshChannelErrorDomain), kVanyxBLEMeshChannelErrorLostConnection,
                             "channel lose connection! Please check and re-connect."),
                  std::string(kVmeshStepResetNetwork));
    return;
  }
  const auto ltk = context.tempbuffer();
  // All three messages are built under one copy of the key, so the later writes need only these
  // fields and do not depend on the context staying unchanged.
  nameMessage_ = vmeshNetworkMessage(0x04, nameBlock->data(), *key);
  passwordMessage_ = vmeshNetworkMessage(0x05, passwordBlock->data(), *key);
  ltkMessage_ = vmeshNetworkMessage(0x06, ltk.data(), *key);
  // The plain password block has served its purpose once the enciphered message exists.
  OPENSSL_cleanse(passwordBlock->data(), passwordBlock->size());
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  link->writeData(nameMessage_, false, kVanyxBLEMeshIndexPair, [weak](const std::optional<VanyxError>&) {
    auto self = std::static_pointer_cast<VanyxBLEMeshSetNewMesh>(weak.lock());
    if (!self || !self->running()) return;
    // The reply to this read is not examined, as the null callback shows; only the read after the
    // third write decides the outcome.
    if (auto c = self->channel()) c->read(kVanyxBLEMeshIndexPair, nullptr);
    self->setMeshPassword();
  });
}

void VanyxBLEMeshSetNewMesh::setMeshPassword() {
  auto link = channel();
  if (!link) return;
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  link->writeData(passwordMessage_, false, kVanyxBLEMeshIndexPair, [weak](const std::optional<VanyxError>&) {
    auto self = std::static_pointer_cast<VanyxBLEMeshSetNewMesh>(weak.lock());
    if (!self || !self->running()) return;
    if (auto c = self->channel()) c->read(kVanyxBLEMeshIndexPair, nullptr);
    self->setMeshLTK();
  });
}

void VanyxBLEMeshSetNewMesh::setMeshLTK() {
  auto link = channel();
  if (!link) return;
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  link->writeData(ltkMessage_, false, kVanyxBLEMeshIndexPair, [weak](const std::optional<VanyxError>&) {
    // The long-term key is the last of the three, so the confirmation is asked for only after this
    // write completes.
    auto self = std::static_pointer_cast<VanyxBLEMeshSetNewMesh>(weak.lock());
    if (self && self->running()) self->read();
  });
}

void VanyxBLEMeshSetNewMesh::read() {
  auto link = channel();
  if (!link) return;
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  link->read(kVanyxBLEMeshIndexPair, [weak](const Bytes& data, const std::optional<VanyxError>& error) {
    auto self = std::static_pointer_cast<VanyxBLEMeshSetNewMesh>(weak.lock());
    if (!self || !self->running()) return;
    if (error) {
      self->failWithError(*error, std::string(kVmeshStepResetNetwork));
      return;
    }
    self->parseData(data);
  });
}

void VanyxBLEMeshSetNewMesh::parseData(const Bytes& reply) {
  // The empty test must come first, because reply[0] does not exist in an empty reply. A reply
  // that starts with 07 passes, whatever follows; other replies end in 3096.
  if (reply.empty() || reply[0] != kVmeshNewMeshReply) {
    failWithCode(3096, std::string(kVmeshStepResetNetwork));
    return;
  }
  auto owner = activator();
  auto target = owner ? owner->delegate() : nullptr;
  // Registration needs both the sub-device type and a delegate that takes part. In other cases, a
  // gateway for example, the step ends at once with the new-mesh message.
  if (owner && owner->activatorType() == VanyxSmartBleMeshActivatorTypeSubDevice && target &&
      target->answersActiveSubDeviceFinale()) {
    auto& context = VanyxBLEMeshContext::sharedInstance();
    std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
    // The timer armed in execute() is not stopped before this call, so the delegate's registration
    // shares the same ten seconds. An error is reported under mesh_register, which tells it apart
    // from a failure to hand over the mesh.
    target->registCustomCodeForActiveSubDeviceFinaleWithDeviceModel(
        context.peripheral(), context.authKey(), [weak](const std::optional<VanyxError>& error) {
          auto self = std::static_pointer_cast<VanyxBLEMeshSetNewMesh>(weak.lock());
          if (!self || !self->running()) return;
          if (error)
            self->failWithError(*error, std::string(kVmeshStepRegister));
          else
            self->sendMessage(kVanyxBLEMeshMessageNewMesh);
        });
    return;
  }
  sendMessage(kVanyxBLEMeshMessageNewMesh);
}

}  // namespace vanyx
